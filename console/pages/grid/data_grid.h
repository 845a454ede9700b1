// The pages' read-only data grids: a table over a PagedTableModel with alternating row
// colours, whole-row selection and fixed row heights (a grid over many rows lays out
// only what it shows), column widths given in characters; and the navigator bar below
// it: first, previous, next and last row, a filter dialog and a search dialog. A grid
// sizes its columns to their content, each up to a most, and one column takes the room
// that is left.
#pragma once

#include <QToolBar>
#include <functional>
#include <optional>
#include <vector>

class QBoxLayout;
class QPushButton;
class QTableView;

namespace orvex::console {

class PagedTableModel;
class TvkLang;

// The width in pixels of that many characters of the widget's font, with the cell's margins.
int CharactersWide(const QWidget* widget, int characters);

// A grid named name over model; widths: the most characters each column is sized to;
// stretch: the column that takes the room left.
QTableView* MakeDataGrid(QWidget* parent, const QString& name, PagedTableModel* model, const std::vector<int>& widths,
                         int stretch);

// The row the grid points at; -1 when it has none.
int CurrentRow(const QTableView* grid);
// Points the grid at the row (clamped to the rows there are) and scrolls it into view.
void GoToRow(QTableView* grid, int row);

// The row of push buttons below a grid, in the order added, to the left.
class ButtonPanel : public QWidget {
    Q_OBJECT
public:
    ButtonPanel(const QString& name, QWidget* parent);
    QPushButton* Add(const char* name, const char* text);

private:
    QBoxLayout* row_;
};

class GridNavigator : public QToolBar {
    Q_OBJECT
public:
    // la: the message texts of the filter and search dialogs.
    GridNavigator(const QString& name, const TvkLang& la, QWidget* parent);

    // The grid the navigator moves through (a page with several grids points it at the
    // one in front).
    void SetGrid(QTableView* grid) { grid_ = grid; }
    // The filter dialog's text is handed to onFilter (empty: every row); the search
    // dialog's text to onSearch with the row after the current one, which answers the
    // row found.
    std::function<void(const QString& text)> onFilter;
    std::function<std::optional<int>(const QString& text, int from)> onSearch;

    void First();
    void Prior();
    void Next();
    void Last();
    void Filter();
    void Search();
    // The filter and search texts in force (the dialogs start from them).
    QString FilterText() const { return filter_; }
    // A new view starts without a filter.
    void ClearFilter() { filter_.clear(); }

private:
    const TvkLang& la_;
    QTableView* grid_ = nullptr;
    QString filter_, search_;
};

}  // namespace orvex::console
