// TfraDomain (fm0): the local mail domains, edited in place in the list; reloaded every
// time the page is shown.
#pragma once

#include "console/pages/console_page.h"
#include "console/pages/item_list.h"

class QTableWidget;
class QTableWidgetItem;

namespace orvex::console {

class TfraDomain : public ConsolePage {
    Q_OBJECT
public:
    TfraDomain(ConsoleContext& context, const QString& caption, QWidget* parent);

    void ShowPage() override { Refresh(); }
    void Refresh();
    // Appends an item captioned with the DomainAdd text and edits it.
    void Add();
    void Modify();
    void Delete();

private:
    void Save(QTableWidgetItem* item, const QString& typed);

    QTableWidget* levItem_;
    PageActions actions_;
};

}  // namespace orvex::console
