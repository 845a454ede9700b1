// The data grids' model: the rows of one store query, read a page at a time as the grid
// shows them and kept for a few pages only, so the console's memory does not grow with
// the table. A bool value shows as a check box.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QVariantList>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <vector>

namespace orvex::console {

class PagedTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using Row = QVariantList;
    // How many rows the query has now, and the rows at positions offset .. offset + limit - 1.
    struct Source {
        std::function<std::int64_t()> count;
        std::function<std::vector<Row>(std::int64_t offset, std::int64_t limit)> page;
    };
    static constexpr int kPageRows = 200;
    static constexpr std::size_t kKeptPages = 8;

    PagedTableModel(const QStringList& titles, QObject* parent);

    // Counts the rows again and forgets every page read; errors are raised.
    void Reload(Source source);
    void Reload();
    // The row (read now when its page is not kept); empty past the end.
    Row RowAt(int row) const;
    // Every row of the query in order, a page at a time, without keeping them.
    void ForEachRow(const std::function<void(const Row&)>& visit) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;

private:
    const std::vector<Row>& Page(std::int64_t number) const;

    QStringList titles_;
    Source source_;
    int rows_ = 0;
    // The pages kept, and their numbers with the most recently used first.
    mutable std::map<std::int64_t, std::vector<Row>> pages_;
    mutable std::list<std::int64_t> recent_;
};

}  // namespace orvex::console
