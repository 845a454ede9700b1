// The one-column lists of the directory pages (levItem, levCanUse, levMember, levWatch):
// a table with a single column whose title the language file sets by index, a click on
// the header toggling the sort order, and the page's editing actions on a toolbar and
// in the context menu.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QTableWidget;
class QTableWidgetItem;
class QToolBar;
class QWidget;

namespace orvex::console {

// A list named name with one column titled column. Editable lists edit an item's
// caption in place on a click on the selected item, a double-click or F2; others are
// read-only.
QTableWidget* MakeItemList(QWidget* parent, const QString& name, const QString& column, bool editable);

// An accepted in-place edit of a caption: the list leaves the item's text as it was and
// calls committed with the item and the text typed (also when unchanged); the page
// stores it and sets the text. A cancelled edit calls nothing.
void OnCaptionEdited(QTableWidget* list, std::function<void(QTableWidgetItem* item, const QString& text)> committed);
// Starts editing the caption of the item in row, making it the selected one.
void EditCaption(QTableWidget* list, int row);

// Items added on the page and not stored yet: AppendNewItem appends one and edits its
// caption; StoredCaption is an item's trimmed caption as stored, empty for a new item,
// so that saving a new item always adds a row; SetStoredCaption records what was stored.
void AppendNewItem(QTableWidget* list, const QString& caption);
std::string StoredCaption(const QTableWidgetItem* item);
void SetStoredCaption(QTableWidgetItem* item, const std::string& caption);

// A heading label (named name) over a list, and below it an optional toolbar, in a
// widget of their own.
QWidget* HeadedList(QWidget* parent, const char* name, const char* heading, QWidget* list, QWidget* below = nullptr);

// Empties the list and adds one item per value, in the order given.
void FillList(QTableWidget* list, const std::vector<std::string>& values);
// Appends an item and returns its row.
int AppendItem(QTableWidget* list, const QString& caption);
// The caption of the selected item; empty when none is selected.
QString SelectedCaption(const QTableWidget* list);
// The captions of every item, top to bottom.
QStringList Captions(const QTableWidget* list);

// The page's editing actions, children of page (so the language file finds them under
// the page's path): actAdd, actDelete, actModify, actRefresh and actHelp.
struct PageActions {
    QAction* add;
    QAction* remove;
    QAction* modify;
    QAction* refresh;
    QAction* help;
};
PageActions MakePageActions(QWidget* page);
// A toolbar carrying the five actions; list, when given, gets the first four as its
// context menu.
QToolBar* MakePageToolBar(QWidget* parent, const PageActions& actions, QTableWidget* list);

}  // namespace orvex::console
