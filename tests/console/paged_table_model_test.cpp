// The grids' model reads the rows a page at a time and keeps only a few pages: rows
// across page boundaries come out right, memory stays bounded, a reload reads anew.
#include <QTest>

#include "console/pages/grid/paged_table_model.h"

using orvex::console::PagedTableModel;

class PagedTableModelTest : public QObject {
    Q_OBJECT
private slots:
    void pagesAreReadOnDemandAndFewAreKept();
};

void PagedTableModelTest::pagesAreReadOnDemandAndFewAreKept() {
    int total = 2000, reads = 0;
    PagedTableModel model({QStringLiteral("n"), QStringLiteral("even")}, nullptr);
    PagedTableModel::Source source{[&] { return std::int64_t{total}; },
                                   [&](std::int64_t offset, std::int64_t limit) {
                                       ++reads;
                                       std::vector<PagedTableModel::Row> rows;
                                       for (std::int64_t n = offset; n < std::min<std::int64_t>(offset + limit, total); ++n)
                                           rows.push_back({qlonglong(n), n % 2 == 0});
                                       return rows;
                                   }};
    model.Reload(source);
    QCOMPARE(model.rowCount(), 2000);
    QCOMPARE(reads, 0);
    for (int row : {0, 199, 200, 1999, 1000, 201})
        QCOMPARE(model.data(model.index(row, 0), Qt::DisplayRole).toInt(), row);
    QCOMPARE(reads, 4);  // pages 0, 1, 9 and 5
    QCOMPARE(model.data(model.index(4, 1), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(!model.data(model.index(4, 1), Qt::DisplayRole).isValid());

    // Walking the whole table keeps at most kKeptPages pages: going back re-reads.
    for (int row = 0; row < total; row += 50) model.data(model.index(row, 0), Qt::DisplayRole);
    int afterWalk = reads;
    model.data(model.index(0, 0), Qt::DisplayRole);
    QCOMPARE(reads, afterWalk + 1);
    model.data(model.index(1999, 0), Qt::DisplayRole);
    QCOMPARE(reads, afterWalk + 1);  // the last page is among the kept

    int visited = 0;
    model.ForEachRow([&](const PagedTableModel::Row& row) { QCOMPARE(row[0].toInt(), visited++); });
    QCOMPARE(visited, total);

    total = 3;
    model.Reload();
    QCOMPARE(model.rowCount(), 3);
    QVERIFY(!model.data(model.index(3, 0), Qt::DisplayRole).isValid());
}

QTEST_MAIN(PagedTableModelTest)
#include "paged_table_model_test.moc"
