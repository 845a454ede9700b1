// The main window as a user first sees it, in each language: the navigation tree as wide
// as its captions need (also when the window is made small), the Emails grid's columns
// all in view at the opening size, which fits a 1366 x 768 screen, and the page toolbars
// with every action on the bar, none in an overflow menu.
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include "console/pages/grid/data_grid.h"
#include "tests/console/console_fixture.h"
#include "tests/console/page_driver.h"

using namespace orvex::console;
using namespace orvex::console::test;

namespace {

const Language kLanguages[] = {Language::English, Language::SimplifiedChinese, Language::TraditionalChinese};

// A main window as at its first opening: no size kept from a window closed before.
TfrmMain& OpenFirstTime(ConsoleFixture& fixture) {
    fixture.CloseMain();  // which keeps its size
    QSettings(QStringLiteral("Velkaro"), QStringLiteral("Orvex Manager")).remove(QStringLiteral("Position"));
    return fixture.OpenMain();
}

// Lets the layouts settle after a resize or a language change.
void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

class LayoutTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void treeKeepsItsWidth();
    void emailColumnsInView();
    void toolbarsWithoutOverflow();

private:
    std::unique_ptr<ConsoleFixture> fixture_;
};

void LayoutTest::initTestCase() {
    fixture_ = std::make_unique<ConsoleFixture>();
    AddMailboxes(fixture_->Root(), "office.example", {"ann.lee"});
    orvex::TvkMailServer store(fixture_->Root());
    store.DeliverReceived(
        "From: Zhang Wei <zhang.wei@partner-company.example>\r\n"
        "Subject: =?UTF-8?B?5LiL5ZGo5LqM55qE5a6i5oi35Lya6K6u6K6u56iL?=\r\n"
        "Message-ID: <20261213.153012.4471@mail.partner-company.example>\r\n\r\nbody\r\n",
        {"ann.lee@office.example"}, {}, "zhang.wei@partner-company.example");
}

void LayoutTest::treeKeepsItsWidth() {
    TfrmMain& main = OpenFirstTime(*fixture_);
    for (Language language : kLanguages) {
        main.SetLanguage(language);
        for (QSize size : {main.size(), QSize(573, 515)}) {
            main.resize(size);
            Settle();
            QTreeWidget* tree = main.Tree();
            const QAbstractItemView* view = tree;
            QVERIFY2(tree->viewport()->width() >= view->sizeHintForColumn(0),
                     qPrintable(QStringLiteral("tree %1 px, captions %2 px at %3 x %4")
                                    .arg(tree->viewport()->width())
                                    .arg(view->sizeHintForColumn(0))
                                    .arg(size.width())
                                    .arg(size.height())));
        }
    }
}

void LayoutTest::emailColumnsInView() {
    TfrmMain& main = OpenFirstTime(*fixture_);
    // The opening size with a title bar and a panel fits the screen.
    QVERIFY(main.width() <= 1366);
    QVERIFY(main.height() + 30 + 40 <= 768);
    for (Language language : kLanguages) {
        main.SetLanguage(language);
        ConsolePage* page = Navigate(main, 7);
        auto* box = Child<QComboBox>(page, "cboAll");
        box->setCurrentText(QStringLiteral("ann.lee@office.example"));
        emit box->textActivated(box->currentText());
        Settle();
        auto* grid = Child<QTableView>(page, "dbgMain");
        QCOMPARE(grid->model()->rowCount(), 1);
        QHeaderView* header = grid->horizontalHeader();
        for (int column = 0; column < header->count(); ++column) {
            int right = header->sectionViewportPosition(column) + header->sectionSize(column);
            QVERIFY2(right <= grid->viewport()->width(),
                     qPrintable(QStringLiteral("column %1 ends at %2 of %3 px")
                                    .arg(column)
                                    .arg(right)
                                    .arg(grid->viewport()->width())));
        }
        // The sender and the date show whole; the subject has the room left.
        const QAbstractItemView* view = grid;
        for (int column : {0, 1}) QVERIFY(header->sectionSize(column) >= view->sizeHintForColumn(column));
        QVERIFY(header->sectionSize(3) >= CharactersWide(grid, 20));
    }
}

void LayoutTest::toolbarsWithoutOverflow() {
    TfrmMain& main = OpenFirstTime(*fixture_);
    const QSize opening = main.size();
    for (Language language : kLanguages) {
        main.SetLanguage(language);
        for (QSize size : {opening, QSize(573, 515)}) {
            main.resize(size);
            for (int number : {0, 3, 4, 6}) {
                ConsolePage* page = Navigate(main, number);
                Settle();
                for (QToolBar* bar : page->findChildren<QToolBar*>()) {
                    if (!bar->isVisible()) continue;
                    auto* overflow = bar->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"));
                    QVERIFY2(!overflow || !overflow->isVisible(),
                             qPrintable(QStringLiteral("page %1 at %2 px: overflow").arg(number).arg(main.width())));
                    for (QAction* action : bar->actions())
                        QVERIFY(!action->isVisible() || bar->widgetForAction(action)->isVisible());
                }
            }
        }
    }
}

QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
