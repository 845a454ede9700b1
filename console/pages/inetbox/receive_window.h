// TfrmMsgForm ("Receive Email"): the progress window of a collection from the console.
// It stays on top and repaints as the synchronous run goes; prgMain follows the bytes
// of the message being fetched, prgAll the mailboxes of the whole command. Cancel
// closes it, which makes the run drop its connection.
#pragma once

#include <QDialog>
#include <QStringList>

#include "store/collect/pop_mail.h"

class QLabel;
class QProgressBar;

namespace orvex::console {

class TfrmMsgForm : public QDialog, public PopMailView {
    Q_OBJECT
public:
    explicit TfrmMsgForm(QWidget* parent);

    // The mailboxes of the command: count of them, and the one now collected (from 0).
    void SetMailboxes(int count);
    void SetMailbox(int index);

    void Open(std::string_view caption, std::string_view popServer) override;
    void SetInfo(std::string_view text) override;
    void SetProgressMax(std::int64_t maximum) override;
    void SetProgress(std::int64_t position) override;
    bool IsVisible() const override;
    void Close() override;
    void ProcessEvents() override;
    // A message box per failure, over the application window.
    void ShowMessage(std::string_view text) override;

private:
    QLabel* labCaption_;
    QLabel* labPopServer_;
    QLabel* labInfo_;
    QLabel* labComm_;
    QProgressBar* prgMain_;
    QProgressBar* prgAll_;
};

}  // namespace orvex::console
