// The Setup page driven through its widgets on a real install directory: what loading
// shows, what saving stores in aPara and in the web server's configuration file, and
// where a failure stops either.
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QSet>
#include <QTest>
#include <fstream>

#include "store/cipher.h"
#include "store/mail_server.h"
#include "store/parameter_catalogue.h"
#include "tests/console/console_fixture.h"
#include "tests/console/modal_script.h"
#include "tests/console/page_driver.h"

using namespace orvex::console;
using namespace orvex::console::test;

namespace {

// Page index handed to Navigate to open the Setup page in each test.
constexpr int kSetupPage = 8;
using Values = QMap<QString, QString>;  // component (or parameter) name -> value

// Single source of the web configuration path, so the file the tests write, the file save() reads
// back and the existence check in withoutWebService all agree.
std::filesystem::path WebConfig(const std::filesystem::path& root) { return root / "Web" / "conf" / "httpd.conf"; }

// The parent directories are created first because the stream does not create them. Binary mode
// keeps each "\n" as written, which matters because save() compares the file text byte for byte.
void WriteWebConfig(const std::filesystem::path& root, const std::string& text) {
    std::filesystem::create_directories(WebConfig(root).parent_path());
    std::ofstream(WebConfig(root), std::ios::binary) << text;
}

// Each pair goes straight into the store at root in QMap key order. Tests call this before
// OpenMain so the page finds the values when it loads.
void SetParas(const std::filesystem::path& root, const Values& paras) {
    orvex::TvkMailServer store(root);
    for (auto it = paras.begin(); it != paras.end(); ++it) store.SetPara(it.key().toStdString(), it.value().toStdString());
}

// A fresh store is opened on every call, so the result is whatever the page last wrote under root.
QString Para(const std::filesystem::path& root, const char* name) {
    return QString::fromStdString(orvex::TvkMailServer(root).GetPara(name));
}

// What a component shows: "1"/"0" for a box, the number of a number field, the text of a line.
QString Shown(QWidget* page, const QString& name) {
    // qFatal stops the whole run at once when a name is missing, instead of a null widget failing
    // later.
    QObject* w = page->findChild<QObject*>(name);
    if (!w) qFatal("no component %s", qPrintable(name));
    if (auto* box = qobject_cast<QCheckBox*>(w)) return box->isChecked() ? "1" : "0";
    if (auto* number = qobject_cast<QSpinBox*>(w)) return QString::number(number->value());
    // Any component that is neither a box nor a number field is taken as a line edit; these three
    // kinds are the only ones this helper reads.
    return qobject_cast<QLineEdit*>(w)->text();
}

// Values are set as a program would, not typed. setChecked still emits toggled when the state
// changes, which adminFieldsFollowProtect relies on. QSpinBox::setValue clamps to the field's
// range: typing 70000 into a field that ends at 65535 leaves 65535.
void Type(QWidget* page, const Values& values) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        QObject* w = page->findChild<QObject*>(it.key());
        if (!w) qFatal("no component %s", qPrintable(it.key()));
        if (auto* box = qobject_cast<QCheckBox*>(w))
            box->setChecked(it.value() == "1");
        else if (auto* number = qobject_cast<QSpinBox*>(w))
            number->setValue(it.value().toInt());
        else
            qobject_cast<QLineEdit*>(w)->setText(it.value());
    }
}

// click() runs the button's slot before returning, so any message box it opens has to be scripted
// beforehand.
void Press(QWidget* page, const char* button) { Child<QPushButton>(page, button)->click(); }

}  // namespace

// QtTest runs every private slot in turn. A slot paired with a _data slot runs once per row that
// the _data slot adds.
class SetupPageTest : public QObject {
    Q_OBJECT
private slots:
    void load_data();
    void load();
    void save_data();
    void save();
    void cancelReloadsHiddenFields();
    void adminFieldsFollowProtect();
    void withoutWebService();
    void protectNeedsAPassword_data();
    void protectNeedsAPassword();
    void numberFieldsFollowTheCatalogue();
    void captionsAndShortcuts();
};

void SetupPageTest::load_data() {
    QTest::addColumn<Values>("paras");
    QTest::addColumn<Values>("shown");
    QTest::addColumn<QString>("message");  // the error box; empty for none
    // Only an uppercase Y checks a box: "y" for InFilter shows unchecked, and "N" for Auth shows
    // unchecked.
    QTest::newRow("flags") << Values{{"Auth", "N"}, {"SenderFiltered", "Y"}, {"InFilter", "y"}, {"MTAUseSmtp", "Y"}}
                           << Values{{"chkAuth", "0"}, {"chkSenderFiltered", "1"}, {"chkIn", "0"}, {"chkMtaUseSmtp", "1"}}
                           << "";
    // A stored number outside the catalogue's range shows as the nearest allowed one; its
    // indicator still tells the stored 0.
    QTest::newRow("indicators") << Values{{"SmtpMailLimit", "0"}, {"SmtpRcptCount", "50"}, {"Expired", "0"}}
                                << Values{{"chkSmtpMailLimit", "0"}, {"intSmtpMailLimit", "1"},
                                          {"chkSmtpRcptCount", "1"}, {"chkExpired", "0"}, {"intExpired", "1"},
                                          {"chkFirstTry", "1"}}
                                << "";
    // A stored "0" means no manager: the line stays empty and its box unchecked.
    QTest::newRow("MailManage 0 shows empty") << Values{{"MailManage", "0"}}
                                              << Values{{"edtMailManage", ""}, {"chkMailManage", "0"}} << "";
    QTest::newRow("MailManage set") << Values{{"MailManage", "boss@office.example"}}
                                    << Values{{"edtMailManage", "boss@office.example"}, {"chkMailManage", "1"}} << "";
    // Whatever the three password parameters hold, their line edits stay empty after loading.
    QTest::newRow("passwords never shown") << Values{{"Pass", "c2VjcmV0"}, {"DDPass", "eHl6"}, {"MTAPass", "YWJj"}}
                                           << Values{{"edtPass", ""}, {"edtDDPass", ""}, {"edtMtaAuthPass", ""}} << "";
    // Loading stops at the first number it cannot read and shows one message. Fields loaded before
    // SmtpCount show their stored values (chkAuth on, the base SmtpMailLimit). FirstTry keeps 0
    // although 45 is stored, so it comes after the stop.
    QTest::newRow("bad number stops at its field")
        << Values{{"SmtpCount", "12x"}, {"Auth", "Y"}, {"FirstTry", "45"}}
        << Values{{"chkAuth", "1"}, {"intSmtpMailLimit", "10240000"}, {"intFirstTry", "0"}, {"edtDir", ""}}
        << "'12x' is not a valid integer value";
    QTest::newRow("submission port") << Values{{"SubmissionPort", "1587"}}
                                     << Values{{"intSubmissionPort", "1587"}} << "";
    // Unlike other number parameters, a blank SubmissionPort is no error: it shows 0, and loading
    // goes on to SmtpPort, which shows its 25.
    QTest::newRow("blank submission port is off") << Values{{"SubmissionPort", ""}}
                                                  << Values{{"intSubmissionPort", "0"}, {"intSmtpPort", "25"}} << "";
    // WebPort's 8000 comes from the configuration file's Port line. It and SmtpPort load before
    // Pop3Port, whose blank value stops the load before chkAction.
    QTest::newRow("empty number stops too") << Values{{"Pop3Port", ""}, {"SmtpPort", "2525"}}
                                            << Values{{"intWebPort", "8000"}, {"intSmtpPort", "2525"},
                                                      {"chkAction", "0"}}
                                            << "'' is not a valid integer value";
    QTest::newRow("IMAP port") << Values{{"ImapPort", "1143"}} << Values{{"intImapPort", "1143"}} << "";
    // A blank ImapPort shows 143 and loading continues, so the Administrator stored later still
    // appears.
    QTest::newRow("empty IMAP port is the standard one")
        << Values{{"ImapPort", ""}, {"Administrator", "boss"}}
        << Values{{"intImapPort", "143"}, {"edtAdministrator", "boss"}} << "";
    // 14x3 stops the load after SmtpPort, so edtAdministrator stays empty although "boss" is
    // stored.
    QTest::newRow("bad IMAP port stops at its field")
        << Values{{"ImapPort", "14x3"}, {"SmtpPort", "2525"}, {"Administrator", "boss"}}
        << Values{{"intSmtpPort", "2525"}, {"edtAdministrator", ""}} << "'14x3' is not a valid integer value";
}

// The configuration file and base parameters come first. The row's parameters are applied second
// and override them, so MailDir or SmtpMailLimit from a row would win.
void SetupPageTest::load() {
    QFETCH(Values, paras);
    QFETCH(Values, shown);
    QFETCH(QString, message);
    ConsoleFixture fixture;
    WriteWebConfig(fixture.Root(), "ServerRoot web\nPort 8000\n");
    SetParas(fixture.Root(), {{"SmtpMailLimit", "10240000"}, {"MailDir", ""}});
    SetParas(fixture.Root(), paras);
    TfrmMain& main = fixture.OpenMain();
    // The script must exist before Navigate, because loading happens on navigation and the error
    // box opens then; it answers Ok.
    ModalScript script({ModalScript::AnswerBox(QMessageBox::Ok)});
    ConsolePage* page = Navigate(main, kSetupPage);
    QCOMPARE(script.messages, message.isEmpty() ? QStringList() : QStringList{message});
    // Each key is prefixed to both sides, so a failure names the component that differs.
    for (auto it = shown.begin(); it != shown.end(); ++it)
        QCOMPARE(it.key() + "=" + Shown(page, it.key()), it.key() + "=" + it.value());
}

void SetupPageTest::save_data() {
    QTest::addColumn<Values>("typed");
    QTest::addColumn<Values>("stored");   // parameters afterwards
    QTest::addColumn<QString>("message");  // a message box; empty for none
    QTest::addColumn<QString>("portLine");  // the configuration file's Port line afterwards
    // Every row here expects "Saved" in the status bar, including the one that also shows a
    // message.
    QTest::addColumn<bool>("savedShown");

    // Enciphered with the same key save() stores under Pass, so a row that keeps the stored
    // password compares equal.
    const std::string oldPass = orvex::EncryptText("old", orvex::kSettingsKey);
    // The number is stored even with its indicator box off.
    QTest::newRow("unchecked limit still saves its number")
        << Values{{"chkSmtpMailLimit", "0"}, {"intSmtpMailLimit", "777"}}
        << Values{{"SmtpMailLimit", "777"}} << "" << "Port 8000" << true;
    // A password of only blanks counts as none typed, just as an empty one does: the stored Pass
    // and DDPass stay as they were.
    QTest::newRow("blank passwords keep the stored ones")
        << Values{{"edtPass", "   "}, {"edtDDPass", ""}}
        << Values{{"Pass", QString::fromStdString(oldPass)}, {"DDPass", "dd-old"}} << "" << "Port 8000" << true;
    // Blanks are trimmed before enciphering: " new " is stored as the cipher of "new". Checking
    // chkAction stores AdminCheck as Y.
    QTest::newRow("typed password stored enciphered and trimmed")
        << Values{{"chkAction", "1"}, {"edtPass", " new "}, {"edtMtaAuthPass", "mta"}}
        << Values{{"Pass", QString::fromStdString(orvex::EncryptText("new", orvex::kSettingsKey))},
                  {"MTAPass", QString::fromStdString(orvex::EncryptText("mta", orvex::kSettingsKey))},
                  {"AdminCheck", "Y"}}
        << "" << "Port 8000" << true;
    QTest::newRow("MailManage empty") << Values{{"edtMailManage", ""}} << Values{{"MailManage", ""}} << ""
                                      << "Port 8000" << true;
    // Only the Port line of the file changes; the ServerRoot and Listen lines around it stay.
    QTest::newRow("web port rewrites the configuration file")
        << Values{{"intWebPort", "8080"}, {"intSmtpPort", "2525"}}
        << Values{{"WebPort", "8080"}, {"SmtpPort", "2525"}} << "" << "Port 8080" << true;
    QTest::newRow("submission port")
        << Values{{"intSubmissionPort", "587"}} << Values{{"SubmissionPort", "587"}} << "" << "Port 8000" << true;
    // Values pass through the spin boxes' clamping: 0 and -5 become 1, and 70000 becomes 65535.
    // WebPort 1 is also written as "Port 1" in the file.
    QTest::newRow("port fields hold ports only")
        << Values{{"intWebPort", "0"}, {"intSmtpPort", "70000"}, {"intPop3Port", "-5"}, {"intImapPort", "0"}}
        << Values{{"WebPort", "1"}, {"SmtpPort", "65535"}, {"Pop3Port", "1"}, {"ImapPort", "1"}} << "" << "Port 1"
        << true;
    QTest::newRow("IMAP port saved") << Values{{"intImapPort", "1143"}} << Values{{"ImapPort", "1143"}} << ""
                                     << "Port 8000" << true;
    QTest::newRow("IMAP port above the range holds the highest port")
        << Values{{"intImapPort", "65536"}} << Values{{"ImapPort", "65535"}} << "" << "Port 8000" << true;
    // The missing directory gives a message, yet the rest is saved and "Saved" still shows.
    // MailDir stays empty, and " boss " is stored trimmed as "boss".
    QTest::newRow("missing directory: message, the rest saved")
        << Values{{"edtDir", "/nonexistent/orvex"}, {"edtAdministrator", " boss "}}
        << Values{{"MailDir", ""}, {"Administrator", "boss"}} << "The directory does not exist!" << "Port 8000"
        << true;
}

void SetupPageTest::save() {
    QFETCH(Values, typed);
    QFETCH(Values, stored);
    QFETCH(QString, message);
    QFETCH(QString, portLine);
    QFETCH(bool, savedShown);
    ConsoleFixture fixture;
    // Three lines, so the final compare shows that only the Port line is replaced and the lines
    // before and after it stay in place.
    WriteWebConfig(fixture.Root(), "ServerRoot web\nPort 8000\nListen x\n");
    SetParas(fixture.Root(), {{"Pass", QString::fromStdString(orvex::EncryptText("old", orvex::kSettingsKey))},
                              {"DDPass", "dd-old"},
                              {"Administrator", "admin"}});
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kSetupPage);
    // The status bar is cleared after navigation, so a "Saved" seen later must come from this OK.
    main.SetStatusText(QString());
    Type(page, typed);
    // Created after Type and before Press: only the OK press is expected to open a box.
    ModalScript script({ModalScript::AnswerBox(QMessageBox::Ok)});
    Press(page, "btnOK");
    QCOMPARE(script.messages, message.isEmpty() ? QStringList() : QStringList{message});
    for (auto it = stored.begin(); it != stored.end(); ++it)
        QCOMPARE(it.key() + "=" + Para(fixture.Root(), it.key().toLatin1().constData()), it.key() + "=" + it.value());
    QCOMPARE(QString::fromStdString(orvex::test::ReadFile(WebConfig(fixture.Root()))),
             "ServerRoot web\n" + portLine + "\nListen x\n");
    // StatusText(0) is the first status field, where a save reports "Saved".
    QCOMPARE(main.StatusText(0), savedShown ? QStringLiteral("Saved") : QString());
}

void SetupPageTest::cancelReloadsHiddenFields() {
    ConsoleFixture fixture;
    WriteWebConfig(fixture.Root(), "Port 80\n");
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kSetupPage);
    // A directory with blanks around it is stored trimmed.
    QTemporaryDir dir;
    Type(page, {{"edtDir", " " + dir.path() + " "}});
    Press(page, "btnOK");
    QCOMPARE(Para(fixture.Root(), "MailDir"), dir.path());

    // Cancel must put back what the first OK stored. intSecondTry returns to 60 rather than 5, and
    // edtDir to the trimmed path rather than "x".
    Type(page, {{"intSecondTry", "5"}, {"chkBootStartService", "1"}, {"intSmtpCount", "9"}, {"edtDir", "x"}});
    Press(page, "btnCancel");
    QCOMPARE(Shown(page, "intSecondTry"), QStringLiteral("60"));
    // These two parameters are not fixed by the test, so the expected display is taken from the
    // store.
    QCOMPARE(Shown(page, "chkBootStartService"), Para(fixture.Root(), "BootStartService") == "Y" ? "1" : "0");
    QCOMPARE(Shown(page, "intSmtpCount"), Para(fixture.Root(), "SmtpCount"));
    QCOMPARE(Shown(page, "edtDir"), dir.path());
}

void SetupPageTest::adminFieldsFollowProtect() {
    ConsoleFixture fixture;
    WriteWebConfig(fixture.Root(), "Port 80\n");
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kSetupPage);
    auto* user = Child<QLineEdit>(page, "edtAdministrator");
    auto* pass = Child<QLineEdit>(page, "edtPass");
    // On a fresh install, with Protect unchecked, the administrator name and password start
    // disabled, and toggling chkAction switches both together.
    QVERIFY(!user->isEnabled() && !pass->isEnabled());
    Type(page, {{"chkAction", "1"}});
    QVERIFY(user->isEnabled() && pass->isEnabled());
    Type(page, {{"chkAction", "0"}});
    QVERIFY(!user->isEnabled() && !pass->isEnabled());
}

void SetupPageTest::withoutWebService() {
    // No configuration file: the stored port shows and is saved; no file is made.
    ConsoleFixture fixture;
    SetParas(fixture.Root(), {{"WebPort", "8081"}});
    TfrmMain& main = fixture.OpenMain();
    // A script with no answers, checked by Done() after OK: this save is expected to pass without
    // any message box being answered.
    ModalScript script({});
    ConsolePage* page = Navigate(main, kSetupPage);
    QCOMPARE(Shown(page, "intWebPort"), QStringLiteral("8081"));
    Type(page, {{"intWebPort", "8082"}, {"edtAdministrator", "boss"}});
    Press(page, "btnOK");
    QVERIFY(script.Done());
    QCOMPARE(Para(fixture.Root(), "WebPort"), QStringLiteral("8082"));
    QCOMPARE(Para(fixture.Root(), "Administrator"), QStringLiteral("boss"));
    // The page saves WebPort but must not create a configuration file that was absent.
    QVERIFY(!std::filesystem::exists(WebConfig(fixture.Root())));
}

// Only the first row is refused: nothing stored and nothing but blanks typed. A stored password
// alone is enough.
void SetupPageTest::protectNeedsAPassword_data() {
    QTest::addColumn<QString>("storedPass");  // "" or the plain password stored before
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refused");
    QTest::newRow("no password stored, none typed") << "" << "  " << true;
    QTest::newRow("no password stored, one typed") << "" << "new" << false;
    QTest::newRow("password stored, none typed") << "old" << "" << false;
}

void SetupPageTest::protectNeedsAPassword() {
    QFETCH(QString, storedPass);
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    ConsoleFixture fixture;
    WriteWebConfig(fixture.Root(), "Port 80\n");
    // An empty stored password stays empty rather than being enciphered.
    const QString stored =
        storedPass.isEmpty() ? QString() : QString::fromStdString(orvex::EncryptText(storedPass.toStdString(), orvex::kSettingsKey));
    // Auth starts at N so the refusal branch can check that no field at all was written, not just
    // AdminCheck.
    SetParas(fixture.Root(), {{"AdminCheck", "N"}, {"Pass", stored}, {"Auth", "N"}});
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kSetupPage);
    main.SetStatusText(QString());
    Type(page, {{"chkAction", "1"}, {"edtAdministrator", "boss"}, {"edtPass", typed}, {"chkAuth", "1"}});
    ModalScript script({ModalScript::AnswerBox(QMessageBox::Ok)});
    Press(page, "btnOK");
    if (refused) {
        // Nothing is written: the console would let nobody in.
        QCOMPARE(script.messages,
                 QStringList{"Protect needs a password: type one, or every login to the console would fail."});
        QCOMPARE(Para(fixture.Root(), "AdminCheck"), QStringLiteral("N"));
        QCOMPARE(Para(fixture.Root(), "Auth"), QStringLiteral("N"));
        QCOMPARE(main.StatusText(0), QString());
        // After the refusal the page stays where it is, with the password field still visible for
        // typing.
        QVERIFY(Child<QLineEdit>(page, "edtPass")->isVisible());
        return;
    }
    QCOMPARE(script.messages, QStringList());
    QCOMPARE(Para(fixture.Root(), "AdminCheck"), QStringLiteral("Y"));
    QCOMPARE(main.StatusText(0), QStringLiteral("Saved"));
    // The login that Save leaves in place lets the administrator in.
    const std::string password = typed.trimmed().isEmpty() ? storedPass.toStdString() : typed.toStdString();
    QVERIFY(orvex::TvkMailServer(fixture.Root()).CheckAdministrator("boss", password));
}

void SetupPageTest::numberFieldsFollowTheCatalogue() {
    ConsoleFixture fixture;
    WriteWebConfig(fixture.Root(), "Port 80\n");
    TfrmMain& main = fixture.OpenMain();
    ConsolePage* page = Navigate(main, kSetupPage);
    // Each number field takes exactly what `orvexctl para set` takes for its parameter.
    const QMap<QString, const char*> fields{
        {"intSmtpMailLimit", "SmtpMailLimit"}, {"intSmtpRcptCount", "SmtpRcptCount"}, {"intSmtpCount", "SmtpCount"},
        {"intFirstTry", "FirstTry"},           {"intSecondTry", "SecondTry"},         {"intThirdTry", "ThirdTry"},
        {"intOtherTry", "OtherTry"},           {"intExpired", "Expired"},             {"intWebPort", "WebPort"},
        {"intSmtpPort", "SmtpPort"},           {"intPop3Port", "Pop3Port"},           {"intImapPort", "ImapPort"},
        {"intSubmissionPort", "SubmissionPort"}};
    // Counting the spin boxes makes a number field added without an entry in the map fail here.
    QCOMPARE(page->findChildren<QSpinBox*>().size(), fields.size());
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        auto* field = Child<QSpinBox>(page, it.key().toLatin1().constData());
        const orvex::ParameterDefinition* parameter = orvex::FindParameter(it.value());
        QVERIFY(parameter);
        const std::int64_t min = field->minimum(), max = field->maximum();
        // Each bound is probed from both sides in 64 bits, so max + 1 cannot overflow. For a port
        // field spanning 1 to 65535, 0 and 65536 must be refused by the catalogue, and 1 and 65535
        // accepted.
        for (std::int64_t value : {min - 1, min, max, max + 1}) {
            bool inField = value >= min && value <= max;
            // ParameterValueProblem gives nothing when the catalogue accepts the text, and a
            // problem otherwise.
            bool accepted = !orvex::ParameterValueProblem(*parameter, std::to_string(value));
            QVERIFY2(inField == accepted, qPrintable(it.key() + " " + QString::number(value)));
        }
    }
    // What a user types beyond the range never reaches the database.
    auto* smtpPort = Child<QSpinBox>(page, "intSmtpPort");
    // Real key presses go through the spin box's input handling, unlike setValue in Type.
    smtpPort->selectAll();
    QTest::keyClicks(smtpPort, QStringLiteral("70000"));
    QVERIFY(smtpPort->value() <= 65535);
    Press(page, "btnOK");
    // After OK, every stored number must pass the same catalogue check the command line applies.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const std::string value = Para(fixture.Root(), it.value()).toStdString();
        auto problem = orvex::ParameterValueProblem(*orvex::FindParameter(it.value()), value);
        QVERIFY2(!problem, problem ? problem->c_str() : "");
    }
}

void SetupPageTest::captionsAndShortcuts() {
    ConsoleFixture fixture;
    WriteWebConfig(fixture.Root(), "Port 80\n");
    TfrmMain& main = fixture.OpenMain();
    // Each language must give its four buttons distinct Alt keys.
    for (Language language : {Language::English, Language::SimplifiedChinese, Language::TraditionalChinese}) {
        main.SetLanguage(language);
        ConsolePage* page = Navigate(main, kSetupPage);
        // One Alt key per button.
        QSet<QChar> keys;
        for (const char* name : {"btnRefresh", "btnOK", "btnCancel", "btnHelp"}) {
            const QString text = Child<QPushButton>(page, name)->text();
            // The character after the first '&' is the Alt key. The check after it makes sure '&'
            // is not the last character.
            const qsizetype amp = text.indexOf(QLatin1Char('&'));
            QVERIFY2(amp >= 0 && amp + 1 < text.size(), qPrintable(text));
            // Lowercased so "&O" and "&o" count as the same key.
            const QChar key = text.at(amp + 1).toLower();
            QVERIFY2(!keys.contains(key), qPrintable(name + QStringLiteral(": ") + text));
            keys.insert(key);
        }
    }
    // English is chosen again so the caption is compared in that language.
    main.SetLanguage(Language::English);
    ConsolePage* page = Navigate(main, kSetupPage);
    QCOMPARE(Child<QCheckBox>(page, "chkSmtpRcptCount")->text(), QStringLiteral("Mail Recipients Count Limitation"));
}

// QTEST_MAIN builds the application and runs every private slot. The .moc include is needed
// because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(SetupPageTest)
#include "setup_page_test.moc"
