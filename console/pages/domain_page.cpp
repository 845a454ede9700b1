#include "console/pages/domain_page.h"

#include <QAction>
#include <QBoxLayout>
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

TfraDomain::TfraDomain(ConsoleContext& context, const QString& caption, QWidget* parent)
    : ConsolePage(context, QStringLiteral("fm0"), caption, parent), actions_(MakePageActions(this)) {
    levItem_ = MakeItemList(this, QStringLiteral("levItem"), QStringLiteral("Domain"), true);
    OnCaptionEdited(levItem_, [this](QTableWidgetItem* item, const QString& typed) { Save(item, typed); });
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
    if (!SelectedCaption(levItem_).isEmpty()) EditCaption(levItem_, levItem_->currentRow());
}

void TfraDomain::Save(QTableWidgetItem* item, const QString& typed) {
    Guarded(this, [&] {
        // A name the services would never match is refused; the item keeps what is stored.
        std::string name(Trim(typed.toStdString()));
        if (std::string fault = DomainNameFault(name); !fault.empty()) throw StoreError(fault);
        DirectoryAdmin(context_.maMain).SaveDomain(name, StoredCaption(item));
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
    int row = levItem_->currentRow();
    Guarded(this, [&] {
        DirectoryAdmin(context_.maMain).DeleteDomain(name.toStdString());
        context_.setStatus(context_.la.GetMessageText(QStringLiteral("Deleted")));
        levItem_->removeRow(row);
    });
}

}  // namespace orvex::console
