// TfraMail (fm7): the outbound queue or one mailbox's stored messages, newest first,
// read from the store a page at a time. Opens a message in the desktop's mail reader,
// exports the listed messages as ".eml" files, deletes one or all of them with their
// files. The view changes only by a choice in a drop-down; leaving the page and coming
// back keeps it, with its filter.
#pragma once

#include "console/pages/console_page.h"
#include "store/mail_server.h"

class QComboBox;
class QTableView;

namespace orvex::console {

class GridNavigator;
class PagedTableModel;
class TvkProgress;

class TfraMail : public ConsolePage {
    Q_OBJECT
public:
    TfraMail(ConsoleContext& context, const QString& caption, QWidget* parent);

    void ShowPage() override;
    // A choice in cboAll or cboWatch: the queue for the box's queue entry (in whatever
    // language it was captioned), else that mailbox.
    void ChooseEntry(const QComboBox* box, const QString& text);
    // After a settings import: the drop-downs read again and the queue on view.
    void ReloadAll() override;
    // The queue entry takes the new language's caption.
    void LanguageChanged() override;
    void Refresh();
    // Hands a copy of the message to the desktop's mail reader; where none takes it,
    // offers to save the message as an .eml file (SaveMessageAs).
    void OpenMessage();
    void SaveMessageAs(const QString& file);
    // Export asks for the folder; ExportTo writes every listed message into it.
    void Export();
    void ExportTo(const QString& folder);
    void Delete();
    void DeleteAll();

    const TvkMailServer::MailListView& View() const { return view_; }

private:
    // Reads the view again (after a change of view or filter, or a deletion).
    void Reload();
    void FillDropDowns();
    std::string CurrentMsgId() const;

    TvkMailServer::MailListView view_;
    QComboBox* cboAll_;
    QComboBox* cboWatch_;
    PagedTableModel* model_;
    QTableView* dbgMain_;
    GridNavigator* navigator_;
    TvkProgress* prgMain_;
};

}  // namespace orvex::console
