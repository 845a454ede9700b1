/*
 * Builds and runs the console's main window: a menu bar and toolbar of named actions, a navigation
 * tree beside a stack of pages, and a status bar whose panels are refreshed every half second. The
 * constructor wires the language component, the login handler and the settings transfer, then
 * builds actions before menus (the menus look actions up by object name), then the tree and the
 * status bar, then restores the saved position and loads the saved language. Choosing a tree node
 * closes the database, shows that node's page and closes the database again, so a connection is
 * held only while a page works. A language change reloads the messages, translates the window
 * again, tells every page and stores the choice in the console's ini file. main starts the event
 * loop only when LoginCheck returns true.
 */
#include "console/mainwindow/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QLocale>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "console/help/help_window.h"
#include "console/mainwindow/about_box.h"
#include "console/mainwindow/error_box.h"
#include "console/mainwindow/lock_keys.h"
#include "console/mainwindow/wait_cursor.h"
#include "console/pages/page_factory.h"
#include "console/settings_transfer/settings_transfer.h"
#include "console/service/service_window.h"

namespace orvex::console {

namespace {

const QString kTitle = QStringLiteral("Orvex Manager");
// The page number stored in a group node; Navigate shows no page for it.
constexpr int kNoPage = -1;
constexpr int kDomainPage = 0;
// The status panels' refresh interval, in milliseconds.
constexpr int kStatusMs = 500;
// Minimum widths indexed like panels_. Entry 0 is never applied, because panel 0 stretches.
constexpr std::array<int, 7> kPanelWidths = {200, 35, 33, 70, 60, 60, 50};
// The first opening's size: every column of the Emails grid that matters shows on a
// 1366 x 768 screen. Later openings take the size the window was closed at.
constexpr QSize kOpeningSize(1240, 680);

// The navigation tree keeps the width its captions need: the splitter and the window
// cannot squeeze it below that.
class NavigationTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    // The widest caption shown in column 0, plus both frame edges, plus room for a vertical scroll
    // bar, so a scroll bar never covers a caption. The height is the default one.
    QSize minimumSizeHint() const override {
        int width = sizeHintForColumn(0) + 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        return {width, QTreeWidget::minimumSizeHint().height()};
    }
};

// The navigation tree: caption as designed, level, page number (kNoPage for a group).
struct Node {
    const char* caption;
    int level;
    int page;
};
// Order matters. A level-1 node hangs under the nearest level-0 node before it, so the list has to
// begin at level 0. Each node with a page number creates its page in this order.
constexpr std::array<Node, 11> kNodes = {{
    {"General", 0, kNoPage},
    {"Domain", 1, 0},
    {"Contection", 1, 1},
    {"Email Box", 0, kNoPage},
    {"Local Mailbox", 1, 3},
    {"External Mailbox", 1, 4},
    {"Backup Mailbox", 1, 5},
    {"Mail Group", 1, 6},
    {"Emails", 0, 7},
    {"Setup", 0, 8},
    {"Event", 0, 10},
}};

struct LanguageFiles {
    Language language;
    const char* action;
    const char* caption;
    const char* languageFile;
    const char* messageFile;
    const char* helpFolder;  // in the data directory
};
// BuildMenus finds these action names through findChild. SetLanguage loads these files and stores
// the language and message file names in the console's ini file.
constexpr std::array<LanguageFiles, 3> kLanguages = {{
    {Language::SimplifiedChinese, "actLc", "Simplified Chinese", "ChinaCn.ini", "ChinaCnP.ini", "help/zh_CN"},
    {Language::TraditionalChinese, "actLt", "Traditional Chinese", "ChinaTw.ini", "ChinaTwP.ini", "help/zh_TW"},
    {Language::English, "actLe", "English", "English.ini", "EnglishP.ini", "help"},
}};

// The help pages in the language of the language file; English for a file of another name.
QString HelpFolderOf(const QString& languageFile) {
    // The match ignores case, so "english.ini" gives "help" and "CHINACN.INI" gives "help/zh_CN".
    for (const auto& l : kLanguages)
        if (languageFile.compare(QLatin1String(l.languageFile), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(l.helpFolder);
    return QStringLiteral("help");
}

// The long time format without the time zone, which does not fit the panel.
QString LongTime(const QTime& time) {
    // In a Qt time format, 't' is the time zone. Removing it and trimming turns, e.g., "h:mm:ss AP
    // t" into "h:mm:ss AP".
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return QLocale::system().toString(time, format.trimmed());
}

}  // namespace

TfrmMain::TfrmMain(const ConsoleSetup& setup)
    : maMain_(setup.root),
      dataDir_(setup.dataDir),
      la_(setup.dataDir, this),
      iniMain_(setup.configDir, QStringLiteral("OrvexConsole.ini")),
      hlpMain_(setup.dataDir, this),
      context_{maMain_, la_, hlpMain_, [this](const QString& text) { SetStatusText(text); }} {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(kTitle);
    setWindowIcon(ProgramIcon());
    resize(kOpeningSize);

    la_.MinFontSize = 8;
    // Each translated child also gets its column titles handled by TranslateColumns.
    la_.OnTranslate = [this](QObject* c, const QString& section, TvkIniSetting& ini) {
        TranslateColumns(c, section, ini);
    };
    pasMain_.TryTimes = 3;
    pasMain_.OnLogIn = [this](const QString& user, const QString& password) {
        // An error during the check is shown by Guarded, and the login then counts as failed.
        bool passed = false;
        Guarded(this, [&] {
            QByteArray typed = password.toUtf8();
            passed = maMain_.CheckAdministrator(user.toStdString(), std::string_view(typed.constData(), typed.size()));
            // The password's UTF-8 copy is zeroed once the check returns, so its bytes do not stay
            // in this buffer.
            typed.fill('\0');
        });
        return passed;
    };

    // Actions must exist before BuildMenus runs. The menus find them by object name, and findChild
    // returns null for a name not yet created.
    BuildActions();
    BuildMenus();
    BuildTree();
    BuildStatusBar();
    // Databases made before the Emails and Event pages read by pages lack their indexes.
    maMain_.EnsureReadIndexes();
    // The connection is not kept open while the window sits idle.
    maMain_.CloseDatabase();

    // Restores the saved geometry under the window title as key; closeEvent saves it under the
    // same key.
    vkFormPosition1_.Restore(this, kTitle);
    timStatus_ = new QTimer(this);
    timStatus_->setObjectName(QStringLiteral("timStatus"));
    connect(timStatus_, &QTimer::timeout, this, &TfrmMain::UpdateStatusPanels);
    timStatus_->start(kStatusMs);
    // One update now fills the panels before the first timer tick.
    UpdateStatusPanels();
    trvMain_->expandAll();
    ShowPage(kDomainPage);
    // This only sets the language file, help folder and messages. The window itself is translated
    // when it is first shown, which main does right after construction.
    LoadLanguageAtStart();

    // The about and service windows are built last. SetLanguage resets their tags so that they are
    // translated again on their next show.
    frmAbout_ = new TfrmAbout(this);
    frmService_ = new TfrmService(setup.backend, this);
}

TfrmMain::~TfrmMain() = default;

QAction* TfrmMain::MakeAction(const char* name, const QString& text) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

void TfrmMain::BuildActions() {
    // The settings transfer receives StopServices and ReloadPages as its two callbacks.
    settings_ = new SettingsTransfer(this, maMain_, la_, [this] { StopServices(); }, [this] { ReloadPages(); });
    connect(MakeAction("actImport", QStringLiteral("Import Setting")), &QAction::triggered, settings_,
            &SettingsTransfer::Import);
    connect(MakeAction("actExport", QStringLiteral("Export Setting")), &QAction::triggered, settings_,
            &SettingsTransfer::Export);
    connect(MakeAction("actImport400x", QStringLiteral("Import Setting of Version 4.00x")), &QAction::triggered,
            settings_, &SettingsTransfer::ImportVersion4);
    connect(MakeAction("mniQuit", QStringLiteral("Quit")), &QAction::triggered, this, &QWidget::close);

    struct EditCommand {
        const char* name;
        const char* text;
        QKeySequence keys;
        const char* slot;
    };
    // EditFocused invokes cut, copy and paste by name on whichever widget has focus; the name
    // "del" is handled separately, by widget type.
    for (const auto& e : {EditCommand{"actCut", "Cut", QKeySequence::Cut, "cut"},
                          EditCommand{"actCopy", "Copy", QKeySequence::Copy, "copy"},
                          EditCommand{"actPaste", "Paste", QKeySequence::Paste, "paste"},
                          EditCommand{"actDelete", "Delete", QKeySequence::Delete, "del"}}) {
        QAction* action = MakeAction(e.name, QString::fromLatin1(e.text));
        action->setShortcut(e.keys);
        const char* slot = e.slot;
        // slot points at a string literal, which outlives the loop, so capturing the pointer is
        // enough.
        connect(action, &QAction::triggered, this, [this, slot] { EditFocused(slot); });
    }

    QAction* service = MakeAction("actService", QStringLiteral("Service Controller"));
    service->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    // States are refreshed before each modal showing, so the dialog opens with current service
    // states.
    connect(service, &QAction::triggered, this, [this] {
        frmService_->RefreshStates();
        frmService_->exec();
    });
    connect(MakeAction("mniCompress", QStringLiteral("Conpress/Repair Index Data")), &QAction::triggered, this,
            &TfrmMain::CompressData);

    auto* group = new QActionGroup(this);
    // ExclusiveOptional allows at most one checked language. None is checked until SetLanguage
    // checks one.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (const auto& l : kLanguages) {
        QAction* action = MakeAction(l.action, QString::fromLatin1(l.caption));
        action->setCheckable(true);
        group->addAction(action);
        // Kept by language, so SetLanguage can check the chosen action even when the choice
        // arrives by another path.
        languageActions_[l.language] = action;
        Language language = l.language;
        connect(action, &QAction::triggered, this, [this, language] { SetLanguage(language); });
    }

    QAction* help = MakeAction("actHelp", QStringLiteral("Help Contents"));
    connect(help, &QAction::triggered, this, [this] { hlpMain_.ShowHelpTopic(QStringLiteral("Welcome.htm")); });
    QAction* about = MakeAction("actAbout", QStringLiteral("About"));
    about->setIcon(ProgramIcon());
    connect(about, &QAction::triggered, this, [this] { frmAbout_->exec(); });
}

void TfrmMain::BuildMenus() {
    // Finds the actions made in BuildActions by their object names.
    auto action = [this](const char* name) { return findChild<QAction*>(QLatin1String(name)); };
    auto* bar = menuBar();
    bar->setObjectName(QStringLiteral("mnuMain"));
    auto menu = [bar](const char* name, const char* title) {
        QMenu* m = bar->addMenu(QString::fromUtf8(title));
        m->setObjectName(QString::fromLatin1(name));
        return m;
    };
    QMenu* file = menu("mnuFile", "&File");
    file->addAction(action("actImport"));
    file->addAction(action("actExport"));
    file->addSeparator();
    file->addAction(action("actImport400x"));
    file->addSeparator();
    file->addAction(action("mniQuit"));
    QMenu* edit = menu("mnuEdit", "&Edit");
    for (const char* name : {"actCut", "actCopy", "actPaste", "actDelete"}) edit->addAction(action(name));
    menu("mnuService", "&Service")->addAction(action("actService"));
    menu("mnuTools", "&Tools")->addAction(action("mniCompress"));
    QMenu* language = menu("mnuLanguage", "&Language");
    for (const auto& l : kLanguages) language->addAction(action(l.action));
    QMenu* help = menu("mnuHelp", "&Help");
    help->addAction(action("actHelp"));
    help->addSeparator();
    help->addAction(action("actAbout"));

    // The toolbar shares the About and Service actions with the menus, so both show the same
    // translated text.
    auto* toolbar = addToolBar(QStringLiteral("Toolbar"));
    toolbar->setObjectName(QStringLiteral("tlbMain"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->addAction(action("actAbout"));
    toolbar->addAction(action("actService"));
}

void TfrmMain::BuildTree() {
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splMain"));
    trvMain_ = new NavigationTree(splitter);
    trvMain_->setObjectName(QStringLiteral("trvMain"));
    trvMain_->setHeaderHidden(true);
    trvMain_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    trvMain_->setMouseTracking(true);  // hot tracking
    // The selection stays highlighted while the tree has no focus.
    QPalette palette = trvMain_->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    trvMain_->setPalette(palette);

    pages_ = new QStackedWidget(splitter);
    pages_->setObjectName(QStringLiteral("pnlPages"));
    QTreeWidgetItem* group = nullptr;
    for (const Node& n : kNodes) {
        // A level-1 node attaches to the last group created, which is why kNodes has to start with
        // a level-0 node.
        auto* item = n.level == 0 ? new QTreeWidgetItem(trvMain_) : new QTreeWidgetItem(group);
        if (n.level == 0) group = item;
        item->setText(0, QString::fromLatin1(n.caption));
        // The page number is stored in UserRole, and Navigate reads it back to choose the page.
        item->setData(0, Qt::UserRole, n.page);
        item->setIcon(0, style()->standardIcon(n.page == kNoPage ? QStyle::SP_DirIcon : QStyle::SP_FileIcon));
        if (n.page != kNoPage) {
            // Pages are created once, only for page nodes, and are found by number through
            // pageByNumber_ rather than by stack position. For example, page 3 is the stack's
            // third widget, at index 2.
            ConsolePage* page = CreatePage(n.page, context_, QString::fromLatin1(n.caption), pages_);
            pages_->addWidget(page);
            pageByNumber_[n.page] = page;
        }
    }
    splitter->addWidget(trvMain_);
    splitter->addWidget(pages_);
    // Together with NavigationTree's minimumSizeHint, this keeps the tree from being dragged below
    // its captions or away entirely.
    splitter->setCollapsible(0, false);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // The tree starts at its minimum width and the pages at the opening width. The stretch factors
    // give all later growth to the pages.
    splitter->setSizes({trvMain_->minimumSizeHint().width(), kOpeningSize.width()});
    setCentralWidget(splitter);

    connect(trvMain_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        // A mouse press both changes the selection and, on release, clicks: one navigation.
        clickToSkip_ = QApplication::mouseButtons() != Qt::NoButton ? current : nullptr;
        Navigate(current);
    });
    connect(trvMain_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        // The skipped click is the one completing the press that already navigated. A second click
        // on the current item changes no selection and finds nothing to skip, so it navigates and
        // runs the page's show operation again.
        if (item == clickToSkip_) {
            clickToSkip_ = nullptr;
            return;
        }
        Navigate(item);
    });
}

void TfrmMain::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("stuMain"));
    // Panel roles: 0 holds the status text, 1 shows CAPS, 2 shows NUM, 3 the date and 4 the time.
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        panels_[i] = new QLabel(bar);
        // Panel 0 takes the room that is left; the others keep at least their width
        // and grow to their text.
        if (i > 0) panels_[i]->setMinimumWidth(kPanelWidths[i]);
        panels_[i]->setFrameShape(QFrame::StyledPanel);
        panels_[i]->setFrameShadow(QFrame::Sunken);
        // Permanent widgets sit to the right of temporary status messages. Only panel 0 gets
        // stretch 1.
        bar->addPermanentWidget(panels_[i], i == 0 ? 1 : 0);
    }
}

void TfrmMain::LoadLanguageAtStart() {
    // English.ini and EnglishP.ini are used when the console's ini file has no Language or Para
    // entry.
    la_.FileName = iniMain_.ReadIni(QStringLiteral("Language"), QStringLiteral("Language"),
                                    QStringLiteral("English.ini"));
    hlpMain_.HelpFile = HelpFolderOf(la_.FileName);
    QString paras = iniMain_.ReadIni(QStringLiteral("Para"), QStringLiteral("Para"), QStringLiteral("EnglishP.ini"));
    try {
        la_.LoadParas(paras);
    } catch (const std::exception& e) {
        // A message file that cannot be read leaves no messages, so every GetMessageText returns
        // "" and callers fall back to their English texts; the console still starts.
        la_.Paras.clear();
        ShowErrorBox(this, QString::fromUtf8(e.what()));
    }
}

void TfrmMain::SetLanguage(Language language) {
    const LanguageFiles* files = nullptr;
    for (const auto& l : kLanguages)
        if (l.language == language) files = &l;
    // ForceLanguageChange stays true for this whole call. ClearForce's destructor clears it on
    // every exit, including the early return and any thrown error.
    la_.ForceLanguageChange = true;
    struct ClearForce {
        TvkLang& la;
        ~ClearForce() { la.ForceLanguageChange = false; }
    } clearForce{la_};
    // The other windows are translated again when they are next shown.
    for (QWidget* window : {static_cast<QWidget*>(frmAbout_), static_cast<QWidget*>(frmService_),
                            static_cast<QWidget*>(hlpMain_.Window())})
        if (window) TvkLang::SetTag(window, 0);
    // The chosen action is checked first. When the message file then fails to load, the error is
    // shown, and nothing is translated again or stored.
    languageActions_[language]->setChecked(true);
    la_.FileName = QString::fromLatin1(files->languageFile);
    try {
        la_.LoadParas(QString::fromLatin1(files->messageFile));
    } catch (const std::exception& e) {
        ShowErrorBox(this, QString::fromUtf8(e.what()));
        return;
    }
    // An empty path makes the main window the root of the objectName chain, so every section
    // starts with frmMain.
    la_.Translate(this, {});
    // Each page is told of the change after the window's own texts have been translated.
    for (const auto& entry : pageByNumber_) entry.second->LanguageChanged();
    // Captions of another length change the tree's minimum width, so its geometry is recalculated.
    trvMain_->updateGeometry();  // captions of another length
    hlpMain_.HelpFile = QString::fromLatin1(files->helpFolder);
    // Only a completed change is stored; LoadLanguageAtStart reads these entries at the next
    // start.
    iniMain_.WriteIni(QStringLiteral("Language"), QStringLiteral("Language"), QString::fromLatin1(files->languageFile));
    iniMain_.WriteIni(QStringLiteral("Para"), QStringLiteral("Para"), QString::fromLatin1(files->messageFile));
}

void TfrmMain::TranslateColumns(QObject* component, const QString& section, TvkIniSetting& ini) {
    // List views and data grids: each column title by index, with the text rule's "%"
    // and self-filling.
    auto* view = qobject_cast<QTableView*>(component);
    if (!view || !view->model()) return;
    auto* list = qobject_cast<QTableWidget*>(view);
    QAbstractItemModel* model = view->model();
    for (int column = 0; column < model->columnCount(); ++column) {
        // In a QTableWidget, a column without a header item is neither read nor written.
        if (list && !list->horizontalHeaderItem(column)) continue;
        const QString title = model->headerData(column, Qt::Horizontal).toString();
        const QString key = QString::number(column);
        QString value = ini.ReadIni(section, key, {});
        if (value.isEmpty()) {
            if (!title.trimmed().isEmpty()) ini.WriteIni(section, key, title);
        } else if (value != QLatin1String("%")) {
            model->setHeaderData(column, Qt::Horizontal, value);
        }
    }
}

bool TfrmMain::LoginCheck() {
    // passed starts true, so when AdminCheck is not "Y" no dialog appears and the login counts as
    // passed.
    bool passed = true;
    bool checked = Guarded(this, [&] {
        if (maMain_.GetPara("AdminCheck") != "Y") return;
        // The messages are read at each check, so they follow the language currently chosen.
        pasMain_.WrongLogin = la_.GetMessageText(QStringLiteral("LoginFailed"));
        pasMain_.TooManyLogins = la_.GetMessageText(QStringLiteral("LoginTooMany"));
        passed = pasMain_.Execute(this);
    });
    // A login that cannot be checked (no database) lets nobody in.
    if (!checked || !passed) return false;
    // After a login, the Domain page comes to the front unless it already is the visible front
    // page.
    if (FrontPage() != Page(kDomainPage) || !FrontPage()->isVisible()) {
        trvMain_->expandAll();
        ShowPage(kDomainPage);
    }
    return true;
}

void TfrmMain::ReloadPages() {
    // Each page reloads under its own Guarded. An error on one page is shown, and the remaining
    // pages still reload. The database is closed once at the end.
    for (const auto& entry : pageByNumber_) Guarded(this, [&entry] { entry.second->ReloadAll(); });
    maMain_.CloseDatabase();
}

ConsolePage* TfrmMain::Page(int number) const {
    auto it = pageByNumber_.find(number);
    return it == pageByNumber_.end() ? nullptr : it->second;
}

// Only ConsolePage widgets are added to pages_, which is why the static_cast fits.
ConsolePage* TfrmMain::FrontPage() const { return static_cast<ConsolePage*>(pages_->currentWidget()); }

void TfrmMain::ShowPage(int number) {
    ConsolePage* page = Page(number);
    pages_->setCurrentWidget(page);
    page->show();
    // The page's show operation runs under Guarded, so an error is shown while the page stays in
    // front.
    Guarded(this, [page] { page->ShowPage(); });
}

void TfrmMain::Navigate(QTreeWidgetItem* item) {
    if (!item) return;
    // The database is closed even for a group node, which shows no page.
    maMain_.CloseDatabase();
    int number = item->data(0, Qt::UserRole).toInt();
    if (number == kNoPage) return;
    ShowPage(number);
    // The page's show operation may have read the database; the console holds the
    // connection only while it works.
    maMain_.CloseDatabase();
}

QString TfrmMain::StatusText(int panel) const { return panels_.at(panel)->text(); }

void TfrmMain::SetStatusText(const QString& text) { panels_[0]->setText(text); }

void TfrmMain::UpdateStatusPanels() {
    QDateTime now = QDateTime::currentDateTime();
    // The date uses the system short format; the time uses the long format without the zone. The
    // lock panels are blank while their key is off.
    panels_[3]->setText(QLocale::system().toString(now.date(), QLocale::ShortFormat));
    panels_[4]->setText(LongTime(now.time()));
    LockKeys keys = CurrentLockKeys();
    panels_[1]->setText(keys.caps ? QStringLiteral("CAPS") : QString());
    panels_[2]->setText(keys.num ? QStringLiteral("NUM") : QString());
}

void TfrmMain::EditFocused(const char* slot) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return;
    if (QByteArrayView(slot) != "del") {
        // The call is made by name, so a focused widget without a slot of that name simply gets no
        // edit.
        QMetaObject::invokeMethod(focus, slot);
    } else if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        // Like the Delete key, this removes the selection, or else the character after the cursor.
        line->del();
    } else if (auto* text = qobject_cast<QTextEdit*>(focus)) {
        text->textCursor().deleteChar();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
        plain->textCursor().deleteChar();
    }
}

void TfrmMain::StopServices() {
    // The three services are stopped in turn. Only "no such service" is tolerated; any other
    // service error goes to the caller.
    for (const char* name : {service::kSmtpService, service::kPop3Service, service::kWebService}) {
        try {
            frmService_->StopNamedService(name);
        } catch (const service::ServiceError& e) {
            // A service that is not installed is not running: nothing to stop.
            if (e.Code() != service::kErrNoSuchService) throw;
        }
    }
}

void TfrmMain::CompressData() {
    maMain_.CloseDatabase();
    // Services are stopped inside Guarded, so an error while stopping one is shown and the
    // compaction is skipped.
    Guarded(this, [this] {
        StopServices();
        WaitCursor cursor;
        QString compressing = la_.GetMessageText(QStringLiteral("CompressData"));
        SetStatusText(compressing.isEmpty() ? QStringLiteral("Compressing Data ...") : compressing);
        // repaint draws the new status text at once, before the compaction runs in this same
        // thread.
        repaint();
        // CompactDatabase returns a failure text, or no value on success. On failure the text is
        // shown first in the status panel and then, through the thrown StoreError, in the error
        // box.
        if (std::optional<std::string> failure = maMain_.CompactDatabase()) {
            QString failed = la_.GetMessageText(QStringLiteral("CompressFailed"));
            SetStatusText(failed.isEmpty() ? QStringLiteral("Compress Failed") : failed);
            throw StoreError(*failure);
        }
        QString finished = la_.GetMessageText(QStringLiteral("CompressFinished"));
        SetStatusText(finished.isEmpty() ? QStringLiteral("Compress Finished") : finished);
    });
}

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    trvMain_->updateGeometry();  // translated as it was shown
    // Centring happens on the first show only, and not at all when the restored window is
    // maximized or minimized.
    if (centred_) return;
    centred_ = true;
    if (isMaximized() || isMinimized()) return;
    if (QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        // frameGeometry includes the title bar, so the whole window is centred on the screen's
        // available area.
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // The geometry is saved on every close, before the base handler accepts the event.
    vkFormPosition1_.Save(this, kTitle);
    QMainWindow::closeEvent(event);
}

}  // namespace orvex::console
