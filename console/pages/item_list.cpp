/*
 * Builds and drives the single-column QTableWidget lists of the directory pages. MakeItemList sets
 * up the table and its header-click sort toggle. OnCaptionEdited installs a delegate that hands
 * accepted edits to the page instead of writing them into the item. AppendNewItem, StoredCaption
 * and SetStoredCaption use a custom item data role to track which rows have not been stored yet.
 * The other helpers fill, append and read captions, and MakePageActions with MakePageToolBar
 * create the page's five actions and place them on a toolbar and in the list's context menu.
 */
#include "console/pages/item_list.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QStyle>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "console/pages/fitting_tool_bar.h"

namespace orvex::console {

namespace {

// Set true on rows made by AppendNewItem and false by SetStoredCaption; rows from AppendItem have
// no value here, which toBool reads as false, so they count as stored.
constexpr int kNewItemRole = Qt::UserRole + 1;

// Hands an accepted edit to the page instead of writing it into the item.
class CaptionCommitDelegate : public QStyledItemDelegate {
public:
    CaptionCommitDelegate(QTableWidget* list, std::function<void(QTableWidgetItem*, const QString&)> committed)
        : QStyledItemDelegate(list), list_(list), committed_(std::move(committed)) {}

    // Overrides the default write-back: the model is never written, so the item keeps its old text
    // until the page calls SetStoredCaption. An editor that is not a QLineEdit, or an index with
    // no item, calls nothing.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        QTableWidgetItem* item = list_->item(index.row(), index.column());
        if (line && item) committed_(item, line->text());
    }

private:
    // Used to map the model index given to setModelData back to its table item.
    QTableWidget* list_;
    std::function<void(QTableWidgetItem*, const QString&)> committed_;
};

}  // namespace

QTableWidget* MakeItemList(QWidget* parent, const QString& name, const QString& column, bool editable) {
    auto* list = new QTableWidget(0, 1, parent);
    list->setObjectName(name);
    list->setHorizontalHeaderItem(0, new QTableWidgetItem(column));
    list->horizontalHeader()->setStretchLastSection(true);
    list->horizontalHeader()->setSectionsClickable(true);
    list->verticalHeader()->hide();
    // Rows are one line of the list's font plus 6 pixels of padding.
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 6);
    list->setShowGrid(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(editable ? QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked |
                                         QAbstractItemView::EditKeyPressed
                                   : QAbstractItemView::NoEditTriggers);
    // The order lives in the list's vkDescending property, which is absent at first, so the first
    // click sorts descending, the second ascending, and so on. This is one state for the whole
    // list, whichever section is clicked.
    QObject::connect(list->horizontalHeader(), &QHeaderView::sectionClicked, list, [list](int section) {
        Qt::SortOrder order = list->property("vkDescending").toBool() ? Qt::AscendingOrder : Qt::DescendingOrder;
        list->setProperty("vkDescending", order == Qt::DescendingOrder);
        list->sortItems(section, order);
    });
    return list;
}

void OnCaptionEdited(QTableWidget* list, std::function<void(QTableWidgetItem*, const QString&)> committed) {
    // The delegate is created as a child of the list, so it lives as long as the list does.
    list->setItemDelegate(new CaptionCommitDelegate(list, std::move(committed)));
}

void EditCaption(QTableWidget* list, int row) {
    // Makes the row current and scrolls to it before editing, so that the editor opens on a
    // visible, selected item.
    list->setCurrentCell(row, 0);
    list->scrollToItem(list->item(row, 0));
    list->editItem(list->item(row, 0));
}

void AppendNewItem(QTableWidget* list, const QString& caption) {
    int row = AppendItem(list, caption);
    // Flags the row as new, so StoredCaption treats it as not yet stored even after its caption is
    // edited.
    list->item(row, 0)->setData(kNewItemRole, true);
    EditCaption(list, row);
}

std::string StoredCaption(const QTableWidgetItem* item) {
    // A new item gives an empty string whatever its text; any other item's text is trimmed, so "
    // Sales " compares as "Sales".
    return item->data(kNewItemRole).toBool() ? std::string() : item->text().trimmed().toStdString();
}

void SetStoredCaption(QTableWidgetItem* item, const std::string& caption) {
    // Clears the new flag, so from now on StoredCaption returns the item's text.
    item->setData(kNewItemRole, false);
    item->setText(QString::fromStdString(caption));
}

QWidget* HeadedList(QWidget* parent, const char* name, const char* heading, QWidget* list, QWidget* below) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    // Zero margins keep the heading and list aligned with the page's other widgets.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QString::fromLatin1(heading), box);
    label->setObjectName(QString::fromLatin1(name));
    layout->addWidget(label);
    // Stretch 1 gives the list all extra height; the heading and the optional widget below keep
    // their size.
    layout->addWidget(list, 1);
    if (below) layout->addWidget(below);
    return box;
}

void FillList(QTableWidget* list, const std::vector<std::string>& values) {
    // Removing every row first means an empty vector leaves the list empty.
    list->setRowCount(0);
    for (const auto& v : values) AppendItem(list, QString::fromStdString(v));
}

int AppendItem(QTableWidget* list, const QString& caption) {
    int row = list->rowCount();
    list->insertRow(row);
    list->setItem(row, 0, new QTableWidgetItem(caption));
    return row;
}

QString SelectedCaption(const QTableWidget* list) {
    QTableWidgetItem* item = list->currentItem();
    // currentItem can stay set after the selection is cleared, so the item must also be selected
    // to count.
    return item && item->isSelected() ? item->text() : QString();
}

QStringList Captions(const QTableWidget* list) {
    QStringList out;
    // Every row must hold an item in column 0, as AppendItem and FillList ensure.
    for (int row = 0; row < list->rowCount(); ++row) out << list->item(row, 0)->text();
    return out;
}

PageActions MakePageActions(QWidget* page) {
    auto make = [page](const char* name, const char* text, QStyle::StandardPixmap icon) {
        // Icons come from the page's current style; each action is a child of the page.
        auto* action = new QAction(page->style()->standardIcon(icon), QString::fromLatin1(text), page);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    return {make("actAdd", "&Add", QStyle::SP_FileDialogNewFolder),
            make("actDelete", "&Delete", QStyle::SP_TrashIcon),
            make("actModify", "&Modify", QStyle::SP_FileDialogDetailedView),
            make("actRefresh", "Refre&sh", QStyle::SP_BrowserReload),
            make("actHelp", "&Help", QStyle::SP_DialogHelpButton)};
}

QToolBar* MakePageToolBar(QWidget* parent, const PageActions& actions, QTableWidget* list) {
    auto* bar = new FittingToolBar(parent);
    for (QAction* a : {actions.add, actions.remove, actions.modify, actions.refresh, actions.help}) bar->addAction(a);
    if (list) {
        list->setContextMenuPolicy(Qt::ActionsContextMenu);
        // Help stays on the toolbar only and is left out of the list's context menu.
        list->addActions({actions.add, actions.remove, actions.modify, actions.refresh});
    }
    return bar;
}

}  // namespace orvex::console
