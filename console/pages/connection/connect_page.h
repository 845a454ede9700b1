// TfraConnect (fm1): the dial-up settings the SMTP service goes online with, and a
// dial and hang-up by hand to try them. Its dial component works in non-blocking mode,
// so every step of the dial shows in the information box, newest first. The stored
// password is never shown: a password field left blank keeps (and dials with) it.
#pragma once

#include <memory>
#include <string>

#include "console/pages/console_page.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace orvex {
class TvkDial;
}

namespace orvex::console {

class TfraConnect : public ConsolePage {
    Q_OBJECT
public:
    TfraConnect(ConsoleContext& context, const QString& caption, QWidget* parent);
    ~TfraConnect() override;  // does not hang up

    // Loads the fields while the user name is empty.
    void ShowPage() override;
    void ReloadAll() override { Load(); }
    void Load();
    void Save();
    void Connect();
    void HangUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The dial component, made on first use with the line the SMTP service uses.
    TvkDial& RasMain();
    void ListEntries();
    void AddInfo(const QString& line);
    std::string Password() const;

    std::unique_ptr<TvkDial> rasMain_;
    std::string storedPassword_;
    QComboBox* cboEntry_;
    QLineEdit* UserNameEdit_;
    QLineEdit* PasswordEdit_;
    QCheckBox* chkInterNet_;
    QCheckBox* chkDcd_;
    QPlainTextEdit* memInfo_;
};

}  // namespace orvex::console
