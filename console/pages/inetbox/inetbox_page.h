// TfraInetBox (fm4): the internet mailboxes, the collection interval and the weekly
// availability grid of the dial-up line; it tests the login of one internet mailbox
// and collects one or all of them by hand, with the progress window.
#pragma once

#include <QStringList>

#include "console/pages/console_page.h"
#include "console/pages/item_list.h"

class QAction;
class QSpinBox;

class QTableWidget;

namespace orvex::console {

class TfrmInetBoxSetting;
class TfrmMsgForm;

class TfraInetBox : public ConsolePage {
    Q_OBJECT
public:
    TfraInetBox(ConsoleContext& context, const QString& caption, QWidget* parent);

    // Headings of the grid; the first time also the list, the grid and the interval.
    void ShowPage() override;
    void ReloadAll() override;
    // The week grid's headings and cells take the new language's captions.
    void LanguageChanged() override;
    void Refresh();
    void Add();
    void Modify();
    void Delete();
    void TestSelected();
    void ReceiveSelected();
    void ReceiveAll();
    // Sets every selected cell of the grid but the headings available or not.
    void SetSelectedCells(bool available);

private:
    void CaptionHeadings();
    // Shows a cell of the grid as available or not.
    void ShowCell(int row, int column, bool available);
    void FillGrid();
    void ClickCell(int row, int column);
    void StoreCell(int row, int column, bool available);
    // Collects the mailboxes one after the other; a failure is shown under the mailbox's
    // name and the next goes on, until the progress window is cancelled.
    void Receive(const QStringList& captions);
    TfrmMsgForm& ProgressWindow();
    // The name failures of a mailbox are shown under: External mailbox "caption".
    QString MailboxTitle(const QString& caption) const;

    QTableWidget* levItem_;
    QSpinBox* fspSize_;
    QTableWidget* sgdMain_;
    PageActions actions_;
    QAction* mnuTestMail_;
    QAction* mnuRecvSel_;
    QAction* mnuRecvAll_;
    TfrmInetBoxSetting* dialog_;
    TfrmMsgForm* progress_ = nullptr;
    bool loaded_ = false;
};

}  // namespace orvex::console
