// The Domain, Local Mailbox, Mail Group and Backup Mailbox pages and the mailbox dialog,
// driven through their widgets on a real install directory; every case is checked in
// the database rows.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include "console/pages/mailbox_dialog.h"
#include "store/cipher.h"
#include "store/directory_admin.h"
#include "store/mail_server.h"
#include "tests/console/console_fixture.h"
#include "tests/console/modal_script.h"
#include "tests/console/page_driver.h"

using namespace orvex::console;
using namespace orvex::console::test;

namespace {

// Page indexes, as Navigate and main.Page take them.
constexpr int kDomainPage = 0, kMailBoxPage = 3, kBackupPage = 5, kGroupPage = 6;
const QString kDomain = QStringLiteral("office.example");

// The first column of every row of a query, in rowid order.
QStringList Column(const std::filesystem::path& root, const char* sql, const QString& value = {}) {
    // Opens its own store for each query, so it reads what the console has committed. With a null
    // value nothing is bound; otherwise value goes to ?1. Each row's first column comes back as
    // text, so count(*) returns, for example, "2". The reset leaves the prepared statement ready
    // for the next call.
    orvex::TvkMailServer store(root);
    auto& q = store.Db().Prepare(sql);
    if (value.isNull())
        q.Bind({});
    else
        q.Bind({value.toStdString()});
    QStringList out;
    while (q.Step()) out << QString::fromStdString(q.Text(0));
    q.Reset();
    return out;
}

// Runs one statement with the values bound in order, on a store opened and closed for this call
// only.
void Exec(const std::filesystem::path& root, const char* sql, std::initializer_list<orvex::SqlValue> values = {}) {
    orvex::TvkMailServer store(root);
    store.Db().Prepare(sql).Bind(values).Run();
}

// Saved through DirectoryAdmin, with password pw-<box>. lockedAdmin sets both the locked and admin
// flags.
void AddMailBox(const std::filesystem::path& root, const std::string& box, bool lockedAdmin = false) {
    orvex::TvkMailServer store(root);
    orvex::MailBoxRecord r;
    r.localBox = box;
    r.domain = kDomain.toStdString();
    r.password = "pw-" + box;
    r.locked = r.admin = lockedAdmin;
    orvex::DirectoryAdmin(store).SaveMailBox(r);
}

void Trigger(QObject* page, const char* action) { Child<QAction>(page, action)->trigger(); }

QTableWidget* List(QObject* page, const char* name = "levItem") { return Child<QTableWidget>(page, name); }

// A dialog step: fills the mailbox dialog and presses OK.
struct Typed {
    QString box, domain, password, repeat, name;
};
// Makes a step that, once a TfrmUserDetail is up, fills it and presses `button`. The domain is
// picked with findText, so a domain not in the list gives index -1 and leaves no item chosen.
ModalScript::Step FillDialog(const Typed& t, const char* button = "btnOK") {
    return ModalScript::On<TfrmUserDetail>([t, button](TfrmUserDetail* d) {
        Child<QLineEdit>(d, "edtBoxName")->setText(t.box);
        auto* domain = Child<QComboBox>(d, "cboDomain");
        domain->setCurrentIndex(domain->findText(t.domain));
        Child<QLineEdit>(d, "edtPassw")->setText(t.password);
        Child<QLineEdit>(d, "edtPasswr")->setText(t.repeat);
        Child<QLineEdit>(d, "edtName")->setText(t.name);
        ModalScript::Press(Child<QPushButton>(d, button));
    });
}

// Closes the dialog, which stays open after its error box has been answered.
ModalScript::Step PressInDialog(const char* button) {
    return ModalScript::On<TfrmUserDetail>([button](TfrmUserDetail* d) { ModalScript::Press(Child<QPushButton>(d, button)); });
}

}  // namespace

class DirectoryPagesTest : public QObject {
    Q_OBJECT
private slots:
    void newMailBox_data();
    void newMailBox();
    void changeMailBoxAndFreshDialog();
    void deleteMailBox();
    void domainEdits_data();
    void domainEdits();
    void domainDeleteAndReload();
    void groupMembers();
    void groupEdits_data();
    void groupEdits();
    void backupMailboxes();
    void pagesTranslated();
};

// Each row adds one mailbox beside ann. message is the single box the dialog shows, and rows is
// the MailBox column afterwards. ANN clashes with ann, and its message shows the typed case. The
// name is trimmed before it is checked, while blanks or @ inside it are refused.
void DirectoryPagesTest::newMailBox_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<QString>("message");  // shown by the dialog; empty when it saves
    QTest::addColumn<QStringList>("rows");  // MailBox values afterwards
    const QString taken = QStringLiteral("ann@office.example");
    QTest::newRow("trimmed name") << "  bob " << kDomain << "pw" << "" << QStringList{taken, "bob@office.example"};
    QTest::newRow("apostrophe kept") << "o'brien" << kDomain << "pw" << "" << QStringList{taken, "o'brien@office.example"};
    QTest::newRow("passwords differ") << "bob" << kDomain << "other" << "The two passwords are not the same!"
                                      << QStringList{taken};
    QTest::newRow("exists in other letter case")
        << "ANN" << kDomain << "pw" << "Mailbox “ANN@office.example” already exists!" << QStringList{taken};
    QTest::newRow("empty name") << "  " << kDomain << "pw" << "the mailbox name is empty" << QStringList{taken};
    QTest::newRow("blank in name") << "b ob" << kDomain << "pw" << "'b ob' is not a valid mailbox name"
                                   << QStringList{taken};
    QTest::newRow("at sign in name") << "bob@x" << kDomain << "pw" << "'bob@x' is not a valid mailbox name"
                                     << QStringList{taken};
    QTest::newRow("no domain picked") << "bob" << "" << "pw" << "the domain name is empty" << QStringList{taken};
}

void DirectoryPagesTest::newMailBox() {
    QFETCH(QString, box);
    QFETCH(QString, domain);
    QFETCH(QString, repeat);
    QFETCH(QString, message);
    QFETCH(QStringList, rows);

    ConsoleFixture fixture;
    Exec(fixture.Root(), "INSERT INTO aDomain (tDomain) VALUES ('office.example')");
    AddMailBox(fixture.Root(), "ann");
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kMailBoxPage);
    QCOMPARE(ItemCaptions(List(page)), QStringList{"ann@office.example"});

    // On success the fill step is the whole script. On an error the box is answered Ok and the
    // still-open dialog is then cancelled, so the script finishes in both cases.
    QList<ModalScript::Step> steps{FillDialog({box, domain, QStringLiteral("pw"), repeat, QStringLiteral(" Ann O'Brien ")})};
    if (!message.isEmpty()) steps << ModalScript::AnswerBox(QMessageBox::Ok) << PressInDialog("btnCancel");
    ModalScript script(steps);
    Trigger(page, "actAdd");
    QVERIFY(script.Done());
    QCOMPARE(script.messages, message.isEmpty() ? QStringList() : QStringList{message});
    // The database and the page's list must agree, and after an error neither has the new mailbox.
    QCOMPARE(Column(fixture.Root(), "SELECT MailBox FROM aLocalBox ORDER BY rowid"), rows);
    QCOMPARE(ItemCaptions(List(page)), rows);
    if (!message.isEmpty()) return;

    const QString address = rows.last();
    orvex::TvkMailServer store(fixture.Root());
    auto saved = orvex::DirectoryAdmin(store).ReadMailBox(address.toStdString());
    QVERIFY(saved);
    QCOMPARE(QString::fromStdString(saved->localBox), box.trimmed());
    QCOMPARE(QString::fromStdString(saved->domain), kDomain);
    // A new mailbox gets size 2 and the dialog's default flags. The personal name is stored as
    // typed, blanks and all, while the box name is trimmed.
    QCOMPARE(saved->size, 2);
    QVERIFY(saved->sendOut && saved->male && !saved->dontBackup && !saved->locked && !saved->admin);
    QCOMPARE(saved->name, std::string(" Ann O'Brien "));  // personal fields as typed
    QVERIFY(!saved->passDate.empty());
    // The stored password is compared with EncryptText of the same text, so this relies on
    // EncryptText giving the same output for the same input and key.
    QCOMPARE(Column(fixture.Root(), "SELECT tPassword FROM aLocalBox WHERE MailBox = ?1", address),
             QStringList{QString::fromStdString(orvex::EncryptText("pw", orvex::kMailboxKey))});
    QCOMPARE(main.StatusText(0), QStringLiteral("Saved"));
}

// Starting with an old password date lets the test see that a save writes a new one. Deleting
// office.example checks that the dialog still shows a domain that is no longer listed in aDomain.
void DirectoryPagesTest::changeMailBoxAndFreshDialog() {
    ConsoleFixture fixture;
    Exec(fixture.Root(), "INSERT INTO aDomain (tDomain) VALUES ('office.example'), ('zeta.example'), ('alpha.example')");
    AddMailBox(fixture.Root(), "boss", /*lockedAdmin=*/true);
    Exec(fixture.Root(), "UPDATE aLocalBox SET tPassDate = '2000-01-01 00:00:00'");
    // The mailbox's domain is no longer listed: the dialog still shows it.
    Exec(fixture.Root(), "DELETE FROM aDomain WHERE tDomain = 'office.example'");
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kMailBoxPage);

    SelectItem(List(page), QStringLiteral("boss@office.example"));
    ModalScript change{{ModalScript::On<TfrmUserDetail>([](TfrmUserDetail* d) {
        QVERIFY(Child<QCheckBox>(d, "chkAdmin")->isChecked());
        QVERIFY(Child<QCheckBox>(d, "chkLocked")->isChecked());
        QCOMPARE(Child<QComboBox>(d, "cboDomain")->currentText(), kDomain);
        // When an existing mailbox is changed, its domain and box name cannot be edited, and the
        // stored password is shown deciphered.
        QVERIFY(!Child<QComboBox>(d, "cboDomain")->isEnabled());
        QVERIFY(!Child<QLineEdit>(d, "edtBoxName")->isEnabled());
        QCOMPARE(Child<QLineEdit>(d, "edtPassw")->text(), QStringLiteral("pw-boss"));
        QCOMPARE(Child<QLabel>(d, "labMail")->text(), QStringLiteral("boss@office.example"));
        ModalScript::Press(Child<QPushButton>(d, "btnOK"));
    })}};
    Trigger(page, "actModify");
    QVERIFY(change.Done());
    // Saved unchanged: the date of the save is set, the password enciphered again.
    QStringList date = Column(fixture.Root(), "SELECT tPassDate FROM aLocalBox");
    // Compared as text: a date whose year is 2020 or later sorts at or above "2020", while the old
    // value beginning with 2000 sorts below it.
    QVERIFY2(date.size() == 1 && date[0] > QStringLiteral("2020"), qPrintable(date.join(',')));
    QCOMPARE(Column(fixture.Root(), "SELECT tPassword FROM aLocalBox"),
             QStringList{QString::fromStdString(orvex::EncryptText("pw-boss", orvex::kMailboxKey))});
    // tAdmin || tLocked joins both flags, so "11" means both stayed set after the save.
    QCOMPARE(Column(fixture.Root(), "SELECT tAdmin || tLocked FROM aLocalBox"), QStringList{"11"});

    // A new mailbox right after: defaults, the listed domains sorted, size 1 to 200.
    ModalScript fresh{{ModalScript::On<TfrmUserDetail>([](TfrmUserDetail* d) {
        QVERIFY(!Child<QCheckBox>(d, "chkAdmin")->isChecked());
        QVERIFY(!Child<QCheckBox>(d, "chkLocked")->isChecked());
        QVERIFY(Child<QCheckBox>(d, "chkSendOutEnable")->isChecked());
        QVERIFY(Child<QRadioButton>(d, "rdoMan")->isChecked());
        QVERIFY(Child<QLineEdit>(d, "edtBoxName")->isEnabled());
        QVERIFY(Child<QLineEdit>(d, "edtBoxName")->text().isEmpty());
        auto* domains = Child<QComboBox>(d, "cboDomain");
        QVERIFY(!domains->isEditable());
        // Two domains remain after the delete. alpha.example comes first although zeta.example was
        // inserted before it, which shows the list is sorted by name.
        QCOMPARE(domains->count(), 2);
        QCOMPARE(domains->itemText(0), QStringLiteral("alpha.example"));
        auto* size = Child<QSpinBox>(d, "boxSize");
        // The size starts at 2. The spin box clamps 500 down to 200 and 0 up to 1.
        QCOMPARE(size->value(), 2);
        size->setValue(500);
        QCOMPARE(size->value(), 200);
        size->setValue(0);
        QCOMPARE(size->value(), 1);
        Child<QLineEdit>(d, "edtBoxName")->setText(QStringLiteral(" new "));
        // Index 1 is zeta.example, and the label joins the trimmed box name with the chosen
        // domain.
        domains->setCurrentIndex(1);
        QCOMPARE(Child<QLabel>(d, "labMail")->text(), QStringLiteral("new@zeta.example"));
        ModalScript::Press(Child<QPushButton>(d, "btnCancel"));
    })}};
    Trigger(page, "actAdd");
    QVERIFY(fresh.Done());
    // Cancel writes nothing, and the list is unchanged.
    QCOMPARE(Column(fixture.Root(), "SELECT MailBox FROM aLocalBox"), QStringList{"boss@office.example"});
    QCOMPARE(ItemCaptions(List(page)), QStringList{"boss@office.example"});
}

// The internet mailbox names ANN in upper case, so the delete must match the collected address
// without regard to case. Each group member is a CRLF-terminated line.
void DirectoryPagesTest::deleteMailBox() {
    ConsoleFixture fixture;
    Exec(fixture.Root(), "INSERT INTO aDomain (tDomain) VALUES ('office.example')");
    for (const char* box : {"ann", "bob"}) AddMailBox(fixture.Root(), box);
    Exec(fixture.Root(),
         "INSERT INTO aInetBox (tCaption, tLocalBox) VALUES ('isp-ann', 'ANN@office.example'), ('isp-bob', 'bob@office.example')");
    Exec(fixture.Root(), "INSERT INTO aMailGroup (tMailGroup, tMail) VALUES ('team@office.example', 'ann@office.example\r\n')");
    Exec(fixture.Root(), "INSERT INTO aWatch (tMail) VALUES ('ann@office.example')");
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kMailBoxPage);
    QTableWidget* list = List(page);

    // No: nothing happens.
    SelectItem(list, QStringLiteral("ann@office.example"));
    // The answer No must leave both rows in place.
    ModalScript no{{ModalScript::AnswerBox(QMessageBox::No)}};
    Trigger(page, "actDelete");
    QVERIFY(no.Done());
    QCOMPARE(no.messages, QStringList{"Are you sure you want to delete it?"});
    QCOMPARE(Column(fixture.Root(), "SELECT count(*) FROM aLocalBox"), QStringList{"2"});

    // Yes: the row, the internet mailbox collected into it, its group line and its backup
    // entry go; routing keeps nothing for the address.
    ModalScript yes{{ModalScript::AnswerBox(QMessageBox::Yes)}};
    // ann is still selected from the refused delete, so this Yes deletes it.
    Trigger(page, "actDelete");
    QVERIFY(yes.Done());
    QCOMPARE(Column(fixture.Root(), "SELECT MailBox FROM aLocalBox"), QStringList{"bob@office.example"});
    QCOMPARE(Column(fixture.Root(), "SELECT tCaption FROM aInetBox"), QStringList{"isp-bob"});
    // The group row stays, with an empty member text, because only ann's line is removed.
    QCOMPARE(Column(fixture.Root(), "SELECT tMail FROM aMailGroup"), QStringList{""});
    QCOMPARE(Column(fixture.Root(), "SELECT tMail FROM aWatch"), QStringList());
    QCOMPARE(ItemCaptions(list), QStringList{"bob@office.example"});
    QCOMPARE(main.StatusText(0), QStringLiteral("Deleted"));

    // A mailbox deleted behind the page's back: the error, and the item stays.
    Exec(fixture.Root(), "DELETE FROM aLocalBox");
    SelectItem(list, QStringLiteral("bob@office.example"));
    // Two boxes appear: the confirmation, then the error. Only the last one is checked.
    ModalScript gone{{ModalScript::AnswerBox(QMessageBox::Yes), ModalScript::AnswerBox(QMessageBox::Ok)}};
    Trigger(page, "actDelete");
    QVERIFY(gone.Done());
    QCOMPARE(gone.messages.last(), QStringLiteral("The LocalMailBox \"bob@office.example\" doesn't exist."));
    QCOMPARE(ItemCaptions(list), QStringList{"bob@office.example"});

    // Its dialog does not open: the error is shown instead, and nothing is written.
    ModalScript unread{{ModalScript::AnswerBox(QMessageBox::Ok)}};
    Trigger(page, "actModify");
    QVERIFY(unread.Done());
    QCOMPARE(unread.messages, QStringList{"The LocalMailBox \"bob@office.example\" doesn't exist."});
    // Nothing was written, and the table stays empty.
    QCOMPARE(Column(fixture.Root(), "SELECT count(*) FROM aLocalBox"), QStringList{"0"});
}

// Adding puts a "New Domain" item in the list, which is edited in place. A refused text keeps that
// placeholder in the list but not in aDomain, except for a name clash, where the new item is
// removed. A rename that is refused leaves the old name in both.
void DirectoryPagesTest::domainEdits_data() {
    QTest::addColumn<QString>("edit");   // "add" or the caption of the item to rename
    QTest::addColumn<QString>("typed");  // "<cancel>": the edit is cancelled
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("items");
    const QString office = kDomain;
    QTest::newRow("new item") << "add" << "new.example" << "" << QStringList{office, "new.example"}
                              << QStringList{office, "new.example"};
    QTest::newRow("new item trimmed") << "add" << "  sales.example " << "" << QStringList{office, "sales.example"}
                                      << QStringList{office, "sales.example"};
    QTest::newRow("rename") << office << "corp.example" << "" << QStringList{"corp.example"}
                            << QStringList{"corp.example"};
    QTest::newRow("rename in letter case") << office << "Office.Example" << "" << QStringList{"Office.Example"}
                                           << QStringList{"Office.Example"};
    // A clash that differs only in case is refused, and the message quotes the typed text after
    // trimming.
    QTest::newRow("name taken: said, and the new item goes")
        << "add" << " OFFICE.example" << "OFFICE.example already exists!" << QStringList{office} << QStringList{office};
    // The placeholder text itself fails the host-name check.
    QTest::newRow("new item text unchanged is not a host name")
        << "add" << "New Domain" << "'New Domain' is not a domain name" << QStringList{office}
        << QStringList{office, "New Domain"};
    QTest::newRow("apostrophe") << "add" << "o'brien.example" << "'o'brien.example' is not a domain name"
                                << QStringList{office} << QStringList{office, "New Domain"};
    QTest::newRow("rename to empty") << office << "  " << "the domain name is empty" << QStringList{office}
                                     << QStringList{office};
    QTest::newRow("cancelled new item") << "add" << "<cancel>" << "" << QStringList{office}
                                        << QStringList{office, "New Domain"};
}

void DirectoryPagesTest::domainEdits() {
    QFETCH(QString, edit);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, items);

    ConsoleFixture fixture;
    Exec(fixture.Root(), "INSERT INTO aDomain (tDomain) VALUES ('office.example')");
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kDomainPage);
    QTableWidget* list = List(page);
    // The status is cleared, so the last check sees only what this edit set.
    main.SetStatusText({});
    if (edit == QLatin1String("add")) {
        Trigger(page, "actAdd");
    } else {
        SelectItem(list, edit);
        Trigger(page, "actModify");
    }
    // An answer step is queued only when a box is expected, and the script exists before
    // FinishEdit ends the edit.
    ModalScript script{message.isEmpty() ? QList<ModalScript::Step>{}
                                         : QList<ModalScript::Step>{ModalScript::AnswerBox(QMessageBox::Ok)}};
    bool cancel = typed == QLatin1String("<cancel>");
    // A cancelled edit types a throwaway text and rejects it, so that text must never reach
    // aDomain.
    FinishEdit(list, cancel ? QStringLiteral("ignored.example") : typed, !cancel);
    QVERIFY(script.Done());
    QCOMPARE(script.messages, message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(Column(fixture.Root(), "SELECT tDomain FROM aDomain ORDER BY rowid"), rows);
    // Polled until it matches, since the list may be rebuilt after the edit ends.
    QTRY_COMPARE(ItemCaptions(list), items);
    // Saved appears only for an accepted edit that raised no box.
    QCOMPARE(main.StatusText(0), message.isEmpty() && !cancel ? QStringLiteral("Saved") : QString());
}

// Deleting a domain must keep its mailbox row, which still names that domain.
void DirectoryPagesTest::domainDeleteAndReload() {
    ConsoleFixture fixture;
    Exec(fixture.Root(), "INSERT INTO aDomain (tDomain) VALUES ('office.example'), ('old.example')");
    AddMailBox(fixture.Root(), "ann");
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kDomainPage);
    QTableWidget* list = List(page);

    SelectItem(list, kDomain);
    ModalScript yes{{ModalScript::AnswerBox(QMessageBox::Yes)}};
    Trigger(page, "actDelete");
    QVERIFY(yes.Done());
    QCOMPARE(yes.messages, QStringList{"Delete this domain? Its mailboxes are kept."});
    QCOMPARE(Column(fixture.Root(), "SELECT tDomain FROM aDomain"), QStringList{"old.example"});
    QCOMPARE(Column(fixture.Root(), "SELECT MailBox || ' ' || tDomain FROM aLocalBox"),
             QStringList{"ann@office.example office.example"});
    QCOMPARE(ItemCaptions(list), QStringList{"old.example"});
    QCOMPARE(main.StatusText(0), QStringLiteral("Deleted"));

    // Deleted behind the page's back: the error, the item stays.
    Exec(fixture.Root(), "DELETE FROM aDomain");
    SelectItem(list, QStringLiteral("old.example"));
    ModalScript gone{{ModalScript::AnswerBox(QMessageBox::Yes), ModalScript::AnswerBox(QMessageBox::Ok)}};
    Trigger(page, "actDelete");
    QVERIFY(gone.Done());
    QCOMPARE(gone.messages.last(), QStringLiteral("The domain \"old.example\" doesn't exist."));
    QCOMPARE(ItemCaptions(list), QStringList{"old.example"});

    // The page reloads every time it is shown.
    Exec(fixture.Root(), "INSERT INTO aDomain (tDomain) VALUES ('fresh.example')");
    // Leaving the page and coming back makes it reload from the store, so the stale old.example
    // goes and fresh.example appears.
    Navigate(main, kMailBoxPage);
    Navigate(main, kDomainPage);
    QCOMPARE(ItemCaptions(list), QStringList{"fresh.example"});
}

void DirectoryPagesTest::groupMembers() {
    ConsoleFixture fixture;
    Exec(fixture.Root(), "INSERT INTO aDomain (tDomain) VALUES ('office.example')");
    for (const char* box : {"joann", "ann", "bob"}) AddMailBox(fixture.Root(), box);
    // The old group's member is Bob, in another case than the mailbox bob. The internet mailbox
    // targets team, which is created, renamed and deleted further on.
    Exec(fixture.Root(), "INSERT INTO aMailGroup (tMailGroup, tMail) VALUES ('old@office.example', 'Bob@office.example\r\n')");
    Exec(fixture.Root(), "INSERT INTO aInetBox (tCaption, tLocalBox) VALUES ('isp-team', 'team@office.example')");
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kGroupPage);
    QTableWidget* groups = List(page);
    QTableWidget* available = List(page, "levCanUse");
    QTableWidget* members = List(page, "levMember");
    // The order of the available list is not what is checked here, so it is sorted before the
    // comparison.
    QStringList boxes = ItemCaptions(available);
    boxes.sort();
    QCOMPARE(boxes, (QStringList{"ann@office.example", "bob@office.example", "joann@office.example"}));
    auto memberText = [&](const char* group) {
        return Column(fixture.Root(), "SELECT tMail FROM aMailGroup WHERE tMailGroup = ?1", QString::fromLatin1(group));
    };

    // A new group has no members.
    Trigger(page, "actAdd");
    FinishEdit(groups, QStringLiteral("team@office.example"));
    // A new group has one row with an empty member text, and the title names the group.
    QCOMPARE(memberText("team@office.example"), QStringList{""});
    QCOMPARE(Child<QLabel>(page, "lblTitle")->text(), QStringLiteral("Mail Group(team@office.example)"));

    // Members by a click; an address inside another member's address is a member of its own.
    ClickItem(available, QStringLiteral("joann@office.example"));
    QCOMPARE(memberText("team@office.example"), QStringList{"joann@office.example\r\n"});
    ClickItem(available, QStringLiteral("ann@office.example"));
    QCOMPARE(memberText("team@office.example"), QStringList{"joann@office.example\r\nann@office.example\r\n"});
    QCOMPARE(ItemCaptions(members), (QStringList{"joann@office.example", "ann@office.example"}));
    // Clicking a mailbox that is already a member leaves the text unchanged.
    ClickItem(available, QStringLiteral("ann@office.example"));  // a member already
    QCOMPARE(memberText("team@office.example"), QStringList{"joann@office.example\r\nann@office.example\r\n"});

    // A member in another letter case is found by the store and not added again.
    SelectItem(groups, QStringLiteral("old@office.example"));
    QCOMPARE(ItemCaptions(members), QStringList{"Bob@office.example"});
    ClickItem(available, QStringLiteral("bob@office.example"));
    QCOMPARE(memberText("old@office.example"), QStringList{"Bob@office.example\r\n"});
    // Removing the last member leaves an empty member text and no members on view.
    ClickItem(members, QStringLiteral("Bob@office.example"));
    QCOMPARE(memberText("old@office.example"), QStringList{""});
    QCOMPARE(members->rowCount(), 0);

    // A new item not stored yet: the members on view stay; adding to it is an error.
    SelectItem(groups, QStringLiteral("team@office.example"));
    Trigger(page, "actAdd");
    // Starts a new item and rejects its edit, which leaves the unstored placeholder selected. The
    // members list still shows team's members, and clicking an available mailbox then names New
    // Group in the error.
    FinishEdit(groups, {}, /*accept=*/false);
    QCOMPARE(ItemCaptions(members), (QStringList{"joann@office.example", "ann@office.example"}));
    ModalScript missing{{ModalScript::AnswerBox(QMessageBox::Ok)}};
    ClickItem(available, QStringLiteral("bob@office.example"));
    QVERIFY2(missing.Done(), qPrintable(missing.messages.join(QLatin1Char('|'))));
    QCOMPARE(missing.messages, QStringList{"MailGroup New Group doesn't exist!"});

    // Removing a member; renaming changes only the group's name.
    SelectItem(groups, QStringLiteral("team@office.example"));
    ClickItem(members, QStringLiteral("joann@office.example"));
    QCOMPARE(memberText("team@office.example"), QStringList{"ann@office.example\r\n"});
    Trigger(page, "actModify");
    FinishEdit(groups, QStringLiteral("staff@office.example"));
    QCOMPARE(memberText("staff@office.example"), QStringList{"ann@office.example\r\n"});
    // Renaming leaves the internet mailbox's tLocalBox at the old name team.
    QCOMPARE(Column(fixture.Root(), "SELECT tLocalBox FROM aInetBox"), QStringList{"team@office.example"});

    // Deleting a group deletes the internet mailboxes collected into it.
    Exec(fixture.Root(), "UPDATE aInetBox SET tLocalBox = 'STAFF@office.example'");
    ModalScript yes{{ModalScript::AnswerBox(QMessageBox::Yes)}};
    Trigger(page, "actDelete");
    QVERIFY(yes.Done());
    QCOMPARE(yes.messages, QStringList{"Are you sure you want to delete it?"});
    QCOMPARE(Column(fixture.Root(), "SELECT tMailGroup FROM aMailGroup"), QStringList{"old@office.example"});
    QCOMPARE(Column(fixture.Root(), "SELECT count(*) FROM aInetBox"), QStringList{"0"});
    QCOMPARE(main.StatusText(0), QStringLiteral("Deleted"));
}

// Each row adds one group beside team. TEAM clashing with team is refused by the UNIQUE
// constraint, and the database's own message is shown, so that column compares names without
// regard to case. An apostrophe is kept, and the text is trimmed before it is stored.
void DirectoryPagesTest::groupEdits_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("rows");
    const QString team = QStringLiteral("team@office.example");
    QTest::newRow("apostrophe kept") << "o'neil@office.example" << "" << QStringList{team, "o'neil@office.example"};
    QTest::newRow("trimmed") << " sales@office.example  " << "" << QStringList{team, "sales@office.example"};
    // The untouched placeholder has no @, so it is not taken as an address.
    QTest::newRow("new item text unchanged")
        << "New Group" << "'New Group' is not an address of the form name@domain" << QStringList{team};
    QTest::newRow("domain not a host name") << "x@office..example" << "'office..example' is not a domain name"
                                            << QStringList{team};
    QTest::newRow("name taken: the database refuses")
        << "TEAM@office.example" << "UNIQUE constraint failed: aMailGroup.tMailGroup" << QStringList{team};
}

void DirectoryPagesTest::groupEdits() {
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QStringList, rows);

    ConsoleFixture fixture;
    Exec(fixture.Root(), "INSERT INTO aMailGroup (tMailGroup, tMail) VALUES ('team@office.example', '')");
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kGroupPage);
    Trigger(page, "actAdd");
    ModalScript script{message.isEmpty() ? QList<ModalScript::Step>{}
                                         : QList<ModalScript::Step>{ModalScript::AnswerBox(QMessageBox::Ok)}};
    FinishEdit(List(page), typed);
    QVERIFY(script.Done());
    QCOMPARE(script.messages, message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(Column(fixture.Root(), "SELECT tMailGroup FROM aMailGroup ORDER BY rowid"), rows);
    // Two items stay in the list in every case, including a refused new item.
    QCOMPARE(ItemCaptions(List(page)).size(), 2);
}

// The backup entry is stored as ANN, so adding ann must be seen as already listed.
void DirectoryPagesTest::backupMailboxes() {
    ConsoleFixture fixture;
    Exec(fixture.Root(), "INSERT INTO aDomain (tDomain) VALUES ('office.example')");
    for (const char* box : {"ann", "bob"}) AddMailBox(fixture.Root(), box);
    Exec(fixture.Root(), "INSERT INTO aWatch (tMail) VALUES ('ANN@office.example')");
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kBackupPage);
    QTableWidget* available = List(page, "levCanUse");
    QTableWidget* watch = List(page, "levWatch");
    QCOMPARE(ItemCaptions(watch), QStringList{"ANN@office.example"});

    // Listed already in another letter case: nothing is written, the list shows it once.
    SelectItem(available, QStringLiteral("ann@office.example"));
    // The action adds the selected available mailbox, and here it writes nothing.
    Trigger(page, "actAdd");
    QCOMPARE(Column(fixture.Root(), "SELECT tMail FROM aWatch"), QStringList{"ANN@office.example"});
    QCOMPARE(ItemCaptions(watch), QStringList{"ANN@office.example"});

    // A double-click adds; another removes, without a question.
    DoubleClickItem(available, QStringLiteral("bob@office.example"));
    QCOMPARE(Column(fixture.Root(), "SELECT tMail FROM aWatch ORDER BY rowid"),
             (QStringList{"ANN@office.example", "bob@office.example"}));
    QCOMPARE(ItemCaptions(watch), (QStringList{"ANN@office.example", "bob@office.example"}));
    // A double-click in the backup list removes the entry without a question box.
    DoubleClickItem(watch, QStringLiteral("ANN@office.example"));
    QCOMPARE(Column(fixture.Root(), "SELECT tMail FROM aWatch"), QStringList{"bob@office.example"});
    QCOMPARE(ItemCaptions(watch), QStringList{"bob@office.example"});

}

// Switching the language must retranslate pages that are already built as well as dialogs opened
// later. Captions are compared with the expected text for each language.
void DirectoryPagesTest::pagesTranslated() {
    ConsoleFixture fixture;
    TfrmMain& main = fixture.OpenMain();
    main.SetLanguage(Language::SimplifiedChinese);
    QCOMPARE(Child<QAction>(main.Page(kDomainPage), "actAdd")->text(), QStringLiteral("添加(&A)"));
    QCOMPARE(List(main.Page(kDomainPage))->horizontalHeaderItem(0)->text(), QStringLiteral("域名"));
    QCOMPARE(Child<QLabel>(main.Page(kBackupPage), "lblWatch")->text(), QStringLiteral("设为备份邮箱"));
    ConsolePage* page = Navigate(main, kMailBoxPage);
    ModalScript chinese{{ModalScript::On<TfrmUserDetail>([](TfrmUserDetail* d) {
        QCOMPARE(d->windowTitle(), QStringLiteral("邮箱详细信息"));
        QCOMPARE(Child<QCheckBox>(d, "chkLocked")->text(), QStringLiteral("锁定"));
        ModalScript::Press(Child<QPushButton>(d, "btnCancel"));
    })}};
    Trigger(page, "actAdd");
    QVERIFY(chinese.Done());
    // The same page object is reused after the switch, so a dialog opened after it follows the new
    // language.
    main.SetLanguage(Language::TraditionalChinese);
    QCOMPARE(Child<QAction>(main.Page(kGroupPage), "actRefresh")->text(), QStringLiteral("重新整理(&S)"));
    ModalScript traditional{{ModalScript::On<TfrmUserDetail>([](TfrmUserDetail* d) {
        QCOMPARE(d->windowTitle(), QStringLiteral("信箱詳細資料"));
        ModalScript::Press(Child<QPushButton>(d, "btnCancel"));
    })}};
    Trigger(page, "actAdd");
    QVERIFY(traditional.Done());
}

QTEST_MAIN(DirectoryPagesTest)
#include "directory_pages_test.moc"
