/*
 * Serves grid rows from a count function and a page function without holding the whole query.
 * Reload resets the model and asks count for the number of rows. data maps a row to page row / 200
 * and reads that page on first use, keeping at most eight pages and dropping the least recently
 * used. ForEachRow reads straight through the source without touching the kept pages.
 * setHeaderData lets the language files replace the column titles.
 */
#include "console/pages/grid/paged_table_model.h"

#include <algorithm>
#include <limits>

namespace orvex::console {

PagedTableModel::PagedTableModel(const QStringList& titles, QObject* parent)
    : QAbstractTableModel(parent), titles_(titles) {}

void PagedTableModel::Reload(Source source) {
    source_ = std::move(source);
    Reload();
}

void PagedTableModel::Reload() {
    // If count throws, endResetModel still runs, leaving zero rows and the views out of their
    // reset, and the error passes on to the caller.
    beginResetModel();
    pages_.clear();
    recent_.clear();
    rows_ = 0;
    try {
        // The count is capped at the largest int because Qt's row numbers are ints.
        if (source_.count) rows_ = static_cast<int>(std::min<std::int64_t>(source_.count(), std::numeric_limits<int>::max()));
    } catch (...) {
        endResetModel();
        throw;
    }
    endResetModel();
}

const std::vector<PagedTableModel::Row>& PagedTableModel::Page(std::int64_t number) const {
    auto found = pages_.find(number);
    if (found != pages_.end()) {
        // A hit moves the page's number to the front of the recently used list.
        recent_.remove(number);
        recent_.push_front(number);
        return found->second;
    }
    // When eight pages are already kept, the one used longest ago is dropped before the new page
    // is read.
    if (pages_.size() >= kKeptPages) {
        pages_.erase(recent_.back());
        recent_.pop_back();
    }
    recent_.push_front(number);
    // Page n covers rows n × 200 to n × 200 + 199; for example, row 450 is position 50 of page 2,
    // read at offset 400.
    return pages_[number] = source_.page(number * kPageRows, kPageRows);
}

PagedTableModel::Row PagedTableModel::RowAt(int row) const {
    if (row < 0 || row >= rows_) return {};
    const auto& page = Page(row / kPageRows);
    std::size_t at = static_cast<std::size_t>(row % kPageRows);
    // If the page came back shorter than the count promised, that row shows as empty.
    return at < page.size() ? page[at] : Row{};
}

void PagedTableModel::ForEachRow(const std::function<void(const Row&)>& visit) const {
    if (!source_.page) return;
    for (std::int64_t offset = 0;; offset += kPageRows) {
        auto rows = source_.page(offset, kPageRows);
        for (const auto& row : rows) visit(row);
        // A short page ends the loop, so 400 rows take three calls, the last one returning none.
        if (rows.size() < static_cast<std::size_t>(kPageRows)) return;
    }
}

int PagedTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int PagedTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(titles_.size());
}

QVariant PagedTableModel::data(const QModelIndex& index, int role) const {
    // Only the display and check-state roles return values; every other role gets an empty
    // variant.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::CheckStateRole)) return {};
    Row row;
    try {
        row = RowAt(index.row());
    } catch (const std::exception&) {
        // A row that cannot be read now (the database is busy) shows empty; Refresh reads again.
        return {};
    }
    if (index.column() >= row.size()) return {};
    const QVariant& value = row[index.column()];
    bool check = value.typeId() == QMetaType::Bool;
    if (role == Qt::CheckStateRole) return check ? QVariant(value.toBool() ? Qt::Checked : Qt::Unchecked) : QVariant();
    // A bool shows only as a check box, with no text beside it.
    return check ? QVariant() : value;
}

QVariant PagedTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= titles_.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    return titles_[section];
}

bool PagedTableModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
    // The language files set titles with the default (edit) role.
    bool titleRole = role == Qt::DisplayRole || role == Qt::EditRole;
    if (orientation != Qt::Horizontal || !titleRole || section < 0 || section >= titles_.size())
        return false;
    titles_[section] = value.toString();
    // The signal makes the grids made by MakeDataGrid size their columns again for the new title.
    emit headerDataChanged(orientation, section, section);
    return true;
}

}  // namespace orvex::console
