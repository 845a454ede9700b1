// The External Mailbox page and its dialog on a real install directory, collecting from
// scripted POP3 servers on loopback: the dialog's rules, the interval, the availability
// grid, Receive All with a failing mailbox, keep mode, and the lock shared with the
// SMTP service's collection worker.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <future>
#include <thread>

#include "console/pages/inetbox/inetbox_dialog.h"
#include "store/cipher.h"
#include "store/collect/pop_mail_worker.h"
#include "store/directory_admin.h"
#include "store/inet_box_admin.h"
#include "store/mail_server.h"
#include "tests/console/console_fixture.h"
#include "tests/console/modal_script.h"
#include "tests/console/page_driver.h"
#include "tests/unit/collect/pop3_script.h"

using namespace orvex::console;
using namespace orvex::console::test;
using orvex::test::Pop3Script;

namespace {

// Index handed to Navigate in every test to reach the External Mailbox page.
constexpr int kInetBoxPage = 4;
// Local mailbox that every external mailbox in these tests delivers into; Prepare creates it, and
// the dialog test expects it among the local box choices.
const std::string kBox = "box@office.example";

void Prepare(const std::filesystem::path& root) {
    orvex::TvkMailServer store(root);
    store.Db().ExecScript("INSERT INTO aDomain (tDomain) VALUES ('office.example');"
                          "INSERT INTO aMailGroup (tMailGroup, tMail) VALUES ('team@office.example', '');");
    orvex::MailBoxRecord box;
    box.localBox = "box";
    box.domain = "office.example";
    orvex::DirectoryAdmin(store).SaveMailBox(box);
}

void AddInetBox(const std::filesystem::path& root, const std::string& caption, const Pop3Script& server,
                bool keep = false) {
    orvex::TvkMailServer store(root);
    orvex::InetBoxRecord box;
    box.caption = caption;
    box.pop3Server = "127.0.0.1:" + std::to_string(server.Port());
    box.user = "user-" + caption;
    box.password = "pw";
    box.localBox = kBox;
    box.remain = keep;
    orvex::InetBoxAdmin(store).Save(box);
}

// Subjects of all stored local messages in insertion order, so a test can see which mailboxes
// delivered and in what order.
QStringList Stored(const std::filesystem::path& root) {
    orvex::TvkMailServer store(root);
    auto& q = store.Db().Prepare("SELECT tSubject FROM aLocalMsg ORDER BY rowid");
    q.Bind({});
    QStringList out;
    while (q.Step()) out << QString::fromStdString(q.Text(0));
    q.Reset();
    return out;
}

// Counts exact matches of a line in a POP3 script's command log, e.g. "RETR 1" appearing twice
// means the message was fetched twice.
int Count(const std::vector<std::string>& log, const std::string& line) {
    return static_cast<int>(std::count(log.begin(), log.end(), line));
}

// Builds one scripted message whose uidl and Subject header are both the given word;
// Message("one") gives uidl "one" and "Subject: one", and the empty line separates headers from
// the body.
std::string Message(const char* subject) {
    return R"({"uidl": ")" + std::string(subject) + R"(", "lines": ["From: a@isp.example", "Subject: )" + subject +
           R"(", "", "body"]})";
}

// Fires a named action of the page, the same path its menus and buttons take.
void Trigger(QObject* page, const char* action) { Child<QAction>(page, action)->trigger(); }

// A ModalScript step that runs the given code on the next TfrmInetBoxSetting shown modally.
ModalScript::Step Dialog(std::function<void(TfrmInetBoxSetting*)> act) { return ModalScript::On<TfrmInetBoxSetting>(act); }

}  // namespace

// Each slot builds its own ConsoleFixture and opens the page afresh, so no test sees another's
// mailboxes, grid flags or stored messages.
class InetBoxPageTest : public QObject {
    Q_OBJECT
private slots:
    void dialogAddAndModify();
    void intervalWrittenAtOnce();
    void gridClicks_data();
    void gridClicks();
    void gridAfterLanguageSwitch();
    void receiveAllGoesOnAfterAFailure();
    void cancelEndsTheRun();
    void keepModeFetchesOncePerMailbox();
    void mailboxCollectedByTheServiceIsSkipped();
};

void InetBoxPageTest::dialogAddAndModify() {
    ConsoleFixture fixture;
    Prepare(fixture.Root());
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kInetBoxPage);
    auto* list = Child<QTableWidget>(page, "levItem");
    QStringList choices;
    // Set only if the SMTP group box was disabled before the check box was ticked and enabled
    // after, proving the tick drives the box.
    bool smtpBoxFollowsCheck = false;
    {
        // The lambda runs while the dialog is modal inside Trigger; what it captures is read after
        // the block ends.
        ModalScript script({Dialog([&](TfrmInetBoxSetting* d) {
            auto* local = Child<QComboBox>(d, "cboLocalbox");
            for (int i = 0; i < local->count(); ++i) choices << local->itemText(i);
            auto* smtp = Child<QGroupBox>(d, "gbxOutsideSMTP");
            bool before = smtp->isEnabled();
            Child<QCheckBox>(d, "chkOutsideSMTP")->setChecked(true);
            smtpBoxFollowsCheck = !before && smtp->isEnabled();
            Child<QLineEdit>(d, "edtCaption")->setText(" ISP ");
            Child<QLineEdit>(d, "edtPop3Server")->setText(" pop.isp.example:1110 ");
            Child<QLineEdit>(d, "edtPasswd")->setText(" secret ");
            local->setCurrentIndex(local->findText(QString::fromStdString(kBox)));
            ModalScript::Press(Child<QPushButton>(d, "btnOK"));
        })});
        Trigger(page, "actAdd");
        QVERIFY(script.Done());
    }
    // The group is offered before the mailbox.
    QCOMPARE(choices, (QStringList{"team@office.example", "box@office.example"}));
    QVERIFY(smtpBoxFollowsCheck);
    QCOMPARE(ItemCaptions(list), QStringList{"ISP"});
    orvex::TvkMailServer store(fixture.Root());
    orvex::InetBoxRecord saved = orvex::InetBoxAdmin(store).Read("ISP");
    QCOMPARE(saved.pop3Server, std::string("pop.isp.example:1110"));
    QCOMPARE(saved.password, std::string("secret"));
    QCOMPARE(saved.localBox, kBox);
    // useSmtp comes from ticking chkOutsideSMTP in the dialog.
    QVERIFY(saved.useSmtp);

    // The same caption in another letter case is refused and the dialog stays open;
    // a caption of blanks is saved empty and not listed.
    {
        // Steps run in order: the dialog with "isp" is refused, the warning box is answered OK,
        // and the same dialog, still open, then takes a caption of blanks.
        ModalScript script({Dialog([](TfrmInetBoxSetting* d) {
                                Child<QLineEdit>(d, "edtCaption")->setText("isp");
                                ModalScript::Press(Child<QPushButton>(d, "btnOK"));
                            }),
                            ModalScript::AnswerBox(QMessageBox::Ok), Dialog([](TfrmInetBoxSetting* d) {
                                Child<QLineEdit>(d, "edtCaption")->setText("   ");
                                ModalScript::Press(Child<QPushButton>(d, "btnOK"));
                            })});
        Trigger(page, "actAdd");
        QVERIFY(script.Done());
        QCOMPARE(script.messages, QStringList{"External mailbox \"isp\" already exists!"});
    }
    QCOMPARE(ItemCaptions(list), QStringList{"ISP"});
    // The blank caption is stored as an empty string, listed by InetBoxAdmin but absent from the
    // page's list.
    QCOMPARE(orvex::InetBoxAdmin(store).ListCaptions(), (std::vector<std::string>{"ISP", ""}));

    // Modify: the password is not shown, and left blank it keeps the stored one.
    QString shownPassword = "<unset>";
    // True when the caption field is disabled, i.e. the caption can't be changed while modifying.
    bool captionFixed = false;
    {
        ModalScript script({Dialog([&](TfrmInetBoxSetting* d) {
            shownPassword = Child<QLineEdit>(d, "edtPasswd")->text();
            captionFixed = !Child<QLineEdit>(d, "edtCaption")->isEnabled();
            Child<QLineEdit>(d, "edtUser")->setText("new-user");
            ModalScript::Press(Child<QPushButton>(d, "btnOK"));
        })});
        // A double-click opens the dialog in modify mode for that caption.
        DoubleClickItem(list, "ISP");
        QVERIFY(script.Done());
    }
    QCOMPARE(shownPassword, QString());
    QVERIFY(captionFixed);
    saved = orvex::InetBoxAdmin(store).Read("ISP");
    QCOMPARE(saved.user, std::string("new-user"));
    QCOMPARE(saved.password, std::string("secret"));
}

// The spin box shows the stored ReceiveInterval, and a new value is in the store at once, read
// back through a store object opened before the change, with no OK or apply step.
void InetBoxPageTest::intervalWrittenAtOnce() {
    ConsoleFixture fixture;
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kInetBoxPage);
    orvex::TvkMailServer store(fixture.Root());
    std::string before = store.GetPara("ReceiveInterval");
    QCOMPARE(Child<QSpinBox>(page, "fspSize")->value(), QString::fromStdString(before).toInt());
    Child<QSpinBox>(page, "fspSize")->setValue(15);
    QCOMPARE(store.GetPara("ReceiveInterval"), std::string("15"));
}

// Row 0 holds weekday headings and column 0 hour headings; cell (r, c) is hour r - 1 of day c, so
// (3, 2) is Tuesday at 2 o'clock, flag t2 where tTime is 2; "a cell twice" turns it on and off
// again for a sum of 0.
void InetBoxPageTest::gridClicks_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("available");  // sum of every flag afterwards
    QTest::newRow("a cell") << 3 << 2 << 1 << 1;
    QTest::newRow("a cell twice") << 3 << 2 << 2 << 0;
    QTest::newRow("weekday heading") << 0 << 2 << 1 << 0;
    QTest::newRow("hour heading") << 5 << 0 << 1 << 0;
}

void InetBoxPageTest::gridClicks() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, clicks);
    QFETCH(int, available);
    ConsoleFixture fixture;
    orvex::TvkMailServer(fixture.Root()).Db().ExecScript("DELETE FROM aTimeZone");
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kInetBoxPage);
    auto* grid = Child<QTableWidget>(page, "sgdMain");
    QCOMPARE(grid->item(0, 1)->text(), QStringLiteral("Monday"));
    for (int i = 0; i < clicks; ++i) {
        // The cell is made current and then clicked, as a user's click would do both.
        grid->setCurrentCell(row, column);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(grid->item(row, column)).center());
    }
    orvex::TvkMailServer store(fixture.Root());
    QCOMPARE(orvex::test::QueryInt(store, "SELECT COUNT(*) FROM aTimeZone"), std::int64_t{24});
    QCOMPARE(orvex::test::QueryInt(store, "SELECT SUM(t1+t2+t3+t4+t5+t6+t7) FROM aTimeZone"), std::int64_t{available});
    // With one flag set it must be the clicked cell: row 3 maps to tTime 2 and column 2 to t2.
    if (available)
        QCOMPARE(orvex::test::QueryInt(store, "SELECT t2 FROM aTimeZone WHERE tTime = 2"), std::int64_t{1});
    // An available cell reads "Yes".
    QCOMPARE(grid->item(row, column)->text(), available ? QStringLiteral("Yes") : grid->item(row, column)->text());

    // The menu sets every selected cell; the headings stay headings.
    grid->setRangeSelected(QTableWidgetSelectionRange(0, 6, 24, 7), true);
    Trigger(page, "mnuAvailable");
    QCOMPARE(orvex::test::QueryInt(store, "SELECT SUM(t6+t7) FROM aTimeZone"), std::int64_t{48});
    QCOMPARE(grid->item(0, 7)->text(), QStringLiteral("Sunday"));
}

void InetBoxPageTest::gridAfterLanguageSwitch() {
    ConsoleFixture fixture;
    // Every flag starts off, so a single click sets the sum to exactly 1.
    orvex::TvkMailServer(fixture.Root()).Db().ExecScript("UPDATE aTimeZone SET t1=0, t2=0, t3=0, t4=0, t5=0, t6=0, t7=0");
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kInetBoxPage);
    auto* grid = Child<QTableWidget>(page, "sgdMain");
    auto click = [grid](int row, int column) {
        grid->setCurrentCell(row, column);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(grid->item(row, column)).center());
    };
    click(3, 2);  // Tuesday, 2 o'clock: on
    orvex::TvkMailServer store(fixture.Root());
    QCOMPARE(orvex::test::QueryInt(store, "SELECT t2 FROM aTimeZone WHERE tTime = 2"), std::int64_t{1});

    // The grid speaks the new language, and a click on an available cell still turns it off.
    main.SetLanguage(Language::SimplifiedChinese);
    // After the switch the headings and the cell texts are translated; an unavailable cell shows
    // "-".
    QCOMPARE(grid->item(0, 1)->text(), QStringLiteral("星期一"));
    QCOMPARE(grid->item(3, 2)->text(), QStringLiteral("是"));
    QCOMPARE(grid->item(3, 3)->text(), QStringLiteral("-"));
    // Two more clicks turn the translated cell off and on again, and the store follows each,
    // ending with one flag set.
    click(3, 2);
    QCOMPARE(orvex::test::QueryInt(store, "SELECT t2 FROM aTimeZone WHERE tTime = 2"), std::int64_t{0});
    QCOMPARE(grid->item(3, 2)->text(), QStringLiteral("-"));
    click(3, 2);
    QCOMPARE(grid->item(3, 2)->text(), QStringLiteral("是"));
    QCOMPARE(orvex::test::QueryInt(store, "SELECT SUM(t1+t2+t3+t4+t5+t6+t7) FROM aTimeZone"), std::int64_t{1});
}

// Three mailboxes in order, the second refusing its password: the run still reaches the third, and
// the failure is reported in one box naming the mailbox and the server's reason without its
// "-ERR".
void InetBoxPageTest::receiveAllGoesOnAfterAFailure() {
    ConsoleFixture fixture;
    Prepare(fixture.Root());
    Pop3Script first(R"({"messages": [)" + Message("one") + "]}");
    // The replies map overrides the server's answer to PASS.
    Pop3Script refusing(R"({"messages": [)" + Message("never") + R"(], "replies": {"PASS": "-ERR invalid password"}})");
    Pop3Script third(R"({"messages": [)" + Message("three") + "]}");
    AddInetBox(fixture.Root(), "first", first);
    AddInetBox(fixture.Root(), "second", refusing);
    AddInetBox(fixture.Root(), "third", third);
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kInetBoxPage);
    // One OK answer is scripted; Done fails if the run shows any other box.
    ModalScript script({ModalScript::AnswerBox(QMessageBox::Ok)});
    Trigger(page, "mnuRecvAll");
    QVERIFY(script.Done());
    QCOMPARE(script.messages, QStringList{"External mailbox \"second\"\ninvalid password"});
    QCOMPARE(Stored(fixture.Root()), (QStringList{"one", "three"}));
    // Mail taken from the first server is deleted there, as keep is off; the refusing server still
    // holds its message, and PASS was sent once, with no retry.
    QCOMPARE(first.MessageCount(), 0);
    QCOMPARE(refusing.MessageCount(), 1);
    QCOMPARE(Count(refusing.Log(), "PASS pw"), 1);
}

void InetBoxPageTest::cancelEndsTheRun() {
    ConsoleFixture fixture;
    Prepare(fixture.Root());
    Pop3Script first(R"({"messages": [)" + Message("one") + "]}");
    Pop3Script second(R"({"messages": [)" + Message("two") + "]}");
    Pop3Script third(R"({"messages": [)" + Message("three") + "]}");
    AddInetBox(fixture.Root(), "first", first);
    AddInetBox(fixture.Root(), "second", second);
    AddInetBox(fixture.Root(), "third", third);
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kInetBoxPage);
    // Cancel is pressed as soon as the progress window shows the first mailbox.
    QTimer canceller;
    bool pressed = false;
    // A zero-interval timer fires on each pass of the event loop, including while the run inside
    // Trigger keeps it turning; pressed makes sure Cancel is clicked only once.
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        auto* window = main.findChild<QDialog*>(QStringLiteral("frmMsgForm"));
        if (pressed || !window || !window->isVisible()) return;
        pressed = true;
        Child<QPushButton>(window, "btnCancel")->click();
    });
    canceller.start(0);
    ModalScript script({});
    Trigger(page, "mnuRecvAll");
    canceller.stop();
    QVERIFY(pressed);
    QVERIFY(script.Done());  // a run the administrator ended shows no failure
    // Neither later mailbox was ever contacted, so Cancel ended the run at the first.
    QCOMPARE(Count(second.Log(), "CONNECT") + Count(third.Log(), "CONNECT"), 0);
    // The progress window is hidden again once the run is over.
    QVERIFY(!main.findChild<QDialog*>(QStringLiteral("frmMsgForm"))->isVisible());
    QVERIFY(!Stored(fixture.Root()).contains(QStringLiteral("two")));

    // The next command runs again.
    Trigger(page, "mnuRecvAll");
    // filter("t") drops "one", whether or not the first run stored it, and keeps "two" and
    // "three", so the second run reaches both later mailboxes.
    QCOMPARE(Stored(fixture.Root()).filter(QStringLiteral("t")), (QStringList{"two", "three"}));
}

void InetBoxPageTest::keepModeFetchesOncePerMailbox() {
    ConsoleFixture fixture;
    Prepare(fixture.Root());
    // Both ISPs number their message "same": each mailbox is checked against its own list.
    Pop3Script a(R"({"messages": [)" + Message("same") + "]}");
    Pop3Script b(R"({"messages": [)" + Message("same") + "]}");
    AddInetBox(fixture.Root(), "A", a, true);
    AddInetBox(fixture.Root(), "B", b, true);
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kInetBoxPage);
    auto* list = Child<QTableWidget>(page, "levItem");
    // No boxes are scripted: none of the three collections may report anything.
    ModalScript script({});
    SelectItem(list, "A");
    Trigger(page, "mnuRecvSel");
    Trigger(page, "mnuRecvSel");
    SelectItem(list, "B");
    Trigger(page, "mnuRecvSel");
    QVERIFY(script.Done());
    // A was collected twice but RETR was sent once while UIDL was asked both times, so the second
    // run saw the uidl as already fetched and skipped it.
    QCOMPARE(Count(a.Log(), "RETR 1"), 1);
    QCOMPARE(Count(a.Log(), "UIDL 1"), 2);
    QCOMPARE(Count(b.Log(), "RETR 1"), 1);
    // B's "same" is still fetched and stored, because its uidl is checked against B's own list,
    // not A's.
    QCOMPARE(Stored(fixture.Root()), (QStringList{"same", "same"}));
    // A's list of fetched uidls is a file named after the caption under Data, one uidl per
    // CRLF-ended line.
    QCOMPARE(orvex::test::ReadFile(fixture.Root() / "Data" / "A"), std::string("same\r\n"));
    // Keep mode left the message on A's server.
    QCOMPARE(a.MessageCount(), 1);
}

void InetBoxPageTest::mailboxCollectedByTheServiceIsSkipped() {
    ConsoleFixture fixture;
    Prepare(fixture.Root());
    auto release = fixture.Root() / "release";
    Pop3Script held(R"({"hold_file": ")" + release.string() + R"(", "messages": [)" + Message("held") + "]}");
    AddInetBox(fixture.Root(), "ISP", held);
    // The SMTP service's worker collects the mailbox and waits for the ISP's greeting.
    std::promise<void> ended;
    // The callback fulfils the promise when the worker ends its collection.
    orvex::TvkThrPopMail worker(fixture.Root(), {"ISP", "127.0.0.1:" + std::to_string(held.Port()), "u", "p", kBox, false},
                                [&ended] { ended.set_value(); });
    // Waits up to 600 × 50 ms, 30 seconds, for the worker's connection to show in the log, so the
    // worker holds the mailbox before the console asks for it.
    for (int i = 0; i < 600 && held.Log().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QVERIFY(!held.Log().empty());

    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kInetBoxPage);
    SelectItem(Child<QTableWidget>(page, "levItem"), "ISP");
    ModalScript script({ModalScript::AnswerBox(QMessageBox::Ok)});
    Trigger(page, "mnuRecvSel");
    QVERIFY(script.Done());
    QCOMPARE(script.messages,
             QStringList{"External mailbox \"ISP\"\n"
                         "The external mailbox \"ISP\" is being collected by another program; skipped."});
    // The only CONNECT is the worker's.
    QCOMPARE(Count(held.Log(), "CONNECT"), 1);  // the console never connected

    // Creating the release file lets the server greet, so the worker can finish and store "held".
    std::ofstream(release).put('\n');
    // The worker must end within 30 seconds; the message then appears once, stored by the worker.
    QCOMPARE(ended.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    QCOMPARE(Stored(fixture.Root()), QStringList{"held"});
}

QTEST_MAIN(InetBoxPageTest)
#include "inetbox_page_test.moc"
