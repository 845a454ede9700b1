// The Connection page over the scripted dial line (System.snm names a dial script, as
// for the SMTP service): the statuses of a dial in the information box, newest first,
// a second Connect, Hang Up by hand, and what Save Setting stores.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "store/cipher.h"
#include "store/mail_server.h"
#include "tests/console/console_fixture.h"
#include "tests/console/modal_script.h"
#include "tests/console/page_driver.h"

using namespace orvex::console;
using namespace orvex::console::test;

namespace {

// Index of the Connection page, as Navigate takes it.
constexpr int kConnectPage = 1;

// Writes the script into the install root and a System.snm whose [Dial] Script key names it, so
// the page dials through that script. Each line of `lines` is one script command, such as entry,
// active or fail. System.snm is replaced, not appended to, and the tests call this before
// OpenMain.
void UseDialScript(const std::filesystem::path& root, const std::string& lines) {
    auto script = root / "dial.script";
    std::ofstream(script) << lines;
    std::ofstream(root / "System.snm") << "[Dial]\nScript=" << script.string() << "\n";
}

// The information box split into lines. The page writes the newest status first, so element 0 is
// the latest one.
QStringList Info(QWidget* page) { return Child<QPlainTextEdit>(page, "memInfo")->toPlainText().split('\n'); }

void Press(QWidget* page, const char* button) { Child<QPushButton>(page, button)->click(); }

// Reads a setting from a fresh TvkMailServer on the root, so the check sees what was written to
// the store rather than what the page shows.
QString Para(const std::filesystem::path& root, const char* name) {
    return QString::fromStdString(orvex::TvkMailServer(root).GetPara(name));
}

}  // namespace

// Each private slot is one Qt Test case, and dial runs once per row of dial_data.
class ConnectPageTest : public QObject {
    Q_OBJECT
private slots:
    void dial_data();
    void dial();
    void connectTwiceAndHangUp();
    void entriesListedOnFocus();
    void saveSetting();
};

// Each row pairs a script with the whole expected box. With "fail" the script's text appears below
// a final Hang Up. "already up" stops at the active-connection line. "no such entry" lists only
// Other, so dialing Office ends in the not-found text.
void ConnectPageTest::dial_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("info");  // the information box once the dial is done, newest first
    QTest::newRow("line comes up") << "entry Office 10.9.8.7\n"
                                   << QStringList{"Connected", "Opening Port", "Dialing 'Office'", "Connecting"};
    QTest::newRow("line busy") << "fail Office 676 The line is busy.\n"
                               << QStringList{"Hang Up", "The line is busy.", "Disconnected", "Opening Port",
                                              "Dialing 'Office'", "Connecting"};
    QTest::newRow("already up") << "entry Office\nactive Office 10.9.8.7\n"
                                << QStringList{"Connection already active", "Connecting"};
    QTest::newRow("no such entry") << "entry Other\n"
                                   << QStringList{"Hang Up", "623 The phone-book entry does not exist.", "Dialing 'Office'", "Connecting"};
}

void ConnectPageTest::dial() {
    QFETCH(QString, script);
    QFETCH(QStringList, info);
    ConsoleFixture fixture;
    UseDialScript(fixture.Root(), script.toStdString());
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kConnectPage);
    // Typed with blanks around it. The expected lines quote 'Office', so the page must trim the
    // entry before dialing.
    Child<QComboBox>(page, "cboEntry")->setEditText(" Office ");
    Press(page, "btnConnect");
    // Polled until the box matches or the timeout passes, since the statuses of a dial are not all
    // written before the click returns.
    QTRY_COMPARE(Info(page), info);
}

void ConnectPageTest::connectTwiceAndHangUp() {
    ConsoleFixture fixture;
    UseDialScript(fixture.Root(), "entry Office 10.9.8.7\n");
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kConnectPage);
    const QString cannot =
        QStringLiteral("Can't Hang up because The connection was established by other program or no connection!");
    // Hang Up before any dial replaces the box with the single refusal line.
    Press(page, "btnHangUp");
    QCOMPARE(Info(page), QStringList{cannot});
    Child<QComboBox>(page, "cboEntry")->setEditText("Office");
    Press(page, "btnConnect");
    QTRY_COMPARE(Info(page).first(), QStringLiteral("Connected"));
    // A second Connect while this page's dial is up answers right away with Dialed, which is why a
    // plain QCOMPARE suffices.
    Press(page, "btnConnect");
    QCOMPARE(Info(page), (QStringList{"Dialed", "Connecting"}));
    // After hanging up its own dial the page shows two lines. Pressing again brings back the
    // refusal, so the page no longer counts the connection as its own.
    Press(page, "btnHangUp");
    QCOMPARE(Info(page), (QStringList{"Hang up", "Hang Up"}));
    Press(page, "btnHangUp");
    QCOMPARE(Info(page), QStringList{cannot});
}

void ConnectPageTest::entriesListedOnFocus() {
    ConsoleFixture fixture;
    // The script lists Zeta, Office and a failing Busy. The combo is expected in sorted order,
    // with the stored DialName Office selected.
    UseDialScript(fixture.Root(), "entry Zeta\nentry Office\nfail Busy 676\n");
    orvex::TvkMailServer(fixture.Root()).SetPara("DialName", "Office");
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kConnectPage);
    auto* entry = Child<QComboBox>(page, "cboEntry");
    entry->setFocus();
    // FocusIn is sent straight to the combo, so the list fills whether or not the test window
    // holds the focus.
    QFocusEvent focusIn(QEvent::FocusIn);
    QApplication::sendEvent(entry, &focusIn);
    QStringList items;
    for (int i = 0; i < entry->count(); ++i) items << entry->itemText(i);
    QCOMPARE(items, (QStringList{"Busy", "Office", "Zeta"}));
    QCOMPARE(entry->currentText(), QStringLiteral("Office"));
}

void ConnectPageTest::saveSetting() {
    ConsoleFixture fixture;
    {
        orvex::TvkMailServer store(fixture.Root());
        store.SetPara("DialUser", "isp-user");
        store.SetPara("DialPass", orvex::EncryptText("stored", orvex::kSettingsKey));
        store.SetPara("UseDial", "Y");
        store.SetPara("HangDial", "Y");
    }
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kConnectPage);
    QCOMPARE(Child<QLineEdit>(page, "UserNameEdit")->text(), QStringLiteral("isp-user"));
    QCOMPARE(Child<QLineEdit>(page, "PasswordEdit")->text(), QString());  // never shown
    QVERIFY(Child<QCheckBox>(page, "chkInterNet")->isChecked());
    // UseDial must turn to N while HangDial, which is left alone, stays Y. The entry is saved
    // trimmed, and an empty password field keeps the enciphered DialPass as it was.
    Child<QCheckBox>(page, "chkInterNet")->setChecked(false);
    Child<QComboBox>(page, "cboEntry")->setEditText(" Office ");
    Press(page, "btnSave");
    QCOMPARE(main.StatusText(0), QStringLiteral("Saved"));
    QCOMPARE(Para(fixture.Root(), "UseDial"), QStringLiteral("N"));
    QCOMPARE(Para(fixture.Root(), "HangDial"), QStringLiteral("Y"));
    QCOMPARE(Para(fixture.Root(), "DialName"), QStringLiteral("Office"));
    QCOMPARE(Para(fixture.Root(), "DialPass"), QString::fromStdString(orvex::EncryptText("stored", orvex::kSettingsKey)));

    // A typed password replaces DialPass, trimmed of its leading blank and enciphered with
    // kSettingsKey.
    Child<QLineEdit>(page, "PasswordEdit")->setText(" new");
    Press(page, "btnSave");
    QCOMPARE(Para(fixture.Root(), "DialPass"), QString::fromStdString(orvex::EncryptText("new", orvex::kSettingsKey)));
}

QTEST_MAIN(ConnectPageTest)
#include "connect_page_test.moc"
