// TfrmMain ("Orvex Manager"): the console's main window. Menus and toolbar, the
// navigation tree beside the page area, a status bar with seven panels, the login
// check, compaction, the language menu and the window position.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <filesystem>
#include <map>
#include <memory>

#include "console/help/help.h"
#include "console/lang/ini_setting.h"
#include "console/lang/lang.h"
#include "console/mainwindow/login_dialog.h"
#include "console/mainwindow/window_position.h"
#include "console/pages/console_page.h"
#include "store/mail_server.h"

class QAction;
class QLabel;
class QStackedWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace orvex::service {
class ServiceBackend;
}

namespace orvex::console {

class SettingsTransfer;
class TfrmAbout;
class TfrmService;

struct ConsoleSetup {
    std::filesystem::path root;  // the install directory
    QString dataDir;             // language, message and help files
    QString configDir;           // OrvexConsole.ini
    service::ServiceBackend& backend;
};

// The three languages of the language menu.
enum class Language { SimplifiedChinese, TraditionalChinese, English };

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(const ConsoleSetup& setup);
    ~TfrmMain() override;

    // Runs the login when AdminCheck is "Y"; false means the program must end. Then
    // makes sure the Domain page is in front.
    bool LoginCheck();
    // Stops the three services, compacts the database; errors go to the error box.
    void CompressData();
    // Stops the SMTP, POP3 and web services where they run; errors are raised.
    void StopServices();
    SettingsTransfer* Settings() const { return settings_; }
    // The language menu's command.
    void SetLanguage(Language language);
    // Every page reads what it shows from the database again (after a settings import).
    void ReloadPages();

    TvkMailServer& maMain() { return maMain_; }
    TvkLang& la() { return la_; }
    TvkHelp& hlpMain() { return hlpMain_; }
    TvkPass& pasMain() { return pasMain_; }
    TfrmService* ServiceWindow() const { return frmService_; }
    TfrmAbout* AboutBox() const { return frmAbout_; }
    QTreeWidget* Tree() const { return trvMain_; }
    ConsolePage* Page(int number) const;
    ConsolePage* FrontPage() const;
    QString StatusText(int panel) const;
    void SetStatusText(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildActions();
    void BuildMenus();
    void BuildTree();
    void BuildStatusBar();
    void LoadLanguageAtStart();
    void ShowPage(int number);
    void Navigate(QTreeWidgetItem* item);
    void UpdateStatusPanels();
    void EditFocused(const char* slot);
    void TranslateColumns(QObject* component, const QString& section, TvkIniSetting& ini);
    QAction* MakeAction(const char* name, const QString& text);

    TvkMailServer maMain_;
    QString dataDir_;
    TvkLang la_;
    TvkIniSetting iniMain_;
    TvkHelp hlpMain_;
    TvkPass pasMain_;
    TvkFormPosition vkFormPosition1_;
    ConsoleContext context_;

    QTreeWidget* trvMain_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    std::map<int, ConsolePage*> pageByNumber_;
    std::array<QLabel*, 7> panels_{};
    QTimer* timStatus_ = nullptr;
    std::map<Language, QAction*> languageActions_;
    TfrmAbout* frmAbout_ = nullptr;
    TfrmService* frmService_ = nullptr;
    SettingsTransfer* settings_ = nullptr;
    QTreeWidgetItem* clickToSkip_ = nullptr;
    bool centred_ = false;
};

}  // namespace orvex::console
