// TfraLocalbox (fm3): the local mailboxes; each is added and changed through the
// mailbox dialog.
#pragma once

#include "console/pages/console_page.h"
#include "console/pages/item_list.h"

class QTableWidget;

namespace orvex::console {

class TfraLocalbox : public ConsolePage {
    Q_OBJECT
public:
    TfraLocalbox(ConsoleContext& context, const QString& caption, QWidget* parent);

    // Fills the list when it is empty; a filled list is left as it is.
    void ShowPage() override;
    void ReloadAll() override { Refresh(); }
    void Refresh();
    void Add();
    void Modify();
    void Delete();

private:
    QTableWidget* levItem_;
    PageActions actions_;
};

}  // namespace orvex::console
