// The language machinery: the text, tree and font rules over component paths, the
// message file lookup, the language menu re-translating every window, and the shipped
// language files being complete for every window the console has.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTableWidget>
#include <QTextBrowser>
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
#include "console/pages/grid/data_grid.h"
#include "console/pages/inetbox/receive_window.h"
#include "console/pages/mailbox_dialog.h"
#include "console/service/service_window.h"
#include "tests/console/console_fixture.h"
#include "tests/console/modal_script.h"
#include "tests/console/page_driver.h"

using namespace orvex::console;
using namespace orvex::console::test;

namespace {

// Opens with Truncate so a second call replaces the whole file rather than appending. A failed
// open is recorded by QVERIFY, which returns only from this helper, so the calling test goes on
// with whatever file is there.
void WriteText(const QString& file, const QString& text) {
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// A file that cannot be opened reads as an empty string, so a missing file compares equal to an
// empty one.
QString ReadText(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The texts of a language and a message file, by section and key.
QMap<QString, QString> FileTexts(const QString& dataDir, const QString& languageFile, const QString& messageFile) {
    // Each key is the section header line, brackets included, joined to the entry key, e.g.
    // "[frmTest_Caption]" + "btnA" gives "[frmTest_Caption]btnA". Lines before any header get an
    // empty prefix. The message file is read second, so an equal combined key from it overwrites
    // the language file's text.
    QMap<QString, QString> texts;
    for (const QString& file : {languageFile, messageFile}) {
        QString section;
        for (QString line : ReadText(QDir(dataDir).filePath(file)).split(QLatin1Char('\n'))) {
            // Removing '\r' lets CRLF files split on '\n' without a trailing '\r' on each key and
            // text.
            line.remove(QLatin1Char('\r'));
            if (line.startsWith(QLatin1Char('['))) {
                section = line;
            } else if (qsizetype eq = line.indexOf(QLatin1Char('=')); eq > 0 && section != QLatin1String("[Font]")) {
                texts[section + line.left(eq)] = line.mid(eq + 1);
            }
        }
    }
    return texts;
}

// Every text a window shows or can show: titles, captions, tool tips, list and grid
// cells, headers, drop-down entries; hidden parts too (pages not in front, tabs behind),
// but not those of the dialogs it holds.
QStringList WindowTexts(QWidget* window) {
    // What belongs to another window (a dialog not open now) is not shown.
    auto own = [window](QObject* o) {
        // Walks up to the first QWidget ancestor and decides by its top-level window. QActions are
        // not widgets, so an action counts where its owning widget lives. An object with no widget
        // ancestor counts as not shown.
        for (; o; o = o->parent())
            if (auto* w = qobject_cast<QWidget*>(o)) return w->window() == window;
        return false;
    };
    // The title is kept even for a file dialog, which returns straight after adding its filters.
    QStringList texts{window->windowTitle()};
    // Qt's file dialog: only the filters are the console's, the rest is Qt's own.
    if (auto* files = qobject_cast<QFileDialog*>(window)) return texts << files->nameFilters();
    for (QAction* a : window->findChildren<QAction*>())
        if (own(a)) texts << a->text() << a->toolTip() << a->statusTip();
    // findChildren is recursive and nothing here checks visibility, so pages not in front and tabs
    // behind are collected too.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!own(w)) continue;
        texts << w->toolTip();
        if (auto* l = qobject_cast<QLabel*>(w)) texts << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) texts << g->title();
        if (auto* m = qobject_cast<QMenu*>(w)) texts << m->title();
        if (auto* t = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < t->count(); ++i) texts << t->tabText(i);
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) texts << c->itemText(i);
        if (auto* tree = qobject_cast<QTreeWidget*>(w))
            for (QTreeWidgetItemIterator it(tree); *it; ++it) texts << (*it)->text(0);
        // A view without a model is skipped. With one, each column contributes its header and at
        // most its first 30 cells, which bounds the work on large grids.
        if (auto* view = qobject_cast<QTableView*>(w); view && view->model()) {
            QAbstractItemModel* model = view->model();
            for (int column = 0; column < model->columnCount(); ++column) {
                texts << model->headerData(column, Qt::Horizontal).toString();
                for (int row = 0; row < std::min(model->rowCount(), 30); ++row)
                    texts << model->index(row, column).data().toString();
            }
        }
        if (auto* box = qobject_cast<QMessageBox*>(w)) texts << box->text();
        if (auto* input = qobject_cast<QInputDialog*>(w)) texts << input->labelText();
    }
    // Widgets without a tool tip or caption add empty strings; removing them keeps "no text" from
    // counting as a text.
    texts.removeAll(QString());
    return texts;
}

// A script step recording the modal window's texts, then closing it.
ModalScript::Step Record(QStringList& into) {
    // into is captured by reference, so the list must outlive the script that runs this step. The
    // texts are taken before closing. A message box with a No button gets No, so a question such
    // as a delete confirmation is not carried out. Any other dialog, including a box without No,
    // is rejected from a zero-delay timer, which runs only after this step has returned.
    return [&into](QWidget* modal) {
        into << WindowTexts(modal);
        if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->button(QMessageBox::No))
            ModalScript::Press(box->button(QMessageBox::No));
        else if (auto* dialog = qobject_cast<QDialog*>(modal))
            QTimer::singleShot(0, dialog, &QDialog::reject);
        return true;
    };
}

// A small window: buttons, a 7-point label, a page owning a button, a tree.
struct TestWindow {
    // window is declared first, so it exists before the members below are created with it as
    // parent. It owns them all and deletes them when it is destroyed.
    QWidget window;
    QPushButton* a = new QPushButton(QStringLiteral("Alpha"), &window);
    QPushButton* b = new QPushButton(QStringLiteral("Beta"), &window);
    QPushButton* c = new QPushButton(QStringLiteral("Gamma"), &window);
    // A 7-point font lies below the MinFontSize of 8 set in the first test, so that test can see
    // the label raised.
    QLabel* tiny = new QLabel(QStringLiteral("Tiny"), &window);
    QFrame* page = new QFrame(&window);
    // Parented to the page, not to the window, so its entry is looked up through the page's
    // section.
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
        // With this property set, the first test expects btnInner to be read from
        // "[frmTest_fmX_Caption]" and not to be written into the window's own section.
        page->setProperty("vkOwner", true);
        inner->setObjectName(QStringLiteral("btnInner"));
        tree->setObjectName(QStringLiteral("trvT"));
        // Items are numbered in tree order: Root is 0, Child is 1, Second is 2. That is why "1=%"
        // keeps "Child" and entry "2" is written with "Second".
        auto* root = new QTreeWidgetItem(tree, {QStringLiteral("Root")});
        new QTreeWidgetItem(root, {QStringLiteral("Child")});
        new QTreeWidgetItem(tree, {QStringLiteral("Second")});
    }
};

}  // namespace

// Each slot builds its own temporary directory or fixture, so no test depends on files left behind
// by another; messageLookup runs once per row from messageLookup_data.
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
    void noTextOfAnotherLanguage();
    void helpInTheChosenLanguage();
};

// Section names are the window name plus "_Caption" or "_Hint". A page's section puts its own name
// between them. A tree's section is the window name and the tree name with no separator.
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
    // Besides applying the file's texts, Translate writes back entries the file lacks, using the
    // design texts; the checks on ini below read those entries.
    la.Translate(&w.window, {});

    QCOMPARE(w.window.windowTitle(), QStringLiteral("Test Window"));
    QCOMPARE(w.a->text(), QStringLiteral("Alpha"));          // "%" keeps the design text
    QCOMPARE(w.b->text(), QString());                         // "^" empties it
    QCOMPARE(w.c->text(), QStringLiteral("Changed"));
    // "^" under the hint section empties the tool tip the same way it empties a caption.
    QCOMPARE(w.c->toolTip(), QString());
    QCOMPARE(w.inner->text(), QStringLiteral("Inner Translated"));  // the page's own section
    QCOMPARE(w.tree->topLevelItem(0)->text(0), QStringLiteral("Root Node"));
    QCOMPARE(w.tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("Child"));
    QCOMPARE(w.tiny->font().pointSize(), 8);  // raised to MinFontSize
    // The charset from [Font] is set as a property on every widget, including one nested in a
    // page.
    QCOMPARE(w.a->property("FontCharset").toInt(), 134);
    QCOMPARE(w.inner->property("FontCharset").toInt(), 134);

    // Entries that were missing were written with the design texts.
    TvkIniSetting ini(dir.path(), QStringLiteral("Test.ini"));
    QCOMPARE(ini.ReadIni("frmTest_Caption", "lblTiny", {}), QStringLiteral("Tiny"));
    QCOMPARE(ini.ReadIni("frmTesttrvT", "2", {}), QStringLiteral("Second"));
    QCOMPARE(ini.ReadIni("frmTest_Caption", "btnB", {}), QStringLiteral("^"));
    // The page's button belongs to the page's section, so no entry for it is added to the
    // window's.
    QCOMPARE(ini.ReadIni("frmTest_Caption", "btnInner", {}), QString());  // not the window's
    // btnA has no tool tip, and an empty design hint produces no entry.
    QCOMPARE(ini.ReadIni("frmTest_Hint", "btnA", {}), QString());  // a blank hint is not written
}

// A charset of 0 in the file is not kept: after translating, the file holds "1" for it.
void LangTest::fontCharsetZeroIsRecorded() {
    QTemporaryDir dir;
    WriteText(dir.filePath("Test.ini"), "[Font]\nFontCharset=0\n");
    TestWindow w;
    TvkLang la(dir.path());
    la.Enabled = false;
    la.FileName = QStringLiteral("Test.ini");
    // The hook raises any size below 10 to 10, so the 7-point label ends at 10 even though
    // MinFontSize is not set here.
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
    // The window is remembered as translated, so a changed file has no effect on a second call.
    la.Translate(&w.window, {});
    QCOMPARE(w.a->text(), QStringLiteral("One"));
    // With ForceLanguageChange set, the same window is read again and picks up "Two".
    la.ForceLanguageChange = true;
    la.Translate(&w.window, {});
    QCOMPARE(w.a->text(), QStringLiteral("Two"));
}

void LangTest::messageLookup_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    // "Saved" occurs twice in the file, and the lookup returns the first line's text.
    QTest::newRow("first line wins") << "Saved" << "First";
    QTest::newRow("other letter case is another key") << "saved" << "lower";
    QTest::newRow("no such key") << "SAVED" << "";
    QTest::newRow("text keeps later '='") << "Pair" << "a=b";
    QTest::newRow("text keeps its blanks") << "Box" << "Mailbox ";
    // The header line "[Para]" itself is not a key, so looking it up gives an empty string.
    QTest::newRow("section headers are no keys") << "[Para]" << "";
}

void LangTest::messageLookup() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    QTemporaryDir dir;
    // CRLF line ends are used. The blank after "Mailbox" must survive, together with the '\r' that
    // follows it being stripped.
    WriteText(dir.filePath("TestP.ini"), "[Para]\r\nSaved=First\r\nSaved=Second\r\nsaved=lower\r\nPair=a=b\r\nBox=Mailbox \r\n");
    TvkLang la(dir.path());
    // The file name is resolved in the directory given to the constructor.
    la.LoadParas(QStringLiteral("TestP.ini"));
    QCOMPARE(la.GetMessageText(key), text);
}

void LangTest::languageMenuRetranslatesEveryWindow() {
    ConsoleFixture fixture;
    TfrmMain& main = fixture.OpenMain();
    QCOMPARE(main.windowTitle(), QStringLiteral("Orvex Manager"));
    QCOMPARE(main.Tree()->topLevelItem(0)->child(1)->text(0), QStringLiteral("Connection"));

    // The reject is queued with a zero timer so it runs inside exec's own event loop. Calling
    // reject before exec would leave exec blocking.
    auto showAndClose = [](QDialog* dialog) {
        QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
        dialog->exec();
    };
    // The About box is shown once in English first, so the loop below checks that a box that was
    // already translated gets translated again after a language change.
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
    // English comes last, and the test starts in English, so every switch is a real change. The
    // last field is the file stem, so "ChinaCn" leads to "ChinaCn.ini" and "ChinaCnP.ini".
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
        // The English menu entry is checked only while English is the chosen language.
        QCOMPARE(main.findChild<QAction*>(QStringLiteral("actLe"))->isChecked(), e.language == Language::English);

        // The choice is stored as file names in the configuration, e.g. Language=ChinaTw.ini and
        // Para=ChinaTwP.ini.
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
    // Only the Traditional Chinese message file is removed; its language file stays in place.
    QVERIFY(QFile::remove(QDir(fixture.DataDir()).filePath("ChinaTwP.ini")));
    TfrmMain& main = fixture.OpenMain();
    // The driver records the message boxes shown while it lives. It is created before the switch
    // so it can catch the one that names the missing file.
    ModalDriver driver;
    main.SetLanguage(Language::TraditionalChinese);
    QCOMPARE(driver.messages.size(), 1);
    QVERIFY2(driver.messages[0].contains("ChinaTwP.ini"), qPrintable(driver.messages[0]));
    // The window stays in English, and no language entry is written, so reading it returns the
    // default "<unset>".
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
    // Takes the contents before any window is shown, so any entry written back by a translation
    // shows up as a difference at the end.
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
        // The receive window as a collection shows it: its labels hold the run's data.
        TfrmMsgForm receive(&main);
        // Opened, given info and closed, so its labels hold values from this run and not their
        // design texts.
        receive.Open("ann-isp", "pop.isp.example");
        receive.SetInfo("1/3");
        receive.Close();
        main.hlpMain().ShowHelpTopic(QStringLiteral("Welcome.htm"));
        QVERIFY(main.hlpMain().Window());
        main.hlpMain().Window()->close();
        // Resetting the help window's mark lets it be translated again in the next language.
        TvkLang::SetTag(main.hlpMain().Window(), 0);
    }
    for (const QString& f : files)
        QVERIFY2(ReadText(QDir(fixture.DataDir()).filePath(f)) == before[f], qPrintable(f + " was filled in"));

    // The Chinese files translate every text; message files carry the same keys.
    for (const QString& f : {QStringLiteral("ChinaCn"), QStringLiteral("ChinaTw")}) {
        for (const QString& suffix : {QStringLiteral(".ini"), QStringLiteral("P.ini")}) {
            QString english = ReadText(QDir(fixture.DataDir()).filePath("English" + suffix));
            QString chinese = ReadText(QDir(fixture.DataDir()).filePath(f + suffix));
            // The files are paired line by line, so a Chinese file must have exactly as many lines
            // as the English one and the same key on each line.
            QStringList englishLines = english.split("\r\n"), chineseLines = chinese.split("\r\n");
            QCOMPARE(chineseLines.size(), englishLines.size());
            for (int i = 0; i < englishLines.size(); ++i) {
                QString e = englishLines[i], c = chineseLines[i];
                // section('=', 0, 0) is the text before the first '=', or the whole line when it
                // has none, so header lines are compared whole.
                QCOMPARE(c.section('=', 0, 0), e.section('=', 0, 0));
                QString value = c.section('=', 1);
                // Lines that need no Chinese are "%" (keep the design text), empty values, the
                // charset line and lines with no '=' (headers and blank lines).
                bool plain = value == "%" || value.isEmpty() || e.startsWith("FontCharset") || !e.contains('=');
                // Any character at or above U+2E80, where the CJK radicals begin, counts as
                // Chinese.
                bool hasHan = std::any_of(value.begin(), value.end(), [](QChar ch) { return ch.unicode() >= 0x2E80; });
                QVERIFY2(plain || hasHan, qPrintable(f + suffix + ": " + c));
            }
        }
    }
}

void LangTest::noTextOfAnotherLanguage() {
    // Every window and message in each language: no text equals another language's text
    // for the same key where the chosen language says something else.
    ConsoleFixture fixture;
    {
        // The parameter is written through a store whose destructor runs at the closing brace,
        // before the main window opens.
        orvex::TvkMailServer store(fixture.Root());
        store.SetPara("AdminCheck", "Y");
    }
    TfrmMain& main = fixture.OpenMain();
    struct Files {
        Language language;
        const char* languageFile;
        const char* messageFile;
    };
    const Files all[] = {{Language::SimplifiedChinese, "ChinaCn.ini", "ChinaCnP.ini"},
                         {Language::TraditionalChinese, "ChinaTw.ini", "ChinaTwP.ini"},
                         {Language::English, "English.ini", "EnglishP.ini"}};
    for (const Files& chosen : all) {
        main.SetLanguage(chosen.language);
        const auto own = FileTexts(fixture.DataDir(), chosen.languageFile, chosen.messageFile);
        const QStringList ownTexts = own.values();
        QMap<QString, QString> foreign;  // text -> the key it belongs to in another language
        for (const Files& other : all) {
            if (other.language == chosen.language) continue;
            const auto texts = FileTexts(fixture.DataDir(), other.languageFile, other.messageFile);
            // A text counts as foreign when, once trimmed, it is longer than one character (so
            // "%", "^" and "" are left out), the chosen language has a different text under the
            // same key, and the chosen language uses it nowhere. For example, English "Saved"
            // becomes foreign when a Chinese language is chosen. If several keys share a text, the
            // last one seen names it.
            for (auto it = texts.begin(); it != texts.end(); ++it)
                if (it.value().trimmed().size() > 1 && own.value(it.key()) != it.value() && !ownTexts.contains(it.value()))
                    foreign[it.value()] = QStringLiteral("%1 of %2").arg(it.key(), QLatin1String(other.languageFile));
        }

        QStringList shown;
        // Pages 2 and 9 are not visited. Navigating first builds the other pages, so the main
        // window's texts include all of them.
        for (int page : {0, 1, 3, 4, 5, 6, 7, 8, 10}) Navigate(main, page);
        shown << WindowTexts(&main);
        {
            // One Record step for each of the five modal windows the five actions below open. Done
            // checks that every step was used.
            ModalScript script{{Record(shown), Record(shown), Record(shown), Record(shown), Record(shown)}};
            main.AboutBox()->exec();
            main.ServiceWindow()->exec();
            // DirectConnection runs the action's trigger now, so its dialog opens inside this
            // scope while the script is active.
            QMetaObject::invokeMethod(Child<QAction>(main.Page(3), "actAdd"), &QAction::trigger, Qt::DirectConnection);
            Child<QPushButton>(Navigate(main, 7), "btnDelete")->click();
            Child<QPushButton>(Navigate(main, 10), "btnExport")->click();
            QVERIFY(script.Done());
        }
        {
            // Four steps for the filter, the search, the delete-all question and the mail fetch
            // settings dialog.
            ModalScript script{{Record(shown), Record(shown), Record(shown), Record(shown)}};
            Child<GridNavigator>(Navigate(main, 7), "navMain")->Filter();
            Child<GridNavigator>(main.Page(7), "navMain")->Search();
            auto* all = Child<QPushButton>(main.Page(7), "btnDeleteAll");
            all->click();
            auto* inetBoxDialog = Child<QDialog>(main.Page(4), "frmInetBoxSetting");
            TvkLang::SetTag(inetBoxDialog, 0);
            inetBoxDialog->exec();
            QVERIFY(script.Done());
        }
        TfrmMsgForm receive(&main);
        receive.Open("ann-isp", "pop.isp.example");
        shown << WindowTexts(&receive);
        receive.Close();
        {
            TfrmLogin login(3, {}, &main);
            // exec blocks until the dialog closes, so the texts are taken from a timer that runs
            // inside its loop.
            QTimer::singleShot(0, &login, [&] {
                shown << WindowTexts(&login);
                login.reject();
            });
            login.exec();
        }
        // The same wrong name and password are given at every prompt, so the check has to fail.
        ModalDriver driver({{QStringLiteral("nobody"), QStringLiteral("wrong")}});
        QVERIFY(!main.LoginCheck());
        QCOMPARE(driver.messages.size(), 4);  // three wrong logins, then one press too many
        shown << driver.messages;

        QStringList wrong;
        // Each foreign text is reported once, with the key and file it comes from.
        for (const QString& text : shown)
            if (foreign.contains(text) && !wrong.contains(text))
                wrong << QStringLiteral("\"%1\" (%2)").arg(text, foreign.value(text));
        QVERIFY2(wrong.isEmpty(), qPrintable(QLatin1String(chosen.languageFile) + " shows " + wrong.join(", ")));
    }
}

void LangTest::helpInTheChosenLanguage() {
    ConsoleFixture fixture;
    TfrmMain& main = fixture.OpenMain();
    const struct {
        Language language;
        const char* title;
    } expectations[] = {{Language::SimplifiedChinese, "邮件"}, {Language::TraditionalChinese, "郵件"},
                        {Language::English, "Emails"}};
    for (const auto& e : expectations) {
        main.SetLanguage(e.language);
        main.hlpMain().ShowHelpTopic(QStringLiteral("tMail.htm"));
        QVERIFY(main.hlpMain().Window());
        auto* browser = Child<QTextBrowser>(main.hlpMain().Window(), "brwHelp");
        // The document title comes from the page in the chosen language's help folder.
        QCOMPARE(browser->documentTitle(), QString::fromUtf8(e.title));
        // Its links stay in that language.
        Child<QPushButton>(main.hlpMain().Window(), "btnContents")->click();
        // The Contents button must lead to Welcome.htm in the same folder as the current help
        // files, not in the English one.
        QVERIFY(browser->source().path().endsWith(QLatin1String("/Welcome.htm")));
        QCOMPARE(QFileInfo(browser->source().path()).dir(), QFileInfo(QDir(fixture.DataDir()).filePath(
                                                                main.hlpMain().HelpFile + "/Welcome.htm")).dir());
        main.hlpMain().Window()->close();
    }
    // Every page exists in every language.
    for (const char* folder : {"help", "help/zh_CN", "help/zh_TW"}) {
        // Every help folder, including the English one compared with itself, must list the same
        // .htm names.
        QStringList pages = QDir(QDir(fixture.DataDir()).filePath(folder)).entryList({"*.htm"}, QDir::Files);
        QCOMPARE(pages, QDir(QDir(fixture.DataDir()).filePath("help")).entryList({"*.htm"}, QDir::Files));
    }
}

// QTEST_MAIN builds the application and runs the private slots in the order they are declared.
QTEST_MAIN(LangTest)
#include "lang_test.moc"
