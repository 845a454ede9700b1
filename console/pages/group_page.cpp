/*
 * Edits mail groups in a list whose captions are typed in place, and edits their members through
 * two click lists below it. Selecting a group writes its name into the title and reloads the
 * member list. A click on an available mailbox adds it to the group, and a click on a member
 * removes it. Each such change reloads the members from the store. Every store call runs inside
 * Guarded, on a DirectoryAdmin made from context_.maMain for that call.
 */
#include "console/pages/group_page.h"

#include <QAction>
#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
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

// The clickable lists: no header, an item under the mouse shows the hand cursor.
QTableWidget* ClickList(QWidget* parent, const char* name, const char* column) {
    QTableWidget* list = MakeItemList(parent, QString::fromLatin1(name), QString::fromLatin1(column), false);
    list->horizontalHeader()->hide();
    list->setMouseTracking(true);
    list->viewport()->setCursor(Qt::PointingHandCursor);
    return list;
}

}  // namespace

TfraMailGroup::TfraMailGroup(ConsoleContext& context, const QString& caption, QWidget* parent)
    : ConsolePage(context, QStringLiteral("fm6"), caption, parent), actions_(MakePageActions(this)) {
    auto* splitter = new QSplitter(Qt::Vertical, this);
    levItem_ = MakeItemList(splitter, QStringLiteral("levItem"), QStringLiteral("Mail Group"), true);
    levItem_->horizontalHeader()->hide();
    // A finished in-place edit of a group caption goes to Save with the typed text.
    OnCaptionEdited(levItem_, [this](QTableWidgetItem* item, const QString& typed) { Save(item, typed); });
    splitter->addWidget(HeadedList(splitter, "lblGroup", "Mail Group", levItem_, MakePageToolBar(this, actions_, levItem_)));
    auto* lower = new QSplitter(Qt::Horizontal, splitter);
    levCanUse_ = ClickList(lower, "levCanUse", "Available Mailbox");
    levMember_ = ClickList(lower, "levMember", "Mail Group Member");
    lower->addWidget(HeadedList(lower, "lblCanUse", "Available Mailbox", levCanUse_));
    lower->addWidget(HeadedList(lower, "lblMember", "Mail Group Member", levMember_));
    splitter->addWidget(lower);
    // Index 1 puts the splitter after the layout's first item; stretch 1 gives it the spare
    // height.
    static_cast<QBoxLayout*>(layout())->insertWidget(1, splitter, 1);

    connect(actions_.add, &QAction::triggered, this, &TfraMailGroup::Add);
    connect(actions_.remove, &QAction::triggered, this, &TfraMailGroup::Delete);
    connect(actions_.modify, &QAction::triggered, this, &TfraMailGroup::Modify);
    connect(actions_.refresh, &QAction::triggered, this, &TfraMailGroup::Refresh);
    connect(actions_.help, &QAction::triggered, this,
            [this] { context_.hlpMain.ShowHelpTopic(QStringLiteral("tMailGroup.htm")); });
    connect(levItem_, &QTableWidget::itemSelectionChanged, this, &TfraMailGroup::GroupSelected);
    connect(levCanUse_, &QTableWidget::itemClicked, this, &TfraMailGroup::AddMember);
    connect(levMember_, &QTableWidget::itemClicked, this, &TfraMailGroup::RemoveMember);
}

// Only empty lists are filled, so coming back to the page keeps the lists and the selected group;
// Refresh reloads both whatever they hold.
void TfraMailGroup::ShowPage() {
    Guarded(this, [this] {
        DirectoryAdmin admin(context_.maMain);
        if (levItem_->rowCount() == 0) FillList(levItem_, admin.ListGroups());
        if (levCanUse_->rowCount() == 0) FillList(levCanUse_, admin.ListMailBoxes());
    });
}

void TfraMailGroup::Refresh() {
    Guarded(this, [this] {
        DirectoryAdmin admin(context_.maMain);
        FillList(levItem_, admin.ListGroups());
        FillList(levCanUse_, admin.ListMailBoxes());
    });
}

void TfraMailGroup::Add() {
    AppendNewItem(levItem_, context_.la.GetMessageText(QStringLiteral("MailGroupAdd")));
}

void TfraMailGroup::Modify() {
    if (!SelectedCaption(levItem_).isEmpty()) EditCaption(levItem_, levItem_->currentRow());
}

void TfraMailGroup::Save(QTableWidgetItem* item, const QString& typed) {
    Guarded(this, [&] {
        // A group is an address: one that mail could never reach is refused.
        std::string name(Trim(typed.toStdString()));
        // The trimmed text is checked before anything is stored; a fault throws, so SaveGroup and
        // the caption change are both skipped.
        if (std::string fault = AddressFault(name); !fault.empty()) throw StoreError(fault);
        // SaveGroup gets the new name and the item's stored caption, which is the name the store
        // knows the group by until now.
        DirectoryAdmin(context_.maMain).SaveGroup(name, StoredCaption(item));
        // Set only after the save returned, so the next rename passes this name as the old one.
        SetStoredCaption(item, name);
        // Reloads the title and the members under the saved name.
        GroupSelected();
    });
}

void TfraMailGroup::GroupSelected() {
    QString group = SelectedCaption(levItem_);
    // With no group selected, the title and the member list keep what they show.
    if (group.isEmpty()) return;
    lblTitle_->setText(context_.la.GetMessageText(QStringLiteral("MailGroup")) + QLatin1Char('(') + group +
                       QLatin1Char(')'));
    Guarded(this, [this] { ReloadMembers(); });
}

void TfraMailGroup::ReloadMembers() {
    // A group not stored yet has no row: the members on view stay.
    auto texts = DirectoryAdmin(context_.maMain)
                     .ListDistinct("aMailGroup", "tMail", "tMailGroup", SelectedCaption(levItem_).toStdString());
    // Only the first text returned is used, split into one member per line.
    if (!texts.empty()) FillList(levMember_, SplitLines(texts.front()));
}

void TfraMailGroup::AddMember() {
    QString group = SelectedCaption(levItem_), mailbox = SelectedCaption(levCanUse_);
    // A mailbox already shown as a member is not added a second time.
    if (group.isEmpty() || mailbox.isEmpty() || Captions(levMember_).contains(mailbox)) return;
    Guarded(this, [&] {
        DirectoryAdmin(context_.maMain).AddGroupMember(group.toStdString(), mailbox.toStdString());
        ReloadMembers();
    });
}

void TfraMailGroup::RemoveMember() {
    QString group = SelectedCaption(levItem_), member = SelectedCaption(levMember_);
    if (group.isEmpty() || member.isEmpty()) return;
    Guarded(this, [&] {
        DirectoryAdmin(context_.maMain).RemoveGroupMember(group.toStdString(), member.toStdString());
        ReloadMembers();
    });
}

void TfraMailGroup::Delete() {
    QString group = SelectedCaption(levItem_);
    if (group.isEmpty()) return;
    // Nothing is deleted unless the user answers yes to the MailGroupDel question.
    if (!ConfirmYesNo(this, context_.la.GetMessageText(QStringLiteral("MailGroupDel")),
                      context_.la.GetMessageText(QStringLiteral("DelWarning"))))
        return;
    // The row is taken before the call and removed only after DeleteGroup returns, so a failed
    // delete leaves it in the list.
    int row = levItem_->currentRow();
    Guarded(this, [&] {
        DirectoryAdmin(context_.maMain).DeleteGroup(group.toStdString());
        context_.setStatus(context_.la.GetMessageText(QStringLiteral("Deleted")));
        levItem_->removeRow(row);
    });
}

}  // namespace orvex::console
