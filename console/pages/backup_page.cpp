/*
 * Builds the backup-mailbox page: the available mailboxes on the left with a vertical toolbar
 * beside them, and the backup list on the right, both in one splitter. Refresh fills the left list
 * from DirectoryAdmin and the right one from the server's watch list. Add and Remove change the
 * store through DirectoryAdmin, each inside Guarded, and then edit the right list in place instead
 * of reading it again.
 */
#include "console/pages/backup_page.h"

#include <QAction>
#include <QBoxLayout>
#include <QSplitter>
#include <QTableWidget>
#include <QToolBar>

#include "console/help/help.h"
#include "console/mainwindow/error_box.h"
#include "console/pages/item_list.h"
#include "store/directory_admin.h"

namespace orvex::console {

TfraBoxManage::TfraBoxManage(ConsoleContext& context, const QString& caption, QWidget* parent)
    : ConsolePage(context, QStringLiteral("fm5"), caption, parent) {
    PageActions actions = MakePageActions(this);
    auto* bar = new QToolBar(this);
    bar->setOrientation(Qt::Vertical);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    for (QAction* a : {actions.help, actions.add, actions.remove, actions.refresh}) bar->addAction(a);
    delete actions.modify;  // a backup mailbox has nothing to modify

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    levCanUse_ = MakeItemList(splitter, QStringLiteral("levCanUse"), QStringLiteral("Available mailbox"), false);
    levWatch_ = MakeItemList(splitter, QStringLiteral("levWatch"), QStringLiteral("Backup mailbox"), false);
    auto* left = new QWidget(splitter);
    auto* leftLayout = new QHBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(HeadedList(left, "lblCanUse", "Available Mailbox", levCanUse_), 1);
    leftLayout->addWidget(bar);
    splitter->addWidget(left);
    splitter->addWidget(HeadedList(splitter, "lblWatch", "Set as Backup Mailbox", levWatch_));
    // Index 1 puts the splitter after the layout's first item, and stretch 1 lets it take the
    // spare height.
    static_cast<QBoxLayout*>(layout())->insertWidget(1, splitter, 1);

    connect(actions.add, &QAction::triggered, this, &TfraBoxManage::Add);
    connect(actions.remove, &QAction::triggered, this, &TfraBoxManage::Remove);
    connect(actions.refresh, &QAction::triggered, this, &TfraBoxManage::Refresh);
    connect(actions.help, &QAction::triggered, this,
            [this] { context_.hlpMain.ShowHelpTopic(QStringLiteral("tBakBox.htm")); });
    // A double-click works through the selection the click has just made, because Add and Remove
    // read the selected row, not the clicked cell.
    connect(levCanUse_, &QTableWidget::cellDoubleClicked, this, &TfraBoxManage::Add);
    connect(levWatch_, &QTableWidget::cellDoubleClicked, this, &TfraBoxManage::Remove);
}

void TfraBoxManage::ShowPage() {
    // An empty available list shows the page was never filled; later visits keep what is shown
    // until Refresh or ReloadAll runs.
    if (levCanUse_->rowCount() == 0) Refresh();
}

void TfraBoxManage::Refresh() {
    Guarded(this, [this] {
        DirectoryAdmin admin(context_.maMain);
        FillList(levCanUse_, admin.ListMailBoxes());
        FillList(levWatch_, context_.maMain.WatchList());
    });
}

void TfraBoxManage::Add() {
    QString address = SelectedCaption(levCanUse_).trimmed();
    if (address.isEmpty()) return;
    Guarded(this, [&] {
        DirectoryAdmin(context_.maMain).AddWatch(address.toStdString());
        // The list shows each stored address once: one listed in another letter case is
        // the same backup mailbox.
        if (!Captions(levWatch_).contains(address, Qt::CaseInsensitive)) AppendItem(levWatch_, address);
    });
}

void TfraBoxManage::Remove() {
    QString address = SelectedCaption(levWatch_).trimmed();
    if (address.isEmpty()) return;
    // The row is read before the store call and is removed only after that call returns normally.
    int row = levWatch_->currentRow();
    Guarded(this, [&] {
        DirectoryAdmin(context_.maMain).RemoveWatch(address.toStdString());
        levWatch_->removeRow(row);
    });
}

}  // namespace orvex::console
