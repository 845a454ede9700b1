/*
 * Lists the local mailboxes in a table and runs the add, change and delete commands from toolbar
 * actions and double-clicks. Refresh reloads the whole table from DirectoryAdmin. Add and Delete
 * change only the affected row, after the store call returns. Modify leaves the table as it is,
 * because the dialog cannot change a mailbox's address.
 */
#include "console/pages/mailbox_page.h"

#include <QAction>
#include <QBoxLayout>
#include <QTableWidget>
#include <QToolBar>

#include "console/help/help.h"
#include "console/lang/lang.h"
#include "console/mainwindow/error_box.h"
#include "console/pages/confirm.h"
#include "console/pages/mailbox_dialog.h"
#include "store/directory_admin.h"

namespace orvex::console {

TfraLocalbox::TfraLocalbox(ConsoleContext& context, const QString& caption, QWidget* parent)
    : ConsolePage(context, QStringLiteral("fm3"), caption, parent), actions_(MakePageActions(this)) {
    levItem_ = MakeItemList(this, QStringLiteral("levItem"), QStringLiteral("Local Mailbox"), false);
    // The toolbar and the table are inserted at positions 1 and 2 of the box layout that
    // ConsolePage built, and the table takes the stretch.
    auto* body = static_cast<QBoxLayout*>(layout());
    QToolBar* bar = MakePageToolBar(this, actions_, levItem_);
    body->insertWidget(1, bar);
    body->insertWidget(2, levItem_, 1);

    connect(actions_.add, &QAction::triggered, this, &TfraLocalbox::Add);
    connect(actions_.remove, &QAction::triggered, this, &TfraLocalbox::Delete);
    connect(actions_.modify, &QAction::triggered, this, &TfraLocalbox::Modify);
    connect(actions_.refresh, &QAction::triggered, this, &TfraLocalbox::Refresh);
    connect(actions_.help, &QAction::triggered, this,
            [this] { context_.hlpMain.ShowHelpTopic(QStringLiteral("tLocalBox.htm")); });
    // The double-clicked row and column are dropped; Modify works on the current selection through
    // SelectedCaption.
    connect(levItem_, &QTableWidget::cellDoubleClicked, this, &TfraLocalbox::Modify);
}

void TfraLocalbox::ShowPage() {
    if (levItem_->rowCount() == 0) Refresh();
}

void TfraLocalbox::Refresh() {
    Guarded(this, [this] { FillList(levItem_, DirectoryAdmin(context_.maMain).ListMailBoxes()); });
}

void TfraLocalbox::Add() {
    TfrmUserDetail dialog(context_, TfrmUserDetail::Mode::NewMailBox, {}, window());
    // An empty ResultAddress means nothing was stored, since the dialog sets it only after saving.
    // The new row is appended and selected instead of reloading the list.
    if (!dialog.Open() || dialog.ResultAddress().isEmpty()) return;
    levItem_->setCurrentCell(AppendItem(levItem_, dialog.ResultAddress()), 0);
    context_.setStatus(context_.la.GetMessageText(QStringLiteral("Saved")));
}

void TfraLocalbox::Modify() {
    QString address = SelectedCaption(levItem_);
    if (address.isEmpty()) return;
    TfrmUserDetail dialog(context_, TfrmUserDetail::Mode::Change, address, window());
    if (dialog.Open()) context_.setStatus(context_.la.GetMessageText(QStringLiteral("Saved")));
}

void TfraLocalbox::Delete() {
    QString address = SelectedCaption(levItem_);
    if (address.isEmpty()) return;
    if (!ConfirmYesNo(this, context_.la.GetMessageText(QStringLiteral("DelLocalBox")),
                      context_.la.GetMessageText(QStringLiteral("DelWarning"))))
        return;
    // The row is taken before the store call and removed only after DeleteMailBox returns, so a
    // failed delete keeps the row in the table.
    int row = levItem_->currentRow();
    Guarded(this, [&] {
        DirectoryAdmin(context_.maMain).DeleteMailBox(address.toStdString());
        levItem_->removeRow(row);
        context_.setStatus(context_.la.GetMessageText(QStringLiteral("Deleted")));
    });
}

}  // namespace orvex::console
