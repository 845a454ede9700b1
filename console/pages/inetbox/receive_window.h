// TfrmMsgForm ("Receive Email"): the progress window of a collection from the console.
// It stays on top and repaints as the synchronous run goes; prgMain follows the bytes
// of the message being fetched, prgAll the mailboxes of the whole command. Cancel
// (or closing the window) cancels the run: the connection is dropped and no further
// mailbox of the command is collected.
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

    // The mailboxes of the command: count of them (a new run, not cancelled), and the one
    // now collected (from 0) with the name its failures are shown under.
    void SetMailboxes(int count);
    void SetMailbox(int index, const QString& name);
    // Whether the administrator cancelled the run.
    bool Cancelled() const { return cancelled_; }
    void reject() override;

    void Open(std::string_view caption, std::string_view popServer) override;
    void SetInfo(std::string_view text) override;
    void SetProgressMax(std::int64_t maximum) override;
    void SetProgress(std::int64_t position) override;
    bool IsVisible() const override;
    void Close() override;
    void ProcessEvents() override;
    // A message box per failure, over the application window, under the mailbox's name.
    void ShowMessage(std::string_view text) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* labCaption_;
    QLabel* labPopServer_;
    QLabel* labInfo_;
    QLabel* labComm_;
    QProgressBar* prgMain_;
    QProgressBar* prgAll_;
    QString mailbox_;
    bool cancelled_ = false;
};

}  // namespace orvex::console
