/*
 * Lets the operator list, add, rename and delete local mail domains in a list whose captions are
 * edited in place. The toolbar actions call Refresh, Add, Modify and Delete, and an edited caption
 * comes back through Save. Save checks the typed name, refuses one another item already holds, and
 * otherwise hands the new name together with the item's stored caption to SaveDomain. The stored
 * caption is kept apart from what is typed and is empty for an item that has never been saved,
 * which is how Save tells a new item from a rename. Each store call runs inside Guarded.
 */
#include "console/pages/domain_page.h"

#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QTimer>
#include <QTableWidget>
#include <QToolBar>

#include "console/help/help.h"
#include "console/lang/lang.h"
#include "console/mainwindow/error_box.h"
#include "console/pages/confirm.h"
#include "store/address_form.h"
#include "store/directory_admin.h"
#include "store/text_util.h"

namespace orvex::console {

namespace {
// The comparison ignores case, so "Example.org" counts as taken when "example.org" is listed.
bool Contains(const std::vector<std::string>& names, std::string_view name) {
    for (const auto& n : names)
        if (EqualsNoCase(n, name)) return true;
    return false;
}
}  // namespace

TfraDomain::TfraDomain(ConsoleContext& context, const QString& caption, QWidget* parent)
    : ConsolePage(context, QStringLiteral("fm0"), caption, parent), actions_(MakePageActions(this)) {
    levItem_ = MakeItemList(this, QStringLiteral("levItem"), QStringLiteral("Domain"), true);
    OnCaptionEdited(levItem_, [this](QTableWidgetItem* item, const QString& typed) { Save(item, typed); });
    // The base frame's layout holds the heading at 0, so the toolbar goes to 1 and the list to 2
    // with stretch factor 1, both ahead of the base stretch.
    auto* body = static_cast<QBoxLayout*>(layout());
    body->insertWidget(1, MakePageToolBar(this, actions_, levItem_));
    body->insertWidget(2, levItem_, 1);

    connect(actions_.add, &QAction::triggered, this, &TfraDomain::Add);
    connect(actions_.remove, &QAction::triggered, this, &TfraDomain::Delete);
    connect(actions_.modify, &QAction::triggered, this, &TfraDomain::Modify);
    connect(actions_.refresh, &QAction::triggered, this, &TfraDomain::Refresh);
    connect(actions_.help, &QAction::triggered, this,
            [this] { context_.hlpMain.ShowHelpTopic(QStringLiteral("tDomain.htm")); });
}

void TfraDomain::Refresh() {
    Guarded(this, [this] { FillList(levItem_, DirectoryAdmin(context_.maMain).ListDomains()); });
}

void TfraDomain::Add() {
    AppendNewItem(levItem_, context_.la.GetMessageText(QStringLiteral("DomainAdd")));
}

void TfraDomain::Modify() {
    // Only an item that is selected and has a caption is opened for editing; otherwise nothing
    // happens.
    if (!SelectedCaption(levItem_).isEmpty()) EditCaption(levItem_, levItem_->currentRow());
}

void TfraDomain::Save(QTableWidgetItem* item, const QString& typed) {
    Guarded(this, [&] {
        // A name the services would never match is refused; the item keeps what is stored.
        std::string name(Trim(typed.toStdString()));
        if (std::string fault = DomainNameFault(name); !fault.empty()) throw StoreError(fault);
        DirectoryAdmin admin(context_.maMain);
        const std::string stored = StoredCaption(item);
        // A name equal to the stored one, in any case, skips the duplicate test, so renaming
        // "A.org" to "a.org" is not refused as taken by itself.
        if (!EqualsNoCase(name, stored) && Contains(admin.ListDomains(), name)) {
            // A name taken by another item: said as such, and a new item goes again.
            QMessageBox::information(this, lblTitle_->text(),
                                     QString::fromStdString(name) + context_.la.GetMessageText(QStringLiteral("Exists")));
            if (stored.empty()) {
                // Removed once the edit that carries the item is over.
                QPersistentModelIndex index(levItem_->model()->index(item->row(), 0));
                QTimer::singleShot(0, levItem_, [this, index] {
                    if (index.isValid()) levItem_->removeRow(index.row());
                });
            }
            return;
        }
        admin.SaveDomain(name, stored);
        // Recording the saved name makes this item's next edit a rename from it rather than a new
        // domain.
        SetStoredCaption(item, name);
        context_.setStatus(context_.la.GetMessageText(QStringLiteral("Saved")));
    });
}

void TfraDomain::Delete() {
    QString name = SelectedCaption(levItem_);
    if (name.isEmpty()) return;
    if (!ConfirmYesNo(this, context_.la.GetMessageText(QStringLiteral("DomainDel")),
                      context_.la.GetMessageText(QStringLiteral("DomainDelWarning"))))
        return;
    // The row is removed only after DeleteDomain returns; if the store call throws, the lines
    // after it do not run and the row stays in the list.
    int row = levItem_->currentRow();
    Guarded(this, [&] {
        DirectoryAdmin(context_.maMain).DeleteDomain(name.toStdString());
        context_.setStatus(context_.la.GetMessageText(QStringLiteral("Deleted")));
        levItem_->removeRow(row);
    });
}

}  // namespace orvex::console
