// The Emails and Event pages and the File menu's settings commands, on an install
// directory whose mail the real orvex-smtpd stored and queued: view switching and the
// header, what the view keeps, delete and delete all (rows and files), export, opening a
// message in the mail reader, the event tabs and their export text, settings export and
// import.
#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "console/pages/events/event_page.h"
#include "console/pages/grid/data_grid.h"
#include "console/pages/mail/mail_page.h"
#include "console/settings_transfer/settings_transfer.h"
#include "store/directory_admin.h"
#include "tests/console/console_fixture.h"
#include "tests/console/modal_script.h"
#include "tests/console/page_driver.h"
#include "tests/support/temp_install.h"

using namespace orvex::console;
using namespace orvex::console::test;
using orvex::TvkMailServer;

namespace {

// Sends three messages to ann, two to bob and, logged in as ann, one to an outside
// address (queued), subjects naming each.
const char* kClient = R"(
import smtplib
port = int(sys.argv[1])
wait_for_port(port)
with smtplib.SMTP("127.0.0.1", port, timeout=20) as smtp:
    smtp.ehlo("client.example")
    smtp.login("ann@office.example", "ann-pw")
    for to, subject in (("ann@office.example", "ann-1"), ("ann@office.example", "ann-2"),
                        ("bob@office.example", "bob-1"), ("ann@office.example", "ann-3"),
                        ("bob@office.example", "bob-2"), ("far@elsewhere.example", "far-1")):
        smtp.sendmail("ann@office.example", [to], "From: ann@office.example\r\nTo: %s\r\nSubject: %s\r\n\r\nHello %s.\r\n" % (to, subject, subject))
)";

// Column 5 of the Emails grid is the message identifier, column 3 the subject.
QString Cell(QTableView* grid, int row, int column) { return grid->model()->index(row, column).data().toString(); }

// Reads through the model, so the list follows the grid's current view, filter and sort order
// included; an empty view gives an empty list.
QStringList Column(QTableView* grid, int column) {
    QStringList out;
    for (int row = 0; row < grid->model()->rowCount(); ++row) out << Cell(grid, row, column);
    return out;
}

// Opens a store of its own on the install directory for each query, so the count shows what is on
// disk now, whatever the page holds. The store is closed when the function returns.
std::int64_t Count(const std::filesystem::path& root, std::string_view sql) {
    TvkMailServer store(root);
    return orvex::test::QueryInt(store, sql);
}

// setCurrentText alone does not emit textActivated, since Qt sends that signal only for a user's
// choice. The explicit emit makes the page react as it would to a pick from the list.
void Choose(QComboBox* box, const QString& text) {
    box->setCurrentText(text);
    emit box->textActivated(text);
}

// Types the file's path into the dialog's name field and accepts it.
void ChooseInDialog(QFileDialog* dialog, const QString& file) {
    // Relies on the widget-based file dialog, whose name field is a child named fileNameEdit.
    Child<QLineEdit>(dialog, "fileNameEdit")->setText(file);
    // Accept is queued with a zero timer, so it runs from the event loop after this handler has
    // returned, and the dialog then closes with the typed name.
    QTimer::singleShot(0, dialog, &QDialog::accept);
}

}  // namespace

// QtTest runs the private slots in declaration order, and all of them share one fixture. Each test
// sees what the earlier ones left behind: bob-1 deleted, ann's mail deleted, settings imported,
// and so on.
class MailEventPagesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void viewSwitchingAndHeader();
    void viewKeptWhenThePageIsLeft();
    void deleteAndDeleteAll();
    void exportAndOpen();
    void eventTabsAndExport();
    void settingsExportAndImport();
    void queueRowsSayWhyTheyWait();
    void queueEntryAfterLanguageSwitch();
    void openWithoutMailReader();
    // Removes the file-scheme handler installed in initTestCase, so QDesktopServices stops calling
    // into this object once the tests end.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

public slots:
    // Target of the file-scheme URL handler. It records each URL instead of launching a program.
    // It sits under public slots because setUrlHandler looks the method up by name through the
    // meta-object.
    void OpenUrl(const QUrl& url) { opened << url; }

private:
    // Index 7 is the Emails node of the navigation tree. The cast assumes the page at that index
    // is a TfraMail.
    TfraMail* MailPage() { return static_cast<TfraMail*>(Navigate(fixture_->Main(), 7)); }
    // dbgMain is the Emails grid and the first Event tab's grid; the other Event tabs use dbgMain1
    // to dbgMain3.
    QTableView* Grid(QWidget* page, const char* name = "dbgMain") { return Child<QTableView>(page, name); }

    // Created once in initTestCase, so the mail stored there serves every test function.
    std::unique_ptr<ConsoleFixture> fixture_;
    // URLs handed to OpenUrl, in the order they arrived.
    QList<QUrl> opened;
};

void MailEventPagesTest::initTestCase() {
    // python3 runs kClient as the SMTP client; without it the whole class fails at this point.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QVERIFY2(!python.isEmpty(), "python3 is needed as the mail client");
    fixture_ = std::make_unique<ConsoleFixture>();
    // The free port is written as SmtpPort, so the service listens there and the client gets the
    // same number as argv[1].
    const int port = FreePort();
    {
        // The store lives in its own block, so its connection is closed before the service starts.
        TvkMailServer store(fixture_->Root());
        store.SetPara("SmtpPort", std::to_string(port));
        orvex::DirectoryAdmin admin(store);
        admin.SaveDomain("office.example", "");
        for (const char* box : {"ann", "bob"}) {
            orvex::MailBoxRecord record;
            record.localBox = box;
            record.domain = "office.example";
            // The password is the box name plus "-pw", which gives the "ann-pw" that kClient logs
            // in with.
            record.password = std::string(box) + "-pw";
            admin.SaveMailBox(record);
        }
    }
    {
        // The service stops before its first-try timer could send the queued message.
        Daemon smtpd("orvex-smtpd", fixture_->Root());
        // kPythonWaitForPort is placed before kClient so that wait_for_port is defined when the
        // client script calls it.
        QProcess client;
        client.start(python, {QStringLiteral("-c"), QString::fromLatin1(kPythonWaitForPort) + QString::fromLatin1(kClient), QString::number(port)});
        // A 60-second bound on the client. On a nonzero exit the client's stderr becomes the
        // failure text.
        QVERIFY(client.waitForFinished(60000));
        QVERIFY2(client.exitCode() == 0, client.readAllStandardError().constData());
    }
    // The Daemon was destroyed at the end of the block above. Five stored messages means ann-1 to
    // ann-3 plus bob-1 and bob-2; the one queued row is far-1.
    QCOMPARE(Count(fixture_->Root(), "SELECT COUNT(*) FROM aLocalMsg"), 5);
    QCOMPARE(Count(fixture_->Root(), "SELECT COUNT(*) FROM aOutMsg"), 1);
    // The console opens only after the service has stopped and both counts have been checked.
    fixture_->OpenMain();
    // From here on, every file URL opened through QDesktopServices goes to OpenUrl.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "OpenUrl");
}

void MailEventPagesTest::viewSwitchingAndHeader() {
    TfraMail* page = MailPage();
    QTableView* grid = Grid(page);
    // The first visit shows the queue, whose only row is far-1.
    QVERIFY(page->View().queue);
    QCOMPARE(Column(grid, 3), QStringList{"far-1"});
    // One entry per mailbox, ann first and then bob.
    QCOMPARE(Child<QComboBox>(page, "cboAll")->count(), 2);
    QCOMPARE(Child<QComboBox>(page, "cboAll")->itemText(0), QStringLiteral("ann@office.example"));
    auto* watch = Child<QComboBox>(page, "cboWatch");
    QCOMPARE(watch->count(), 1);
    QCOMPARE(watch->itemText(0), QStringLiteral("Waiting to Send"));

    Choose(Child<QComboBox>(page, "cboAll"), QStringLiteral("ann@office.example"));
    QCOMPARE(Child<QLabel>(page, "labCaption")->text(), QStringLiteral("Mail: ann@office.example"));
    // Newest first: stored in the order sent, all within a second or two.
    QCOMPARE(Column(grid, 3), (QStringList{"ann-3", "ann-2", "ann-1"}));
    // Column 2 holds ann's address. She is both sender and recipient of these messages.
    QCOMPARE(Cell(grid, 0, 2), QStringLiteral("ann@office.example"));

    // Picking the single watch entry returns to the queue and sets the caption to that entry.
    Choose(watch, QStringLiteral("Waiting to Send"));
    QVERIFY(page->View().queue);
    QCOMPARE(Child<QLabel>(page, "labCaption")->text(), QStringLiteral("Mail: Waiting to Send"));
    QCOMPARE(Column(grid, 3), QStringList{"far-1"});

    // The navigator's filter and search work in the store's query.
    Choose(Child<QComboBox>(page, "cboAll"), QStringLiteral("ann@office.example"));
    auto* navigator = Child<GridNavigator>(page, "navMain");
    // The filter matches "ANN-2" against "ann-2", so its comparison ignores letter case.
    navigator->onFilter(QStringLiteral("ANN-2"));
    QCOMPARE(Column(grid, 3), QStringList{"ann-2"});
    navigator->onFilter({});
    // The rows are ann-3, ann-2, ann-1, so ann-1 is found at row 2. Searching for ann-3 from row 1
    // gives nullopt: row 0 lies before the start and the search does not wrap.
    QCOMPARE(navigator->onSearch(QStringLiteral("ann-1"), 0), std::optional<int>(2));
    QCOMPARE(navigator->onSearch(QStringLiteral("ann-3"), 1), std::nullopt);
    // Last moves to row 2, the final row, and Prior steps back to row 1.
    navigator->Last();
    QCOMPARE(CurrentRow(grid), 2);
    navigator->Prior();
    QCOMPARE(CurrentRow(grid), 1);
}

void MailEventPagesTest::viewKeptWhenThePageIsLeft() {
    TfraMail* page = MailPage();
    Choose(Child<QComboBox>(page, "cboAll"), QStringLiteral("bob@office.example"));
    Child<GridNavigator>(page, "navMain")->onFilter(QStringLiteral("bob-1"));
    // Page 0 is Domain. Leaving for it and coming back must keep the mailbox and the filter.
    Navigate(fixture_->Main(), 0);
    // The page pointer is fetched again after navigation instead of reusing the old one.
    page = MailPage();
    QCOMPARE(page->View().mailbox, std::string("bob@office.example"));
    QCOMPARE(Child<QLabel>(page, "labCaption")->text(), QStringLiteral("Mail: bob@office.example"));
    QCOMPARE(Column(Grid(page), 3), QStringList{"bob-1"});

    // Delete acts on the view's table: bob's stored message, not the queue.
    GoToRow(Grid(page), 0);
    // The identifier in column 5 also names the message file under Data.
    std::string id = Cell(Grid(page), 0, 5).toStdString();
    // The script answers the confirm box with Yes and records the box's text in messages.
    ModalScript yes{{ModalScript::AnswerBox(QMessageBox::Yes)}};
    Child<QPushButton>(page, "btnDelete")->click();
    QVERIFY(yes.Done());
    QCOMPARE(yes.messages, QStringList{"Are you sure to Delete?"});
    QCOMPARE(Count(fixture_->Root(), "SELECT COUNT(*) FROM aLocalMsg WHERE tSubject = 'bob-1'"), 0);
    // Deleting a row also removes the message file.
    QVERIFY(!std::filesystem::exists(fixture_->Root() / "Data" / id));
    QCOMPARE(Count(fixture_->Root(), "SELECT COUNT(*) FROM aOutMsg"), 1);
    // The bob-1 filter is still in force, so the grid is empty once that row is gone.
    QCOMPARE(Grid(page)->model()->rowCount(), 0);
    // Choosing the mailbox again clears the filter: bob-2, the message that is left, shows.
    Choose(Child<QComboBox>(page, "cboAll"), QStringLiteral("bob@office.example"));
    QCOMPARE(Column(Grid(page), 3), QStringList{"bob-2"});
}

void MailEventPagesTest::deleteAndDeleteAll() {
    TfraMail* page = MailPage();
    Choose(Child<QComboBox>(page, "cboAll"), QStringLiteral("ann@office.example"));
    QTableView* grid = Grid(page);
    // Identifiers are taken in grid order. The second one's file is removed before the delete.
    QStringList ids = Column(grid, 5);
    QCOMPARE(ids.size(), 3);
    // A file already gone does not keep its row.
    std::filesystem::remove(fixture_->Root() / "Data" / ids[1].toStdString());

    // Answering No leaves all three rows.
    ModalScript no{{ModalScript::AnswerBox(QMessageBox::No)}};
    Child<QPushButton>(page, "btnDeleteAll")->click();
    QCOMPARE(no.messages, QStringList{"Are you sure to delete all?"});
    QCOMPARE(grid->model()->rowCount(), 3);

    // With Yes, every row of ann's goes, including the one whose file was already missing.
    ModalScript yes{{ModalScript::AnswerBox(QMessageBox::Yes)}};
    Child<QPushButton>(page, "btnDeleteAll")->click();
    QVERIFY(yes.Done());
    QCOMPARE(grid->model()->rowCount(), 0);
    QCOMPARE(Count(fixture_->Root(), "SELECT COUNT(*) FROM aLocalMsg WHERE tRcpt = 'ann@office.example'"), 0);
    for (const QString& id : ids) QVERIFY(!std::filesystem::exists(fixture_->Root() / "Data" / id.toStdString()));
    // Other mailboxes and the queue keep theirs.
    QCOMPARE(Count(fixture_->Root(), "SELECT COUNT(*) FROM aLocalMsg"), 1);
    QCOMPARE(Count(fixture_->Root(), "SELECT COUNT(*) FROM aOutMsg"), 1);

    // Delete All over an empty view asks and deletes nothing.
    ModalScript empty{{ModalScript::AnswerBox(QMessageBox::Yes)}};
    // Even with no rows the question is asked, since the script's single answer is used.
    Child<QPushButton>(page, "btnDeleteAll")->click();
    QVERIFY(empty.Done());
    QCOMPARE(Count(fixture_->Root(), "SELECT COUNT(*) FROM aLocalMsg"), 1);
}

void MailEventPagesTest::exportAndOpen() {
    TfraMail* page = MailPage();
    Choose(Child<QComboBox>(page, "cboWatch"), QStringLiteral("Waiting to Send"));
    QTableView* grid = Grid(page);
    std::string id = Cell(grid, 0, 5).toStdString();
    TvkMailServer store(fixture_->Root());
    // The text loaded straight from the store is the reference for every copy checked below.
    const QByteArray text = QByteArray::fromStdString(store.LoadMsgFile(id));
    QVERIFY(text.contains("Subject: far-1\r\n"));

    QTemporaryDir folder;
    // The export names each file after its identifier with an .eml extension.
    QString file = folder.filePath(QString::fromStdString(id + ".eml"));
    // In round 1 the file is first overwritten with other bytes. The export must replace them, not
    // skip the file or write a second name.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            QFile changed(file);
            QVERIFY(changed.open(QIODevice::WriteOnly));
            changed.write("changed");
        }
        // The two trailing blanks are trimmed from the path, since the file still lands in the
        // folder.
        page->ExportTo(folder.path() + QStringLiteral("  "));
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), text);
    }
    // One file only: the second export wrote no file under another name.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 1);

    ModalScript bad{{ModalScript::AnswerBox(QMessageBox::Ok)}};
    // A path that does not exist gets the "is not a directory!" message.
    page->ExportTo(folder.filePath(QStringLiteral("none")));
    QCOMPARE(bad.messages, QStringList{folder.filePath(QStringLiteral("none")) + " is not a directory!"});

    // A row whose identifier is not a plain file name ends the export; nothing is written
    // outside the folder.
    QVERIFY(store.ExecuteStatement("INSERT INTO aOutMsg (tMsgID, tDate, tSubject) VALUES ('../escaped', "
                                   "'2099-01-01 00:00:00', 'odd')"));
    // Refresh reloads the view, so the row inserted behind the page's back is in the grid.
    page->Refresh();
    ModalScript odd{{ModalScript::AnswerBox(QMessageBox::Ok)}};
    page->ExportTo(folder.path());
    QCOMPARE(odd.messages, QStringList{"bad message identifier '../escaped'"});
    // Nothing was written one level above the folder.
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("../escaped.eml"))));
    // The odd row is removed and the view reloaded, so later tests see only far-1 in the queue.
    QVERIFY(store.ExecuteStatement("DELETE FROM aOutMsg WHERE tMsgID = '../escaped'"));
    page->Refresh();

    // A double-click hands the reader a copy of the message.
    GoToRow(grid, 0);
    // A single click at the centre of row 0's first cell comes before the double-click.
    QPoint at = grid->visualRect(grid->model()->index(0, 0)).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(opened.size(), 1);
    // The reader gets a copy named temp.eml in an orvex-console folder, not the file under Data.
    QVERIFY(opened[0].toLocalFile().endsWith(QStringLiteral("/orvex-console/temp.eml")));
    QFile copy(opened[0].toLocalFile());
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), text);
}

void MailEventPagesTest::eventTabsAndExport() {
    {
        TvkMailServer store(fixture_->Root());
        store.WriteEvent("ann@office.example", "far@elsewhere.example", orvex::kEventSend, true, "sent", "far-1");
        store.WriteEvent("", "", orvex::kEventDial, false, "line busy");
        store.WriteEvent("", "", orvex::kEventDial, true, "connected");
    }
    // Page 10 is the Event page.
    auto* page = static_cast<TfraEvent*>(Navigate(fixture_->Main(), 10));
    QTabWidget* tabs = Child<QTabWidget>(page, "pgEvent");
    // Tab i shows its events in the grid grids[i].
    const char* grids[] = {"dbgMain", "dbgMain1", "dbgMain2", "dbgMain3"};
    // The tabs are visited out of order so that each step changes the current tab. The tab index
    // equals the category stored in tCata.
    for (int tab : {3, 0, 2, 1}) {
        tabs->setCurrentIndex(tab);
        QCOMPARE(page->Category(), tab);
        QCOMPARE(Grid(page, grids[tab])->model()->rowCount(),
                 int(Count(fixture_->Root(), "SELECT COUNT(*) FROM aEvent WHERE tCata = " + std::to_string(tab))));
    }

    QTemporaryDir folder;
    // Tab 2 holds the dial events, the ones with category 2.
    tabs->setCurrentIndex(2);
    QString dial = folder.filePath(QStringLiteral("dial.txt"));
    ModalScript exported{{ModalScript::AnswerBox(QMessageBox::Ok)}};
    page->ExportTo(dial);
    QCOMPARE(exported.messages, QStringList{"Exported successfully."});
    QFile dialFile(dial);
    QVERIFY(dialFile.open(QIODevice::ReadOnly));
    // Splitting on LF leaves a CR at the end of each line and an empty last element, hence the +1
    // below.
    QList<QByteArray> lines = dialFile.readAll().split('\n');
    // One line per dial event (the service may have written some too), each CR LF ended.
    QCOMPARE(lines.size(), int(Count(fixture_->Root(), "SELECT COUNT(*) FROM aEvent WHERE tCata = 2")) + 1);
    QVERIFY(lines.last().isEmpty());
    // Newest first: "connected" was written after "line busy". Exactly one four-blank separator
    // means two fields per dial line.
    QVERIFY(lines[0].endsWith("    connected\r"));
    QVERIFY(lines[1].endsWith("    line busy\r"));
    QCOMPARE(lines[0].count("    "), 1);

    // Tab 0 holds the send events, the far-1 "sent" row among them.
    tabs->setCurrentIndex(0);
    QString sent = folder.filePath(QStringLiteral("sent.txt"));
    ModalScript again{{ModalScript::AnswerBox(QMessageBox::Ok)}};
    page->ExportTo(sent);
    QFile sentFile(sent);
    QVERIFY(sentFile.open(QIODevice::ReadOnly));
    QByteArray first = sentFile.readAll().split('\n').first();
    QVERIFY2(first.endsWith("    True    far@elsewhere.example    ann@office.example    far-1    sent\r"), first);

    // Events written while the page is open show after Refresh.
    int before = Grid(page)->model()->rowCount();
    // The event goes straight to the store; the grid keeps its row count until btnRefresh is
    // clicked.
    TvkMailServer(fixture_->Root()).WriteEvent("", "x@far.example", orvex::kEventSend, false, "refused");
    QCOMPARE(Grid(page)->model()->rowCount(), before);
    Child<QPushButton>(page, "btnRefresh")->click();
    QCOMPARE(Grid(page)->model()->rowCount(), before + 1);
    // The refused event is newest and so on row 0; column 5 holds its text.
    QCOMPARE(Cell(Grid(page), 0, 5), QStringLiteral("refused"));

    // A file that cannot be written: the error, not "Exported".
    ModalScript failed{{ModalScript::AnswerBox(QMessageBox::Ok)}};
    // The folder "none" does not exist, so the file cannot be created, and one message starting
    // "cannot write" is shown.
    page->ExportTo(folder.filePath(QStringLiteral("none/x.txt")));
    QCOMPARE(failed.messages.size(), 1);
    QVERIFY(failed.messages[0].startsWith(QStringLiteral("cannot write")));
}

void MailEventPagesTest::settingsExportAndImport() {
    TfrmMain& main = fixture_->Main();
    QTemporaryDir folder;
    QString saved = folder.filePath(QStringLiteral("office.ovi"));
    {
        // The first modal must be the file dialog named dlgExport, which gets the path. The Ok
        // answers the success box that follows.
        ModalScript script{{ModalScript::On<QFileDialog>([&](QFileDialog* d) {
                               QCOMPARE(d->objectName(), QStringLiteral("dlgExport"));
                               ChooseInDialog(d, saved);
                           }),
                            ModalScript::AnswerBox(QMessageBox::Ok)}};
        Child<QAction>(&main, "actExport")->trigger();
        QVERIFY(script.Done());
        QCOMPARE(script.messages, QStringList{"Exported successfully."});
    }
    // later.example is added after the export, so a successful import has to remove it.
    TvkMailServer(fixture_->Root()).ExecuteStatement("INSERT INTO aDomain (tDomain) VALUES ('later.example')");
    // Changed after the export and shown by the pages before the import.
    {
        TvkMailServer store(fixture_->Root());
        // SmtpRcptCount becomes 77 and carl is added. Neither is in the exported file.
        store.SetPara("SmtpRcptCount", "77");
        orvex::MailBoxRecord record;
        record.localBox = "carl";
        record.domain = "office.example";
        record.password = "carl-pw";
        orvex::DirectoryAdmin(store).SaveMailBox(record);
    }
    ConsolePage* setup = Navigate(main, 8);
    // Page 8 is Setup. Its Refresh shows the new value, 77.
    Child<QPushButton>(setup, "btnRefresh")->click();
    QCOMPARE(Child<QSpinBox>(setup, "intSmtpRcptCount")->value(), 77);
    ConsolePage* mailboxes = Navigate(main, 3);
    Child<QAction>(mailboxes, "actRefresh")->trigger();
    // ann, bob and carl: three mailboxes.
    QCOMPARE(Child<QTableWidget>(mailboxes, "levItem")->rowCount(), 3);
    // ReloadAll refills the mailbox list, so carl shows as the third entry.
    MailPage()->ReloadAll();
    QCOMPARE(Child<QComboBox>(MailPage(), "cboAll")->count(), 3);

    QString text = folder.filePath(QStringLiteral("notes.ovi"));
    {
        QFile notes(text);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        // 4096 'x' bytes are not a settings file. ImportFrom returns false and leaves the database
        // as it was, so later.example stays.
        notes.write(QByteArray(4096, 'x'));
    }
    ModalScript refused{{ModalScript::AnswerBox(QMessageBox::Ok)}};
    QVERIFY(!main.Settings()->ImportFrom(text));
    QVERIFY(refused.messages.value(0).startsWith(QStringLiteral("The settings could not be imported.\n")));
    QCOMPARE(Count(fixture_->Root(), "SELECT COUNT(*) FROM aDomain WHERE tDomain = 'later.example'"), 1);

    // The menu command: the services are stopped (none runs here), the file chosen, and
    // the administrator asked; No replaces nothing.
    const QString question = QStringLiteral(
        "Replace all settings, mailboxes and lists with those of this file? Mail received since the file was "
        "exported drops out of view: its files stay in the message directory, but no list shows them.");
    // One file-dialog step, dlgIn choosing the exported file, serves both import scripts.
    auto chooseSaved = ModalScript::On<QFileDialog>([&](QFileDialog* d) {
        QCOMPARE(d->objectName(), QStringLiteral("dlgIn"));
        ChooseInDialog(d, saved);
    });
    {
        // Answering No to the replace question leaves the database untouched.
        ModalScript declined{{chooseSaved, ModalScript::AnswerBox(QMessageBox::No)}};
        Child<QAction>(&main, "actImport")->trigger();
        QVERIFY(declined.Done());
        QCOMPARE(declined.messages, QStringList{question});
        QCOMPARE(Count(fixture_->Root(), "SELECT COUNT(*) FROM aDomain WHERE tDomain = 'later.example'"), 1);
    }
    // Yes replaces everything; the final Ok answers the success box.
    ModalScript script{{chooseSaved, ModalScript::AnswerBox(QMessageBox::Yes), ModalScript::AnswerBox(QMessageBox::Ok)}};
    Child<QAction>(&main, "actImport")->trigger();
    QVERIFY(script.Done());
    QCOMPARE(script.messages, (QStringList{question, "The settings have been imported."}));
    // later.example is gone, while office.example, which was in the exported file, remains.
    QCOMPARE(Count(fixture_->Root(), "SELECT COUNT(*) FROM aDomain WHERE tDomain = 'later.example'"), 0);
    QCOMPARE(Count(fixture_->Root(), "SELECT COUNT(*) FROM aDomain WHERE tDomain = 'office.example'"), 1);

    // Every page shows the imported database: Setup's Save no longer writes the old values
    // back, and the lists and drop-downs lack what came after the export.
    QCOMPARE(Child<QSpinBox>(setup, "intSmtpRcptCount")->value(), 100);
    // carl, added after the export, no longer appears.
    QCOMPARE(ItemCaptions(Child<QTableWidget>(mailboxes, "levItem")),
             (QStringList{"ann@office.example", "bob@office.example"}));
    QCOMPARE(Child<QComboBox>(MailPage(), "cboAll")->count(), 2);
    // Setup's OK saves what it shows, 100, not the 77 it displayed before the import.
    Child<QPushButton>(Navigate(main, 8), "btnOK")->click();
    QCOMPARE(QString::fromStdString(TvkMailServer(fixture_->Root()).GetPara("SmtpRcptCount")), QStringLiteral("100"));
}

void MailEventPagesTest::queueRowsSayWhyTheyWait() {
    TfraMail* page = MailPage();
    Choose(Child<QComboBox>(page, "cboWatch"), QStringLiteral("Waiting to Send"));
    QTableView* grid = Grid(page);
    QCOMPARE(Column(grid, 3), QStringList{"far-1"});
    // Column 6 shows 0 attempts, and column 7 is empty because no error has been recorded yet.
    QCOMPARE(Cell(grid, 0, 6), QStringLiteral("0"));
    QCOMPARE(Cell(grid, 0, 7), QString());
    QVERIFY(!grid->isColumnHidden(6) && !grid->isColumnHidden(7));
    {
        TvkMailServer store(fixture_->Root());
        // A failed send event whose last field is far-1, carrying the text that column 7 should
        // show.
        store.WriteEvent("ann@office.example", "far@elsewhere.example", orvex::kEventSend, false,
                         "451 4.7.1 greylisted, try later", "far-1");
        // A later failure for far-2 must not appear on far-1's row.
        store.WriteEvent("ann@office.example", "far@elsewhere.example", orvex::kEventSend, false, "other mail", "far-2");
        // Every queue row gets 2 in tSendTime, and that number shows in column 6.
        QVERIFY(store.ExecuteStatement("UPDATE aOutMsg SET tSendTime = 2"));
    }
    page->Refresh();
    QCOMPARE(Cell(grid, 0, 6), QStringLiteral("2"));
    QCOMPARE(Cell(grid, 0, 7), QStringLiteral("451 4.7.1 greylisted, try later"));
    QCOMPARE(grid->model()->headerData(7, Qt::Horizontal).toString(), QStringLiteral("Last Error"));
    // A mailbox's stored mail has no attempts: the two columns go.
    Choose(Child<QComboBox>(page, "cboAll"), QStringLiteral("ann@office.example"));
    // For a mailbox's stored mail, columns 6 and 7 are hidden.
    QVERIFY(grid->isColumnHidden(6) && grid->isColumnHidden(7));
}

void MailEventPagesTest::queueEntryAfterLanguageSwitch() {
    TfrmMain& main = fixture_->Main();
    TfraMail* page = MailPage();
    auto* watch = Child<QComboBox>(page, "cboWatch");
    Choose(Child<QComboBox>(page, "cboAll"), QStringLiteral("ann@office.example"));
    // The destructor sets English back even when a failed QCOMPARE returns early, so later tests
    // run in English.
    struct English {
        TfrmMain& main;
        ~English() { main.SetLanguage(Language::English); }
    } restore{main};
    for (Language language : {Language::SimplifiedChinese, Language::TraditionalChinese}) {
        main.SetLanguage(language);
        // The WaitSend text in the current language must be the first entry of cboWatch and must
        // still select the queue.
        const QString entry = main.la().GetMessageText(QStringLiteral("WaitSend"));
        QCOMPARE(watch->findText(entry), 0);
        Choose(watch, entry);
        QVERIFY(page->View().queue);
        QCOMPARE(Column(Grid(page), 3), QStringList{"far-1"});
        // A mailbox is chosen so that the next language's pick has to switch back to the queue.
        Choose(Child<QComboBox>(page, "cboAll"), QStringLiteral("ann@office.example"));
        QVERIFY(!page->View().queue);
    }
}

void MailEventPagesTest::openWithoutMailReader() {
    TfraMail* page = MailPage();
    Choose(Child<QComboBox>(page, "cboWatch"), QStringLiteral("Waiting to Send"));
    QTableView* grid = Grid(page);
    const std::string id = Cell(grid, 0, 5).toStdString();
    const QByteArray text = QByteArray::fromStdString(TvkMailServer(fixture_->Root()).LoadMsgFile(id));
    // Without a handler the offscreen desktop has no program for the message.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("kept.eml"));
    // The order matters: first the Yes to the save question, then the file dialog that gets the
    // name.
    ModalScript script{{ModalScript::AnswerBox(QMessageBox::Yes),
                        ModalScript::On<QFileDialog>([&](QFileDialog* d) { ChooseInDialog(d, file); })}};
    GoToRow(grid, 0);
    QPoint at = grid->visualRect(grid->model()->index(0, 0)).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(script.Done());
    QCOMPARE(script.messages,
             QStringList{"No mail reader is set up to open this message. Save it as an .eml file?"});
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The saved file holds exactly the stored message text.
    QCOMPARE(saved.readAll(), text);
}

QTEST_MAIN(MailEventPagesTest)
#include "mail_event_pages_test.moc"
