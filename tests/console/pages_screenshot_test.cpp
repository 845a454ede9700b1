// Screenshots of the console's pages with an office's entries and mail, taken from a real X
// server: the program starts its own Xvfb before the application exists and runs on it
// (offscreen when Xvfb is missing), at the main window's opening size on a 1366 x 768
// screen. The pictures go to ORVEX_SCREENSHOT_DIR and are the ones shown in the README:
// every page in English, then in Simplified and Traditional Chinese, named with the
// language ("console-setup.png", "console-setup-ChinaCn.png", "console-setup-ChinaTw.png").
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTableView>
#include <QTableWidget>
#include <QTabWidget>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <string>

#include "console/pages/grid/data_grid.h"
#include "console/pages/mail/mail_page.h"
#include "console/pages/inetbox/inetbox_dialog.h"
#include "console/pages/mailbox_dialog.h"
#include "store/directory_admin.h"
#include "store/inet_box_admin.h"
#include "tests/console/console_fixture.h"
#include "tests/console/modal_script.h"
#include "tests/console/page_driver.h"

using namespace orvex::console;
using namespace orvex::console::test;

namespace {

// Pid of the forked Xvfb child: 0 when no fork was made and negative when fork failed, so StopXvfb
// acts only on a positive value.
pid_t xvfbPid = 0;

// True once the X server of display number accepts a connection on its local socket;
// waits up to five seconds.
bool Accepts(const std::string& number) {
    // Zero-initialised, so every field other than the family and the path starts cleared.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Display "1" gives /tmp/.X11-unix/X1, the local socket an X server listens on for that
    // display number.
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%s", number.c_str());
    // Fifty attempts with a 100 ms pause after each failed one make up the five seconds.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // A new socket for each attempt; it is closed straight away, because only whether the
        // server accepts matters.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (connected) return true;
        usleep(100000);
    }
    return false;
}

// Starts Xvfb on a display it chooses itself and points DISPLAY at it; false when Xvfb
// cannot be started.
bool StartXvfb() {
    // The pipe brings the display number back: Xvfb's -displayfd option writes the number it
    // picked to the descriptor given, here the pipe's write end.
    int fds[2];
    if (pipe(fds) != 0) return false;
    xvfbPid = fork();
    // In the child, only the write end is kept, stderr is silenced, and the process becomes Xvfb;
    // 127 is the exit status left when exec fails.
    if (xvfbPid == 0) {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        std::freopen("/dev/null", "w", stderr);
        // The screen matches the 1366 x 768 size the pictures are taken at; -nolisten tcp leaves
        // only the local socket that Accepts probes; -noreset keeps the server from resetting when
        // its last client disconnects.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1366x768x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent closes its copy of the write end, so read sees end of file if the child exits
    // without writing, instead of blocking forever.
    close(fds[1]);
    // At most 15 bytes are read, so the last byte stays zero.
    char number[16] = {};
    // When fork failed, nothing is read and got is -1; only one read is made, so the number must
    // arrive in one piece.
    ssize_t got = xvfbPid > 0 ? read(fds[0], number, sizeof number - 1) : -1;
    close(fds[0]);
    // Zero bytes means the child exited before writing, for example because exec failed; StopXvfb
    // still reaps it, since xvfbPid stays positive.
    if (got <= 0) return false;
    std::string display(number, static_cast<size_t>(got));
    while (!display.empty() && display.back() == '\n') display.pop_back();
    // DISPLAY is set only once the server accepts a connection; on timeout it is left as it was
    // and the caller falls back to offscreen.
    if (!Accepts(display)) return false;
    // The environment is changed before QApplication is created, because the platform plugin reads
    // DISPLAY and QT_QPA_PLATFORM when the application is constructed.
    setenv("DISPLAY", (":" + display).c_str(), 1);
    // Should the server go away before the application connects, the pictures are
    // taken offscreen rather than not at all.
    setenv("QT_QPA_PLATFORM", "xcb;offscreen", 1);
    return true;
}

// Sends SIGTERM and waits for the child, so the server is reaped before main returns; does nothing
// when no child was forked.
void StopXvfb() {
    if (xvfbPid <= 0) return;
    kill(xvfbPid, SIGTERM);
    waitpid(xvfbPid, nullptr, 0);
}

// Fills the install at root with what the pictures show: two domains, five mailboxes, two groups,
// a watch on dave, delivered and queued mail, send events, two remote boxes with an office-hours
// schedule, and a scripted dial line.
void Seed(const std::filesystem::path& root) {
    orvex::TvkMailServer store(root);
    orvex::DirectoryAdmin admin(store);
    for (const char* d : {"office.example", "branch.office.example"}) admin.SaveDomain(d, "");
    for (const char* box : {"ann", "bob", "carol", "dave", "erin"}) {
        orvex::MailBoxRecord r;
        r.localBox = box;
        r.domain = "office.example";
        r.password = "secret";
        admin.SaveMailBox(r);
    }
    // The team group gets three members below, while the sales group stays empty.
    admin.SaveGroup("team@office.example", "");
    admin.SaveGroup("sales@office.example", "");
    for (const char* m : {"ann@office.example", "bob@office.example", "carol@office.example"})
        admin.AddGroupMember("team@office.example", m);
    admin.AddWatch("dave@office.example");
    // Mail and events as the services leave them; one subject as an older version stored
    // it, still in encoded words.
    const char* subjects[] = {"第四季度销售数据", "周五一起吃午饭？", "Re: 二楼打印机卡纸", "Invoice 2026-114",
                              "=?UTF-8?B?5YGH5pyf5YC854+t6KGo?=", "周一例会纪要"};
    // minute counts 0 to 5, so the six messages carry the times 09:10 to 09:15, one minute apart.
    int minute = 0;
    for (const char* subject : subjects) {
        std::string date = "2026-12-11 09:" + std::to_string(10 + minute++) + ":00";
        // A minimal message made of a subject header, a blank line (CRLF CRLF) and a body; its
        // byte length is passed as the stored size.
        std::string text = std::string("Subject: ") + subject + "\r\n\r\nHello.\r\n";
        store.StoreLocalMsg(text, subject, 0, static_cast<std::int64_t>(text.size()), date, "bob@office.example",
                            "ann@office.example");
    }
    // Three outgoing messages are queued with an outside address, for the queue picture.
    for (const char* subject : {"报价单（第二版）", "Meeting on Tuesday", "合同草稿"}) {
        std::string text = std::string("Subject: ") + subject + "\r\n\r\nHello.\r\n";
        store.QueueOutMsg(text, subject, static_cast<std::int64_t>(text.size()), "2026-12-11 10:02:00",
                          "orders@supplier.example", "ann@office.example", "");
    }
    // Two sends succeed and two fail, one with a permanent 550 SMTP reply and one with a
    // connection timeout, so the events page shows both outcomes.
    store.WriteEvent("ann@office.example", "orders@supplier.example", orvex::kEventSend, true, "250 Ok", "订单 88");
    store.WriteEvent("ann@office.example", "info@far.example", orvex::kEventSend, false,
                     "550 5.1.1 mailbox unavailable", "关于发货的问题");
    store.WriteEvent("ann@office.example", "orders@supplier.example", orvex::kEventSend, false,
                     "connect to mx.supplier.example: Connection timed out", "报价单（第二版）");
    store.WriteEvent("bob@office.example", "ann@office.example", orvex::kEventSend, true, "250 Ok", "周五一起吃午饭？");
    orvex::InetBoxAdmin inet(store);
    for (const char* isp : {"Office ISP", "Backup ISP"}) {
        orvex::InetBoxRecord box;
        box.caption = isp;
        box.inetMail = "office@isp.example";
        box.pop3Server = "pop.isp.example";
        box.user = "office";
        box.password = "secret";
        box.localBox = "team@office.example";
        box.remain = true;
        inet.Save(box);
    }
    // Days 1 to 7 and hours 0 to 23 set all 168 slots: a slot is available on days 1 to 5 for
    // hours 8 through 17, and unavailable otherwise.
    for (int day = 1; day <= 7; ++day)
        for (int hour = 0; hour < 24; ++hour) inet.SetAvailable(day, hour, day <= 5 && hour >= 8 && hour < 18);
    store.SetPara("DialName", "Office");
    store.SetPara("DialUser", "office");
    // The Connection page dials a scripted line.
    auto script = root / "dial.script";
    std::ofstream(script) << "entry Office 10.64.0.2\nentry Branch\n";
    std::ofstream(root / "System.snm") << "[Dial]\nScript=" << script.string() << "\n";
}

}  // namespace

// A single test slot, so qExec runs pages once and covers every language in that one run.
class PagesScreenshotTest : public QObject {
    Q_OBJECT
private slots:
    void pages();

private:
    void ShootPages(TfrmMain& main, const QDir& shots, const QString& suffix);
};

// The store is seeded before the main window opens, so the window opens on the populated install.
void PagesScreenshotTest::pages() {
    ConsoleFixture fixture;
    Seed(fixture.Root());
    // The window is opened hidden, then shown and waited on until exposed, so the first grab finds
    // a mapped window.
    TfrmMain& main = fixture.OpenMain(/*show=*/false);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    // Uses ORVEX_SCREENSHOT_DIR, or a relative screenshots directory when the variable is unset;
    // mkpath(".") creates the directory and any parents.
    QDir shots(qEnvironmentVariable("ORVEX_SCREENSHOT_DIR", QStringLiteral("screenshots")));
    QVERIFY(shots.mkpath(QStringLiteral(".")));
    const struct {
        Language language;
        const char* suffix;
    } languages[] = {{Language::English, ""}, {Language::SimplifiedChinese, "-ChinaCn"},
                     {Language::TraditionalChinese, "-ChinaTw"}};
    for (const auto& l : languages) {
        main.SetLanguage(l.language);
        ShootPages(main, shots, QString::fromLatin1(l.suffix));
        // A failed check inside ShootPages returns only from that call, so the loop checks for a
        // failure itself and stops before shooting the next language.
        if (QTest::currentTestFailed()) return;
    }
}

void PagesScreenshotTest::ShootPages(TfrmMain& main, const QDir& shots, const QString& suffix) {
    // QVERIFY2 and QVERIFY here return only from the lambda: a blank or unsaved picture marks the
    // test failed, while ShootPages goes on to the next page.
    auto shoot = [&](const QString& name, QWidget* window) {
        QTest::qWait(300);  // let the window paint
        // The picture is grabbed from the screen by window id rather than rendered from the
        // widget, so it is what the display server shows.
        QImage image = window->screen()->grabWindow(window->winId()).toImage();
        // Blank check: every fourth pixel in each direction is sampled, which gives 342 x 192
        // samples for a 1366 x 768 grab; more than 8 distinct colours counts as painted.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
        QVERIFY2(colours.size() > 8, qPrintable(name + QStringLiteral(" is blank")));
        // "mailbox" with the suffix "-ChinaCn" is saved as console-mailbox-ChinaCn.png.
        QVERIFY(image.save(shots.filePath(QStringLiteral("console-%1%2.png").arg(name, suffix))));
    };

    Navigate(main, 0);
    shoot(QStringLiteral("domain"), &main);
    ConsolePage* mailboxes = Navigate(main, 3);
    // The row is selected before the grab, so the picture shows a selected item.
    SelectItem(Child<QTableWidget>(mailboxes, "levItem"), QStringLiteral("bob@office.example"));
    shoot(QStringLiteral("mailbox"), &main);
    // The script is built before the action is triggered: the dialog runs modally inside
    // trigger(), and the script's timer answers it from within that nested event loop.
    ModalScript dialog{{ModalScript::On<TfrmUserDetail>([&](TfrmUserDetail* d) {
        Child<QLineEdit>(d, "edtName")->setText(QStringLiteral("Bob Lee"));
        Child<QLineEdit>(d, "edtDepart")->setText(QStringLiteral("Accounts"));
        // The dialog is shot while still open, after its fields are filled, and is then closed by
        // pressing Cancel on the next pass of the event loop.
        shoot(QStringLiteral("mailbox-dialog"), d);
        ModalScript::Press(Child<QPushButton>(d, "btnCancel"));
    })}};
    Child<QAction>(mailboxes, "actModify")->trigger();
    // Done() holds only if the dialog was met and answered by the step, not closed as a leftover
    // window.
    QVERIFY(dialog.Done());
    ConsolePage* groups = Navigate(main, 6);
    SelectItem(Child<QTableWidget>(groups, "levItem"), QStringLiteral("team@office.example"));
    shoot(QStringLiteral("group"), &main);
    ConsolePage* backup = Navigate(main, 5);
    SelectItem(Child<QTableWidget>(backup, "levCanUse"), QStringLiteral("erin@office.example"));
    shoot(QStringLiteral("backup"), &main);
    auto* mail = static_cast<TfraMail*>(Navigate(main, 7));
    auto* mailboxChoice = Child<QComboBox>(mail, "cboAll");
    // setCurrentText alone does not emit textActivated, which Qt sends only on a user's choice, so
    // the signal is emitted by hand to make the page follow the selection.
    mailboxChoice->setCurrentText(QStringLiteral("bob@office.example"));
    emit mailboxChoice->textActivated(mailboxChoice->currentText());
    GoToRow(Child<QTableView>(mail, "dbgMain"), 1);
    shoot(QStringLiteral("emails"), &main);
    auto* queueChoice = Child<QComboBox>(mail, "cboWatch");
    // The last entry of cboWatch is chosen for the queue picture, and again its activation signal
    // is emitted by hand.
    queueChoice->setCurrentIndex(queueChoice->count() - 1);
    emit queueChoice->textActivated(queueChoice->currentText());
    GoToRow(Child<QTableView>(mail, "dbgMain"), 0);
    shoot(QStringLiteral("queue"), &main);
    ConsolePage* events = Navigate(main, 10);
    GoToRow(Child<QTableView>(events, "dbgMain"), 0);
    shoot(QStringLiteral("events"), &main);

    ConsolePage* setup = Navigate(main, 8);
    shoot(QStringLiteral("setup"), &main);
    auto* setupTabs = Child<QTabWidget>(setup, "pgcMain");
    // After the tsSystem shot, tab 0 is restored, so the next language's pass shoots the setup
    // page on its first tab again.
    setupTabs->setCurrentWidget(Child<QWidget>(setup, "tsSystem"));
    shoot(QStringLiteral("setup-system"), &main);
    setupTabs->setCurrentIndex(0);
    ConsolePage* inet = Navigate(main, 4);
    SelectItem(Child<QTableWidget>(inet, "levItem"), QStringLiteral("Office ISP"));
    shoot(QStringLiteral("inetbox"), &main);
    // Built before the trigger for the same reason as the mailbox dialog script.
    ModalScript inetDialog{{ModalScript::On<TfrmInetBoxSetting>([&](TfrmInetBoxSetting* d) {
        shoot(QStringLiteral("inetbox-dialog"), d);
        ModalScript::Press(Child<QPushButton>(d, "btnCancel"));
    })}};
    Child<QAction>(inet, "actModify")->trigger();
    QVERIFY(inetDialog.Done());
    ConsolePage* connection = Navigate(main, 1);
    // memInfo is cleared first, so the check below sees only this connect's output.
    Child<QPlainTextEdit>(connection, "memInfo")->clear();
    Child<QPushButton>(connection, "btnConnect")->click();
    // QTRY_VERIFY keeps processing events and retries, by default for up to 5 s, until the output
    // starts with "Connected".
    QTRY_VERIFY(Child<QPlainTextEdit>(connection, "memInfo")->toPlainText().startsWith(QStringLiteral("Connected")));
    shoot(QStringLiteral("connect"), &main);
    // Hangs up after the shot, so the next language's pass starts its connect with the line down.
    Child<QPushButton>(connection, "btnHangUp")->click();
}

// Xvfb is started before QApplication exists; the application lives in an inner block, so it is
// destroyed, and its X connection closed, before the server is stopped.
int main(int argc, char** argv) {
    bool onX = StartXvfb();
    int result;
    {
        QApplication app(argc, argv);
        // The platform is not xcb when no Xvfb was started or when the offscreen fallback named in
        // QT_QPA_PLATFORM was taken.
        if (!onX || QGuiApplication::platformName() != QLatin1String("xcb"))
            qWarning("no X server: the pages are shot offscreen");
        PagesScreenshotTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    StopXvfb();
    return result;
}

#include "pages_screenshot_test.moc"
