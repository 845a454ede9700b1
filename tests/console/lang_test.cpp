// The language machinery: the text, tree and font rules over component paths, the
// message file lookup, the language menu re-translating every window, and the shipped
// language files being complete for every window the console has.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTableView>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "console/help/help.h"
#include "console/help/help_window.h"
#include "console/lang/lang.h"
#include "console/mainwindow/about_box.h"
#include "console/mainwindow/login_dialog.h"
#include "console/service/service_window.h"
#include "tests/console/console_fixture.h"

using namespace orvex::console;
using orvex::console::test::ConsoleFixture;
using orvex::console::test::ModalDriver;

namespace {

void WriteText(const QString& file, const QString& text) {
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

QString ReadText(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A small window: buttons, a 7-point label, a page owning a button, a tree.
struct TestWindow {
    QWidget window;
    QPushButton* a = new QPushButton(QStringLiteral("Alpha"), &window);
    QPushButton* b = new QPushButton(QStringLiteral("Beta"), &window);
    QPushButton* c = new QPushButton(QStringLiteral("Gamma"), &window);
    QLabel* tiny = new QLabel(QStringLiteral("Tiny"), &window);
    QFrame* page = new QFrame(&window);
    QPushButton* inner = new QPushButton(QStringLiteral("Inner"), page);
    QTreeWidget* tree = new QTreeWidget(&window);

    TestWindow() {
        window.setObjectName(QStringLiteral("frmTest"));
        window.setWindowTitle(QStringLiteral("Design Title"));
        a->setObjectName(QStringLiteral("btnA"));
        b->setObjectName(QStringLiteral("btnB"));
        c->setObjectName(QStringLiteral("btnC"));
        c->setToolTip(QStringLiteral("Gamma hint"));
        tiny->setObjectName(QStringLiteral("lblTiny"));
        QFont font = tiny->font();
        font.setPointSize(7);
        tiny->setFont(font);
        page->setObjectName(QStringLiteral("fmX"));
        page->setProperty("vkOwner", true);
        inner->setObjectName(QStringLiteral("btnInner"));
        tree->setObjectName(QStringLiteral("trvT"));
        auto* root = new QTreeWidgetItem(tree, {QStringLiteral("Root")});
        new QTreeWidgetItem(root, {QStringLiteral("Child")});
        new QTreeWidgetItem(tree, {QStringLiteral("Second")});
    }
};

}  // namespace

class LangTest : public QObject {
    Q_OBJECT
private slots:
    void rulesOverComponentPaths();
    void fontCharsetZeroIsRecorded();
    void translatedOnlyOnceUnlessForced();
    void messageLookup_data();
    void messageLookup();
    void languageMenuRetranslatesEveryWindow();
    void missingMessageFileKeepsLanguage();
    void shippedFilesAreComplete();
};

void LangTest::rulesOverComponentPaths() {
    QTemporaryDir dir;
    WriteText(dir.filePath("Test.ini"),
              "[Font]\nFontCharset=134\n"
              "[frmTest_Caption]\nfrmTest=Test Window\nbtnA=%\nbtnB=^\nbtnC=Changed\n"
              "[frmTest_Hint]\nbtnC=^\n"
              "[frmTest_fmX_Caption]\nbtnInner=Inner Translated\n"
              "[frmTesttrvT]\n0=Root Node\n1=%\n");
    TestWindow w;
    TvkLang la(dir.path());
    la.Enabled = false;
    la.MinFontSize = 8;
    la.FileName = QStringLiteral("Test.ini");
    la.Translate(&w.window, {});

    QCOMPARE(w.window.windowTitle(), QStringLiteral("Test Window"));
    QCOMPARE(w.a->text(), QStringLiteral("Alpha"));          // "%" keeps the design text
    QCOMPARE(w.b->text(), QString());                         // "^" empties it
    QCOMPARE(w.c->text(), QStringLiteral("Changed"));
    QCOMPARE(w.c->toolTip(), QString());
    QCOMPARE(w.inner->text(), QStringLiteral("Inner Translated"));  // the page's own section
    QCOMPARE(w.tree->topLevelItem(0)->text(0), QStringLiteral("Root Node"));
    QCOMPARE(w.tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("Child"));
    QCOMPARE(w.tiny->font().pointSize(), 8);  // raised to MinFontSize
    QCOMPARE(w.a->property("FontCharset").toInt(), 134);
    QCOMPARE(w.inner->property("FontCharset").toInt(), 134);

    // Entries that were missing were written with the design texts.
    TvkIniSetting ini(dir.path(), QStringLiteral("Test.ini"));
    QCOMPARE(ini.ReadIni("frmTest_Caption", "lblTiny", {}), QStringLiteral("Tiny"));
    QCOMPARE(ini.ReadIni("frmTesttrvT", "2", {}), QStringLiteral("Second"));
    QCOMPARE(ini.ReadIni("frmTest_Caption", "btnB", {}), QStringLiteral("^"));
    QCOMPARE(ini.ReadIni("frmTest_Caption", "btnInner", {}), QString());  // not the window's
    QCOMPARE(ini.ReadIni("frmTest_Hint", "btnA", {}), QString());  // a blank hint is not written
}

void LangTest::fontCharsetZeroIsRecorded() {
    QTemporaryDir dir;
    WriteText(dir.filePath("Test.ini"), "[Font]\nFontCharset=0\n");
    TestWindow w;
    TvkLang la(dir.path());
    la.Enabled = false;
    la.FileName = QStringLiteral("Test.ini");
    la.OnFontSize = [](int& size) { size = std::max(size, 10); };
    la.Translate(&w.window, {});
    TvkIniSetting ini(dir.path(), QStringLiteral("Test.ini"));
    QCOMPARE(ini.ReadIni("Font", "FontCharset", {}), QStringLiteral("1"));
    QCOMPARE(w.tiny->font().pointSize(), 10);  // OnFontSize has the last word
    // A language file that cannot be written changes nothing and raises nothing.
    TvkLang missing(dir.filePath("no/such/dir"));
    missing.Enabled = false;
    missing.FileName = QStringLiteral("/proc/none.ini");
    TestWindow other;
    missing.Translate(&other.window, {});
    QCOMPARE(other.a->text(), QStringLiteral("Alpha"));
}

void LangTest::translatedOnlyOnceUnlessForced() {
    QTemporaryDir dir;
    WriteText(dir.filePath("Test.ini"), "[frmTest_Caption]\nbtnA=One\n");
    TestWindow w;
    TvkLang la(dir.path());
    la.Enabled = false;
    la.FileName = QStringLiteral("Test.ini");
    la.Translate(&w.window, {});
    QCOMPARE(w.a->text(), QStringLiteral("One"));
    WriteText(dir.filePath("Test.ini"), "[frmTest_Caption]\nbtnA=Two\n");
    la.Translate(&w.window, {});
    QCOMPARE(w.a->text(), QStringLiteral("One"));
    la.ForceLanguageChange = true;
    la.Translate(&w.window, {});
    QCOMPARE(w.a->text(), QStringLiteral("Two"));
}

void LangTest::messageLookup_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("first line wins") << "Saved" << "First";
    QTest::newRow("other letter case is another key") << "saved" << "lower";
    QTest::newRow("no such key") << "SAVED" << "";
    QTest::newRow("text keeps later '='") << "Pair" << "a=b";
    QTest::newRow("text keeps its blanks") << "Box" << "Mailbox ";
    QTest::newRow("section headers are no keys") << "[Para]" << "";
}

void LangTest::messageLookup() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    QTemporaryDir dir;
    WriteText(dir.filePath("TestP.ini"), "[Para]\r\nSaved=First\r\nSaved=Second\r\nsaved=lower\r\nPair=a=b\r\nBox=Mailbox \r\n");
    TvkLang la(dir.path());
    la.LoadParas(QStringLiteral("TestP.ini"));
    QCOMPARE(la.GetMessageText(key), text);
}

void LangTest::languageMenuRetranslatesEveryWindow() {
    ConsoleFixture fixture;
    TfrmMain& main = fixture.OpenMain();
    QCOMPARE(main.windowTitle(), QStringLiteral("Orvex Manager"));
    QCOMPARE(main.Tree()->topLevelItem(0)->child(1)->text(0), QStringLiteral("Connection"));

    auto showAndClose = [](QDialog* dialog) {
        QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
        dialog->exec();
    };
    showAndClose(main.AboutBox());
    QCOMPARE(main.AboutBox()->windowTitle(), QStringLiteral("About Orvex"));

    struct Expect {
        Language language;
        const char* title;
        const char* domainNode;
        const char* setupPage;
        const char* aboutAction;
        const char* aboutTitle;
        const char* serviceTitle;
        const char* saved;
        const char* files;
        const char* dateColumn;
        const char* mailTab;
    };
    const Expect expectations[] = {
        {Language::SimplifiedChinese, "Orvex 管理器", "域名", "设置", "关于", "关于 Orvex", "Orvex 服务管理器", "已保存",
         "ChinaCn", "日期", "邮件"},
        {Language::TraditionalChinese, "Orvex 管理器", "網域", "設定", "關於", "關於 Orvex", "Orvex 服務管理員", "已儲存",
         "ChinaTw", "日期", "郵件"},
        {Language::English, "Orvex Manager", "Domain", "Setup", "About", "About Orvex", "Orvex Service Manager", "Saved",
         "English", "Date", "Mail"},
    };
    for (const Expect& e : expectations) {
        main.SetLanguage(e.language);
        QCOMPARE(main.windowTitle(), QString::fromUtf8(e.title));
        QCOMPARE(main.Tree()->topLevelItem(0)->child(0)->text(0), QString::fromUtf8(e.domainNode));
        QCOMPARE(main.Page(8)->findChild<QLabel*>(QStringLiteral("lblTitle"))->text(), QString::fromUtf8(e.setupPage));
        QCOMPARE(main.findChild<QAction*>(QStringLiteral("actAbout"))->text(), QString::fromUtf8(e.aboutAction));
        QCOMPARE(main.la().GetMessageText(QStringLiteral("Saved")), QString::fromUtf8(e.saved));
        // Grid titles and tab captions follow too.
        auto* grid = main.Page(7)->findChild<QTableView*>(QStringLiteral("dbgMain"));
        QCOMPARE(grid->model()->headerData(0, Qt::Horizontal).toString(), QString::fromUtf8(e.dateColumn));
        auto* tabs = main.Page(8)->findChild<QTabWidget*>();
        QCOMPARE(tabs->tabText(0), QString::fromUtf8(e.mailTab));
        // The other windows follow when they are next shown.
        showAndClose(main.AboutBox());
        QCOMPARE(main.AboutBox()->windowTitle(), QString::fromUtf8(e.aboutTitle));
        showAndClose(main.ServiceWindow());
        QCOMPARE(main.ServiceWindow()->windowTitle(), QString::fromUtf8(e.serviceTitle));
        QCOMPARE(main.findChild<QAction*>(QStringLiteral("actLe"))->isChecked(), e.language == Language::English);

        TvkIniSetting settings(fixture.ConfigDir(), QStringLiteral("OrvexConsole.ini"));
        QCOMPARE(settings.ReadIni("Language", "Language", {}), QStringLiteral("%1.ini").arg(QLatin1String(e.files)));
        QCOMPARE(settings.ReadIni("Para", "Para", {}), QStringLiteral("%1P.ini").arg(QLatin1String(e.files)));
    }
    // The next start comes up in the last language chosen.
    main.SetLanguage(Language::TraditionalChinese);
    TfrmMain& again = fixture.OpenMain();
    QCOMPARE(again.Tree()->topLevelItem(0)->child(0)->text(0), QStringLiteral("網域"));
    QCOMPARE(again.la().GetMessageText(QStringLiteral("Deleted")), QStringLiteral("已刪除"));
}

void LangTest::missingMessageFileKeepsLanguage() {
    ConsoleFixture fixture;
    QVERIFY(QFile::remove(QDir(fixture.DataDir()).filePath("ChinaTwP.ini")));
    TfrmMain& main = fixture.OpenMain();
    ModalDriver driver;
    main.SetLanguage(Language::TraditionalChinese);
    QCOMPARE(driver.messages.size(), 1);
    QVERIFY2(driver.messages[0].contains("ChinaTwP.ini"), qPrintable(driver.messages[0]));
    QCOMPARE(main.windowTitle(), QStringLiteral("Orvex Manager"));
    TvkIniSetting settings(fixture.ConfigDir(), QStringLiteral("OrvexConsole.ini"));
    QCOMPARE(settings.ReadIni("Language", "Language", QStringLiteral("<unset>")), QStringLiteral("<unset>"));
}

void LangTest::shippedFilesAreComplete() {
    // Every window of the console shown in every language: no entry is missing, so the
    // shipped files are left exactly as they are (a missing one would be self-filled).
    ConsoleFixture fixture;
    const QStringList files = {"English.ini", "ChinaCn.ini", "ChinaTw.ini"};
    QMap<QString, QString> before;
    for (const QString& f : files) before[f] = ReadText(QDir(fixture.DataDir()).filePath(f));
    TfrmMain& main = fixture.OpenMain();
    for (Language language : {Language::SimplifiedChinese, Language::TraditionalChinese, Language::English}) {
        main.SetLanguage(language);
        auto* inetBoxDialog = main.Page(4)->findChild<QDialog*>(QStringLiteral("frmInetBoxSetting"));
        QVERIFY(inetBoxDialog);
        TvkLang::SetTag(inetBoxDialog, 0);  // translated at every opening, as the page opens it
        for (QDialog* dialog :
             {static_cast<QDialog*>(main.AboutBox()), static_cast<QDialog*>(main.ServiceWindow()), inetBoxDialog}) {
            QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
            dialog->exec();
        }
        TfrmLogin login(3, {}, &main);
        QTimer::singleShot(0, &login, [&login] { login.reject(); });
        login.exec();
        main.hlpMain().ShowHelpTopic(QStringLiteral("Welcome.htm"));
        QVERIFY(main.hlpMain().Window());
        main.hlpMain().Window()->close();
        TvkLang::SetTag(main.hlpMain().Window(), 0);
    }
    for (const QString& f : files)
        QVERIFY2(ReadText(QDir(fixture.DataDir()).filePath(f)) == before[f], qPrintable(f + " was filled in"));

    // The Chinese files translate every text; message files carry the same keys.
    for (const QString& f : {QStringLiteral("ChinaCn"), QStringLiteral("ChinaTw")}) {
        for (const QString& suffix : {QStringLiteral(".ini"), QStringLiteral("P.ini")}) {
            QString english = ReadText(QDir(fixture.DataDir()).filePath("English" + suffix));
            QString chinese = ReadText(QDir(fixture.DataDir()).filePath(f + suffix));
            QStringList englishLines = english.split("\r\n"), chineseLines = chinese.split("\r\n");
            QCOMPARE(chineseLines.size(), englishLines.size());
            for (int i = 0; i < englishLines.size(); ++i) {
                QString e = englishLines[i], c = chineseLines[i];
                QCOMPARE(c.section('=', 0, 0), e.section('=', 0, 0));
                QString value = c.section('=', 1);
                bool plain = value == "%" || value.isEmpty() || e.startsWith("FontCharset") || !e.contains('=');
                bool hasHan = std::any_of(value.begin(), value.end(), [](QChar ch) { return ch.unicode() >= 0x2E80; });
                QVERIFY2(plain || hasHan, qPrintable(f + suffix + ": " + c));
            }
        }
    }
}

QTEST_MAIN(LangTest)
#include "lang_test.moc"
