// TfrmInetBoxSetting ("External Mailbox Setup"): adds or changes one internet mailbox.
// The local-mailbox choice lists the mail groups, then the local mailboxes; the
// "Outside SMTP" box is enabled only while "Use outside SMTP" is checked. The stored
// password is never shown: a password left blank keeps it.
#pragma once

#include <QDialog>
#include <string>

#include "console/pages/console_context.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;

namespace orvex::console {

class TfrmInetBoxSetting : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Add, Modify };

    TfrmInetBoxSetting(ConsoleContext& context, QWidget* parent);

    // Fills the fields (modify mode: from the mailbox of the caption) and runs the dialog
    // modally; true when OK saved it.
    bool Open(Mode mode, const QString& caption);
    // The caption saved.
    const QString& ResultCaption() const { return caption_; }

private:
    void Accept();

    ConsoleContext& context_;
    Mode mode_ = Mode::Add;
    QString caption_;
    std::string storedPassword_;

    QLineEdit* edtCaption_;
    QLineEdit* edtInetMail_;
    QLineEdit* edtPop3Server_;
    QLineEdit* edtUser_;
    QLineEdit* edtPasswd_;
    QComboBox* cboLocalbox_;
    QCheckBox* chkRemain_;
    QCheckBox* chkOutsideSMTP_;
    QGroupBox* gbxOutsideSMTP_;
    QLineEdit* edtSMTPServer_;
    QCheckBox* chkAuth_;
};

}  // namespace orvex::console
