// TfraMailGroup (fm6): mail groups edited in place, the selected group's members, and
// the local mailboxes a click adds as members.
#pragma once

#include "console/pages/console_page.h"
#include "console/pages/item_list.h"

class QTableWidget;
class QTableWidgetItem;

namespace orvex::console {

class TfraMailGroup : public ConsolePage {
    Q_OBJECT
public:
    TfraMailGroup(ConsoleContext& context, const QString& caption, QWidget* parent);

    // Fills the group list and the available list where they are empty.
    void ShowPage() override;
    void ReloadAll() override { Refresh(); }
    void Refresh();
    // Appends an item captioned with the MailGroupAdd text and edits it.
    void Add();
    void Modify();
    void Delete();

private:
    void Save(QTableWidgetItem* item, const QString& typed);
    void GroupSelected();
    void ReloadMembers();
    void AddMember();
    void RemoveMember();

    QTableWidget* levItem_;
    QTableWidget* levCanUse_;
    QTableWidget* levMember_;
    PageActions actions_;
};

}  // namespace orvex::console
