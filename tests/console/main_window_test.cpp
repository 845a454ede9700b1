// The main window driven through its widgets: login, navigation, window position,
// status panels and About.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QTextBrowser>

#include "console/help/help_window.h"
#include "console/mainwindow/about_box.h"
#include "store/cipher.h"
#include "store/mail_server.h"
#include "tests/console/console_fixture.h"

using namespace orvex::console;
using orvex::console::test::ConsoleFixture;
using orvex::console::test::ModalDriver;

namespace {
// The console comes up in English.
const QString kWrong = QStringLiteral("The user name or the password is wrong!");
// Shown after repeated wrong logins, when the login fails for good.
const QString kTooMany = QStringLiteral("Too many login attempts!");
}  // namespace

// Each test builds its own ConsoleFixture, so no state passes between them.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void loginCheck_data();
    void loginCheck();
    void navigationTree();
    void navigationClosesConnection();
    void windowPositionRoundTrip();
    void statusPanels();
    void helpTopicsAndLinks();
    void compactionFailureReported();
};

void MainWindowTest::loginCheck_data() {
    QTest::addColumn<QString>("adminCheck");  // "<none>": no such parameter
    QTest::addColumn<QStringList>("typed");   // user, password, user, password, ...
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QStringList>("messages");
    const QStringList right = {QStringLiteral("admin"), QStringLiteral("S3cret")};
    // Only an exact "Y" prompts for a login. Lower-case y, N, an empty value and a missing
    // parameter all pass with no dialog.
    QTest::newRow("lower-case y: no login") << "y" << QStringList() << true << QStringList();
    QTest::newRow("N: no login") << "N" << QStringList() << true << QStringList();
    QTest::newRow("empty: no login") << "" << QStringList() << true << QStringList();
    QTest::newRow("no parameter: no login") << "<none>" << QStringList() << true << QStringList();
    QTest::newRow("right at once") << "Y" << right << true << QStringList();
    // Blanks around the name and the password are trimmed before the comparison.
    QTest::newRow("blanks trimmed") << "Y" << QStringList{"  admin ", " S3cret  "} << true << QStringList();
    QTest::newRow("wrong, then right")
        << "Y" << QStringList{"admin", "wrong", "admin", "S3cret"} << true << QStringList{kWrong};
    // One pair of credentials gives three wrong messages and then kTooMany, and LoginCheck returns
    // false. Letter case counts in the name.
    QTest::newRow("name in other letter case, then too many")
        << "Y" << QStringList{"Admin", "S3cret"} << false << QStringList{kWrong, kWrong, kWrong, kTooMany};
    QTest::newRow("password in other letter case, then too many")
        << "Y" << QStringList{"admin", "s3cret"} << false << QStringList{kWrong, kWrong, kWrong, kTooMany};
    // No credentials typed: the dialog is closed without logging in and the check fails with no
    // message.
    QTest::newRow("dialog closed") << "Y" << QStringList() << false << QStringList();
}

void MainWindowTest::loginCheck() {
    QFETCH(QString, adminCheck);
    QFETCH(QStringList, typed);
    QFETCH(bool, passed);
    QFETCH(QStringList, messages);

    ConsoleFixture fixture;
    {
        orvex::TvkMailServer store(fixture.Root());
        store.SetPara("Administrator", "admin");
        // The password is stored encrypted with kSettingsKey; the typed S3cret has to match it.
        store.SetPara("Pass", orvex::EncryptText("S3cret", orvex::kSettingsKey));
        if (adminCheck == QLatin1String("<none>"))
            store.Db().Prepare("DELETE FROM aPara WHERE tPara = 'AdminCheck'").Run();
        else
            store.SetPara("AdminCheck", adminCheck.toStdString());
    }
    QList<ModalDriver::Credentials> logins;
    // Values are taken in pairs; a trailing unpaired value is dropped by the i + 1 bound.
    for (int i = 0; i + 1 < typed.size(); i += 2) logins.append({typed[i], typed[i + 1]});
    // The driver exists before the window opens, so it is in place for the login dialog and the
    // message boxes.
    ModalDriver driver(logins);
    TfrmMain& main = fixture.OpenMain();
    QCOMPARE(main.LoginCheck(), passed);
    QCOMPARE(driver.messages, messages);
    // When AdminCheck is anything but "Y", the login button must never be pressed.
    if (adminCheck != QLatin1String("Y")) QCOMPARE(driver.loginPresses, 0);
    // After a successful check the Domain page, index 0, is at the front.
    if (passed) QCOMPARE(main.FrontPage(), main.Page(0));
}

void MainWindowTest::navigationTree() {
    ConsoleFixture fixture;
    TfrmMain& main = fixture.OpenMain();
    struct Node {
        const char* caption;
        int page;
        int depth;
    };
    // The nodes in pre-order. A page of -1 marks a group node without a page; no node leads to
    // page 2 or page 9.
    const Node expected[] = {{"General", -1, 0},     {"Domain", 0, 1},           {"Connection", 1, 1},
                             {"Email Box", -1, 0},   {"Local Mailbox", 3, 1},    {"External Mailbox", 4, 1},
                             {"Backup Mailbox", 5, 1}, {"Mail Group", 6, 1},     {"Emails", 7, 0},
                             {"Setup", 8, 0},        {"Event", 10, 0}};
    QTreeWidget* tree = main.Tree();
    int index = 0;
    // QTreeWidgetItemIterator walks parents before their children, which is the order of expected.
    for (QTreeWidgetItemIterator it(tree); *it; ++it, ++index) {
        QVERIFY(index < 11);
        QCOMPARE((*it)->text(0), QString::fromLatin1(expected[index].caption));
        // Each node keeps its page index in Qt::UserRole.
        QCOMPARE((*it)->data(0, Qt::UserRole).toInt(), expected[index].page);
        QCOMPARE((*it)->parent() ? 1 : 0, expected[index].depth);
        // Every node that has children is expanded.
        QVERIFY(!(*it)->childCount() || (*it)->isExpanded());
        // Each page's object name is "fm" followed by its index, such as fm8 for Setup.
        if (expected[index].page >= 0) QCOMPARE(main.Page(expected[index].page)->objectName(),
                                                QStringLiteral("fm%1").arg(expected[index].page));
    }
    QCOMPARE(index, 11);
    QCOMPARE(main.FrontPage(), main.Page(0));

    // A click on a page node brings its page to the front; a group node leaves it there.
    auto click = [tree](int row, QTreeWidgetItem* parent = nullptr) {
        QTreeWidgetItem* item = parent ? parent->child(row) : tree->topLevelItem(row);
        QRect rect = tree->visualItemRect(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
    };
    // Top-level rows: 0 General, 1 Email Box, 2 Emails, 3 Setup, 4 Event.
    click(3);  // Setup
    QCOMPARE(main.FrontPage(), main.Page(8));
    click(1);  // Email Box
    QCOMPARE(main.FrontPage(), main.Page(8));
    // Child 2 of Email Box is Backup Mailbox, page 5.
    click(2, tree->topLevelItem(1));  // Backup Mailbox
    QCOMPARE(main.FrontPage(), main.Page(5));
    click(0);  // General
    QCOMPARE(main.FrontPage(), main.Page(5));
    QVERIFY(main.FrontPage()->isVisible());
}

void MainWindowTest::navigationClosesConnection() {
    ConsoleFixture fixture;
    TfrmMain& main = fixture.OpenMain();
    QTreeWidget* tree = main.Tree();
    // A group node, a top-level page and a child page: each kind of click must close the store's
    // connection.
    for (QTreeWidgetItem* item : {tree->topLevelItem(0), tree->topLevelItem(3), tree->topLevelItem(0)->child(1)}) {
        // Reading a parameter opens the connection again before each click.
        main.maMain().GetPara("SmtpPort");
        QVERIFY(main.maMain().Connected());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
        QVERIFY2(!main.maMain().Connected(), qPrintable(item->text(0)));
    }
}

void MainWindowTest::windowPositionRoundTrip() {
    ConsoleFixture fixture;
    {
        TfrmMain& main = fixture.OpenMain();
        // The size and the place are set before closing, so the close stores them.
        main.resize(760, 540);
        main.move(3, 4);
        // processEvents lets the resize and move take effect before the window closes.
        QCoreApplication::processEvents();
        fixture.CloseMain();
    }
    QSettings settings(QStringLiteral("Velkaro"), QStringLiteral("Orvex Manager"));
    QCOMPARE(settings.value(QStringLiteral("Position/Width")).toInt(), 760);
    QCOMPARE(settings.value(QStringLiteral("Position/Height")).toInt(), 540);
    // A normal window stores State 0. After maximizing, the stored value is 2, as the checks below
    // show.
    QCOMPARE(settings.value(QStringLiteral("Position/State")).toInt(), 0);
    {
        // Stored size comes back; the window is centred again, not at the stored place.
        TfrmMain& main = fixture.OpenMain();
        QCOMPARE(main.size(), QSize(760, 540));
        // Only the size is restored: the window opens centred, not at (3, 4).
        QVERIFY(main.pos() != QPoint(3, 4));
        main.showMaximized();
        QCoreApplication::processEvents();
        QVERIFY(main.isMaximized());
        fixture.CloseMain();
    }
    // sync rereads what the closed window wrote through its own QSettings.
    settings.sync();
    QCOMPARE(settings.value(QStringLiteral("Position/State")).toInt(), 2);
    // A maximized window still stores its normal width, 760.
    QCOMPARE(settings.value(QStringLiteral("Position/Width")).toInt(), 760);
    {
        TfrmMain& main = fixture.OpenMain();
        QVERIFY(main.isMaximized());
        // Opened maximized, the window keeps the stored size as its normal geometry.
        QCOMPARE(main.normalGeometry().size(), QSize(760, 540));
        fixture.CloseMain();
    }
    // A value that is not a number stops the restore there, silently.
    settings.setValue(QStringLiteral("Position/Height"), QStringLiteral("tall"));
    settings.sync();
    TfrmMain& main = fixture.OpenMain(false);
    // The width is restored before the unreadable height stops the restore. State is never
    // reached, so the window is not maximized.
    QCOMPARE(main.width(), 760);
    QVERIFY(!(main.windowState() & Qt::WindowMaximized));
}

void MainWindowTest::statusPanels() {
    ConsoleFixture fixture;
    TfrmMain& main = fixture.OpenMain();
    // QTRY_VERIFY waits, since panel 3 fills some time after the window opens.
    QTRY_VERIFY(!main.StatusText(3).isEmpty());
    QVERIFY(!main.StatusText(4).isEmpty());
    // The offscreen platform cannot tell the lock keys: both panels stay empty.
    QCOMPARE(main.StatusText(1), QString());
    QCOMPARE(main.StatusText(2), QString());
    QCOMPARE(main.StatusText(5), QString());

    // About: the version line, the address underlined while the mouse is over it.
    auto* about = main.AboutBox();
    ModalDriver driver;
    // The 50 ms timer runs while About is shown modally. The underline states go into properties
    // because a QVERIFY inside the lambda would return only from the lambda; accept then closes
    // the box.
    QTimer::singleShot(50, about, [about] {
        QLabel* url = about->UrlLabel();
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(url, &enter);
        about->setProperty("underlinedOnEnter", url->font().underline());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(url, &leave);
        about->setProperty("underlinedOnLeave", url->font().underline());
        about->accept();
    });
    // trigger returns after the timer has closed the box, so the checks below read what it
    // recorded.
    main.findChild<QAction*>(QStringLiteral("actAbout"))->trigger();
    QCOMPARE(about->windowTitle(), QStringLiteral("About Orvex"));
    QCOMPARE(about->findChild<QLabel*>(QStringLiteral("lblVersion"))->text(), QStringLiteral("Version: 4.703"));
    QVERIFY(about->property("underlinedOnEnter").toBool());
    QVERIFY(!about->property("underlinedOnLeave").toBool());
}

void MainWindowTest::helpTopicsAndLinks() {
    ConsoleFixture fixture;
    TfrmMain& main = fixture.OpenMain();
    // A topic file that does not exist opens no help window.
    main.hlpMain().ShowHelpTopic(QStringLiteral("NoSuchTopic.htm"));
    QVERIFY(!main.hlpMain().Window());  // a missing topic does nothing

    main.findChild<QAction*>(QStringLiteral("actHelp"))->trigger();
    TfrmHelp* help = main.hlpMain().Window();
    QVERIFY(help && help->isVisible());
    QTextBrowser* browser = help->Browser();
    // The Help action opens on Welcome.htm.
    QCOMPARE(browser->source().fileName(), QStringLiteral("Welcome.htm"));
    QCOMPARE(browser->documentTitle(), QStringLiteral("Orvex Manager"));
    // Topics link to each other; back and forward walk the history.
    browser->setSource(QUrl(QStringLiteral("tLocalBox.htm")));
    QCOMPARE(browser->documentTitle(), QStringLiteral("Local Mailbox"));
    browser->setSource(QUrl(QStringLiteral("tDomain.htm")));
    // Back returns to tLocalBox.htm and Forward goes on to tDomain.htm again.
    QTest::mouseClick(help->findChild<QPushButton*>(QStringLiteral("btnBack")), Qt::LeftButton);
    QCOMPARE(browser->source().fileName(), QStringLiteral("tLocalBox.htm"));
    QTest::mouseClick(help->findChild<QPushButton*>(QStringLiteral("btnForward")), Qt::LeftButton);
    QCOMPARE(browser->source().fileName(), QStringLiteral("tDomain.htm"));

    // F1 in a window that has a topic opens it.
    QWidget dialog(&main, Qt::Dialog);
    auto* field = new QLineEdit(&dialog);
    // AttachF1 links the dialog to its own topic.
    main.hlpMain().AttachF1(&dialog, QStringLiteral("tInetBoxSetting.htm"));
    dialog.show();
    // The dialog is made active and focus is waited for, so the F1 key reaches the field.
    QApplication::setActiveWindow(&dialog);
    field->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), field);
    QTest::keyClick(field, Qt::Key_F1);
    // The topic opens in the same browser that is already showing.
    QCOMPARE(browser->source().fileName(), QStringLiteral("tInetBoxSetting.htm"));
}

void MainWindowTest::compactionFailureReported() {
    ConsoleFixture fixture;
    TfrmMain& main = fixture.OpenMain();
    // Another program holds a write transaction: VACUUM cannot run.
    orvex::TvkMailServer other(fixture.Root());
    // BEGIN IMMEDIATE takes the write lock and keeps it until the ROLLBACK below.
    other.Db().ExecScript("BEGIN IMMEDIATE; INSERT INTO aDomain (tDomain) VALUES ('held.example');");
    {
        ModalDriver driver;
        main.CompressData();
        // One message, naming the lock, and the status panel reads Compress Failed.
        QCOMPARE(driver.messages.size(), 1);
        QVERIFY2(driver.messages[0].contains(QStringLiteral("locked")), qPrintable(driver.messages[0]));
        QCOMPARE(main.StatusText(0), QStringLiteral("Compress Failed"));
    }
    // After the ROLLBACK the lock is released, and compaction succeeds with no message.
    other.Db().ExecScript("ROLLBACK");
    ModalDriver driver;
    main.CompressData();
    QCOMPARE(driver.messages, QStringList());
    QCOMPARE(main.StatusText(0), QStringLiteral("Compress Finished"));
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
