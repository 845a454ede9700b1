/*
 * Builds the pages' read-only table views and the helpers around them. MakeDataGrid configures a
 * view over a PagedTableModel and resizes its columns through SizeColumns whenever the model
 * resets or a title changes. CurrentRow and GoToRow give GridNavigator its first, prior, next and
 * last moves and place its search result. The navigator's filter and search dialogs keep their
 * last text and hand it to the page's callbacks, which do the querying. ButtonPanel lines its
 * buttons up from the left in the order they are added.
 */
#include "console/pages/grid/data_grid.h"

#include <QAction>
#include <algorithm>
#include <QApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QPushButton>
#include <QBoxLayout>
#include <QStyle>
#include <QTableView>

#include "console/lang/lang.h"
#include "console/pages/grid/paged_table_model.h"

namespace orvex::console {

int CharactersWide(const QWidget* widget, int characters) {
    // Digits are the widest common characters of the grids (dates, sizes).
    const QFontMetrics& metrics = widget->fontMetrics();
    // Each character counts as the wider of the average width and the '0' advance, plus 12 pixels
    // for the cell margins once. For example, with a '0' of 7 pixels, 20 characters give 20 × 7 +
    // 12 = 152 pixels.
    int character = std::max(metrics.averageCharWidth(), metrics.horizontalAdvance(QLatin1Char('0')));
    return characters * character + 12;
}

namespace {

// Each column but the stretching one as wide as its title and the rows in view need, up
// to its most.
void SizeColumns(QTableView* grid, const std::vector<int>& widths, int stretch) {
    for (std::size_t i = 0; i < widths.size(); ++i) {
        int column = static_cast<int>(i);
        // The stretch column takes the leftover room, and hidden columns are left untouched.
        if (column == stretch || grid->isColumnHidden(column)) continue;
        int most = CharactersWide(grid, widths[i]);
        const QAbstractItemView* view = grid;  // the table view hides the measure
        // The column gets the larger of its content and title hints, capped at its most. For
        // example, with a most of 152, content 90 and title 60, the column is 90 wide.
        int wanted = std::max(view->sizeHintForColumn(column), grid->horizontalHeader()->sectionSizeHint(column));
        grid->setColumnWidth(column, std::min(wanted, most));
    }
}

}  // namespace

QTableView* MakeDataGrid(QWidget* parent, const QString& name, PagedTableModel* model, const std::vector<int>& widths,
                         int stretch) {
    auto* grid = new QTableView(parent);
    grid->setObjectName(name);
    grid->setModel(model);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setAlternatingRowColors(true);
    grid->setWordWrap(false);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every row is one line high: the font height plus 6 pixels.
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setHighlightSections(false);
    // The stretch mode is set before sizing, and SizeColumns skips that column.
    grid->horizontalHeader()->setSectionResizeMode(stretch, QHeaderView::Stretch);
    SizeColumns(grid, widths, stretch);
    // Sized again for the rows of each new view and for titles in another language.
    auto size = [grid, widths, stretch] { SizeColumns(grid, widths, stretch); };
    // With the grid as context, the connections end when the grid is destroyed.
    QObject::connect(model, &QAbstractItemModel::modelReset, grid, size);
    QObject::connect(model, &QAbstractItemModel::headerDataChanged, grid, size);
    return grid;
}

int CurrentRow(const QTableView* grid) {
    QModelIndex current = grid->currentIndex();
    // The -1 makes Next with no current row go to row 0, while Prior is clamped up to row 0.
    return current.isValid() ? current.row() : -1;
}

void GoToRow(QTableView* grid, int row) {
    int rows = grid->model()->rowCount();
    // An empty grid is left as it is, since clamping needs at least one row.
    if (rows == 0) return;
    // For example, with 5 rows, -1 becomes 0 and 7 becomes 4.
    row = std::clamp(row, 0, rows - 1);
    QModelIndex index = grid->model()->index(row, 0);
    grid->setCurrentIndex(index);
    grid->scrollTo(index);
}

ButtonPanel::ButtonPanel(const QString& name, QWidget* parent) : QWidget(parent) {
    setObjectName(name);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->addStretch();
}

QPushButton* ButtonPanel::Add(const char* name, const char* text) {
    auto* button = new QPushButton(QString::fromUtf8(text), this);
    button->setObjectName(QString::fromLatin1(name));
    // Each button is inserted just before the trailing stretch, so buttons sit on the left in the
    // order added.
    row_->insertWidget(row_->count() - 1, button);
    return button;
}

GridNavigator::GridNavigator(const QString& name, const TvkLang& la, QWidget* parent) : QToolBar(parent), la_(la) {
    setObjectName(name);
    setMovable(false);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    struct Button {
        const char* name;
        const char* text;
        QStyle::StandardPixmap icon;
        void (GridNavigator::*act)();
    };
    // Each entry holds the action's object name, its default text, a standard style icon and the
    // slot it triggers.
    for (const auto& b : {Button{"actFirst", "First", QStyle::SP_MediaSkipBackward, &GridNavigator::First},
                          Button{"actPrior", "Prior", QStyle::SP_MediaSeekBackward, &GridNavigator::Prior},
                          Button{"actNext", "Next", QStyle::SP_MediaSeekForward, &GridNavigator::Next},
                          Button{"actLast", "Last", QStyle::SP_MediaSkipForward, &GridNavigator::Last},
                          Button{"actFilter", "Filter", QStyle::SP_FileDialogContentsView, &GridNavigator::Filter},
                          Button{"actSearch", "Search", QStyle::SP_FileDialogDetailedView, &GridNavigator::Search}}) {
        QAction* action = addAction(style()->standardIcon(b.icon), QString::fromLatin1(b.text));
        action->setObjectName(QString::fromLatin1(b.name));
        // The bar shows icons only, so the text appears as the tool tip.
        action->setToolTip(action->text());
        connect(action, &QAction::triggered, this, b.act);
    }
}

void GridNavigator::First() {
    if (grid_) GoToRow(grid_, 0);
}

void GridNavigator::Prior() {
    if (grid_) GoToRow(grid_, CurrentRow(grid_) - 1);
}

void GridNavigator::Next() {
    if (grid_) GoToRow(grid_, CurrentRow(grid_) + 1);
}

void GridNavigator::Last() {
    if (grid_) GoToRow(grid_, grid_->model()->rowCount() - 1);
}

void GridNavigator::Filter() {
    bool ok = false;
    QString text = QInputDialog::getText(this, la_.GetMessageText(QStringLiteral("Filter")),
                                         la_.GetMessageText(QStringLiteral("FilterPrompt")),
                                         QLineEdit::Normal, filter_, &ok);
    if (!ok) return;
    // A cancelled dialog leaves the filter as it was; an empty or blank text clears it, and
    // onFilter then receives empty text.
    filter_ = text.trimmed();
    if (onFilter) onFilter(filter_);
}

void GridNavigator::Search() {
    bool ok = false;
    QString text = QInputDialog::getText(this, la_.GetMessageText(QStringLiteral("Search")),
                                         la_.GetMessageText(QStringLiteral("SearchPrompt")),
                                         QLineEdit::Normal, search_, &ok);
    // A blank search, a missing grid or a missing callback does nothing and keeps the previous
    // search text.
    if (!ok || text.trimmed().isEmpty() || !grid_ || !onSearch) return;
    search_ = text.trimmed();
    // From the row after the current one; past the last row, from the top again.
    std::optional<int> found = onSearch(search_, CurrentRow(grid_) + 1);
    // A match above the current row is found only by this second pass from row 0; if both passes
    // miss, the grid stays where it is and the application beeps.
    if (!found) found = onSearch(search_, 0);
    if (found)
        GoToRow(grid_, *found);
    else
        QApplication::beep();
}

}  // namespace orvex::console
