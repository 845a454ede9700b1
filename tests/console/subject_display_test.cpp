// Subjects in encoded words, in the Emails and Event grids: mail delivered now is stored
// with its subject decoded, and rows stored before (encoded) are decoded when shown; a
// word that is not valid in its character set is shown as it came.
#include <QComboBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include "tests/console/console_fixture.h"
#include "tests/console/page_driver.h"
#include "tests/support/temp_install.h"

using namespace orvex::console;
using namespace orvex::console::test;
using orvex::TvkMailServer;

namespace {

QStringList Column(QTableView* grid, int column) {
    QStringList out;
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        out << grid->model()->index(row, column).data().toString();
    return out;
}

void Choose(QComboBox* box, const QString& text) {
    box->setCurrentText(text);
    emit box->textActivated(text);
}

const char* kUtf8Word = "=?utf-8?B?5Lya6K6u6YCa55+l?=";  // 会议通知
const char* kGbkWord = "=?GBK?B?suLK1NPKvP4=?=";         // 测试邮件
const char* kBadWord = "=?UTF-8?B?//79?=";

}  // namespace

class SubjectDisplayTest : public QObject {
    Q_OBJECT
private slots:
    void encodedSubjectsReadable();
};

void SubjectDisplayTest::encodedSubjectsReadable() {
    ConsoleFixture fixture;
    AddMailboxes(fixture.Root(), "office.example", {"ann", "bob"});
    {
        TvkMailServer store(fixture.Root());
        // Delivered now: the store decodes the subject.
        store.DeliverReceived(std::string("From: x@far.example\r\nSubject: ") + kUtf8Word + "\r\n\r\nbody\r\n",
                              {"ann@office.example"}, {}, "x@far.example");
        // Stored by an older version, subject as it came.
        QCOMPARE(store.StoreCollectedMail("Subject: x\r\n\r\nbody\r\n", std::string("Re: ") + kGbkWord,
                                          "bob@office.example", "x@far.example"),
                 std::string());
        QCOMPARE(store.StoreCollectedMail("Subject: x\r\n\r\nbody\r\n", kBadWord, "bob@office.example",
                                          "x@far.example"),
                 std::string());
        store.WriteEvent("x@far.example", "ann@office.example", orvex::kEventSend, false, "refused", kUtf8Word);
        QCOMPARE(orvex::test::QueryInt(store, "SELECT COUNT(*) FROM aLocalMsg WHERE tSubject = '会议通知'"), 1);
    }
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* mail = Navigate(main, 7);
    auto* grid = Child<QTableView>(mail, "dbgMain");
    Choose(Child<QComboBox>(mail, "cboAll"), QStringLiteral("ann@office.example"));
    QCOMPARE(Column(grid, 3), QStringList{"会议通知"});
    Choose(Child<QComboBox>(mail, "cboAll"), QStringLiteral("bob@office.example"));
    QCOMPARE(Column(grid, 3), (QStringList{QString::fromLatin1(kBadWord), "Re: 测试邮件"}));

    ConsolePage* events = Navigate(main, 10);
    Child<QTabWidget>(events, "pgEvent")->setCurrentIndex(0);
    QCOMPARE(Column(Child<QTableView>(events, "dbgMain"), 4), QStringList{"会议通知"});
}

QTEST_MAIN(SubjectDisplayTest)
#include "subject_display_test.moc"
