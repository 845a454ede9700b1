// TfraBoxManage (fm5): the backup mailboxes (the watch list), chosen from the local
// mailboxes.
#pragma once

#include "console/pages/console_page.h"

class QAction;
class QTableWidget;

namespace orvex::console {

class TfraBoxManage : public ConsolePage {
    Q_OBJECT
public:
    TfraBoxManage(ConsoleContext& context, const QString& caption, QWidget* parent);

    // Fills both lists when the available list is empty.
    void ShowPage() override;
    void ReloadAll() override { Refresh(); }
    void Refresh();
    // The selected available mailbox becomes a backup mailbox.
    void Add();
    // The selected backup mailbox is no longer one.
    void Remove();

private:
    QTableWidget* levCanUse_;
    QTableWidget* levWatch_;
};

}  // namespace orvex::console
