/*
 * Builds the server settings page: six tabs of widgets, each tied to a named server parameter.
 * Flag pairs a parameter with a checkbox stored as "Y" or "N". Number pairs one with a spin box
 * bounded by the parameter catalogue, plus an optional indicator checkbox showing whether the
 * value is nonzero. Load fills every field from maMain; it runs on the first showing and from
 * Refresh and Cancel. Save first validates the numbers and the administrator password without
 * writing anything, then writes the parameters one by one.
 */
#include "console/pages/setup/setup_page.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <stdexcept>

#include "automation/tvq_mail_server.h"
#include "console/help/help.h"
#include "console/lang/lang.h"
#include "console/mainwindow/error_box.h"
#include "console/mainwindow/wait_cursor.h"
#include "console/pages/named_widget.h"
#include "store/cipher.h"
#include "store/mail_server.h"
#include "store/parameter_catalogue.h"
#include "store/sqlite_db.h"
#include "store/text_util.h"

namespace orvex::console {

namespace {

// The stored text as a number; an empty or malformed one stops the load.
int StrictNumber(const std::string& text) {
    // The parsed value is range-checked before narrowing: "3000000000" is above INT_MAX
    // (2147483647) and throws just as an empty text does.
    auto value = StrictToInt(text);
    if (!value || *value < INT_MIN || *value > INT_MAX)
        throw StoreError("'" + text + "' is not a valid integer value");
    return static_cast<int>(*value);
}

// Shown for the IMAP port while its parameter is empty.
constexpr int kStandardImapPort = 143;

// The parameter's entry of the catalogue; every number field is one of them.
const ParameterDefinition& Definition(const char* para) {
    const ParameterDefinition* definition = FindParameter(para);
    // Raised as std::logic_error rather than StoreError. NumberField calls this while the tabs are
    // built, and CheckNumbers calls it on every save.
    if (!definition || (definition->kind != ParameterKind::kNumber && definition->kind != ParameterKind::kPort))
        throw std::logic_error(std::string("no number parameter ") + para);
    return *definition;
}

// A field that takes exactly the values the parameter catalogue allows, the ones
// `orvexctl para set` takes.
QSpinBox* NumberField(const char* name, const char* para) {
    auto* field = Named<QSpinBox>(name);
    const ParameterDefinition& definition = Definition(para);
    // Ports always take 1 to 65535, whatever the catalogue says. Other numbers take the
    // catalogue's 64-bit bounds clamped to int, so a maximum of 2^40 becomes INT_MAX.
    if (definition.kind == ParameterKind::kPort)
        field->setRange(1, 65535);
    else
        field->setRange(static_cast<int>(std::max<std::int64_t>(definition.min, INT_MIN)),
                        static_cast<int>(std::min<std::int64_t>(definition.max, INT_MAX)));
    return field;
}

QLineEdit* PasswordField(const char* name) {
    auto* field = Named<QLineEdit>(name);
    field->setEchoMode(QLineEdit::Password);
    return field;
}

// Trims through the store's Trim and copies the result before the temporary from toStdString ends;
// blank text gives an empty string.
std::string Trimmed(const QLineEdit* field) { return std::string(Trim(field->text().toStdString())); }

// A tab's groups one under the other, scrolled when the window is too small for them.
QWidget* Column(std::initializer_list<QWidget*> widgets) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    for (QWidget* w : widgets) layout->addWidget(w);
    layout->addStretch();
    auto* scroll = new QScrollArea;
    // widgetResizable lets the inner page widen with the viewport; the stretch added above keeps
    // the groups at the top when there is spare room.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(page);
    return scroll;
}

}  // namespace

// All six tabs are built before the button row, so every field pointer is set before any button
// can run Load or Save.
TfraServerSetup::TfraServerSetup(ConsoleContext& context, const QString& caption, QWidget* parent)
    : ConsolePage(context, QStringLiteral("fm8"), caption, parent) {
    pgcMain_ = Named<QTabWidget>("pgcMain");
    // Named tabs, so that the language files caption them.
    auto addTab = [this](QWidget* tab, const char* name, const char* caption) {
        tab->setObjectName(QLatin1String(name));
        pgcMain_->addTab(tab, QLatin1String(caption));
    };
    // The tabs show in the order added here; Save finds the System tab again by its object name
    // "tsSystem".
    addTab(BuildMailTab(), "tsMail", "Mail");
    addTab(BuildRelayTab(), "tsRelay", "Relay");
    addTab(BuildSystemTab(), "tsSystem", "System");
    addTab(BuildBackupTab(), "tsBackup", "Backup");
    addTab(BuildDynamicDirectTab(), "tsDDirect", "Dynamic Direct");
    addTab(BuildMtaTab(), "tsMta", "MTA");

    auto* btnRefresh = Named<QPushButton>("btnRefresh", QStringLiteral("&Refresh"));
    auto* btnOK = Named<QPushButton>("btnOK", QStringLiteral("&Save"));
    auto* btnCancel = Named<QPushButton>("btnCancel", QStringLiteral("&Cancel"));
    auto* btnHelp = Named<QPushButton>("btnHelp", QStringLiteral("&Help"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : {btnRefresh, btnOK, btnCancel, btnHelp}) buttons->addWidget(b);

    auto* body = static_cast<QBoxLayout*>(layout());
    body->insertWidget(1, pgcMain_, 1);
    body->insertLayout(2, buttons);

    // Refresh and Cancel both reread the stored values, so Cancel discards unsaved edits.
    connect(btnRefresh, &QPushButton::clicked, this, &TfraServerSetup::Load);
    connect(btnCancel, &QPushButton::clicked, this, &TfraServerSetup::Load);
    connect(btnOK, &QPushButton::clicked, this, &TfraServerSetup::Save);
    connect(btnHelp, &QPushButton::clicked, this,
            [this] { context_.hlpMain.ShowHelpTopic(QStringLiteral("tSetup.htm")); });
}

TfraServerSetup::Flag TfraServerSetup::MakeFlag(const char* para, const char* name, const char* caption) {
    // Pairs a parameter with a new captioned checkbox; LoadFlags and SaveFlags map its state to
    // "Y" and "N".
    return {para, Named<QCheckBox>(name, QString::fromUtf8(caption))};
}

TfraServerSetup::Number TfraServerSetup::MakeNumber(const char* para, const char* indicatorName, const char* caption,
                                                     const char* fieldName) {
    // Builds {parameter, spin box, indicator}; an empty caption is passed for the numbers that are
    // built but hidden.
    return {para, NumberField(fieldName, para), Named<QCheckBox>(indicatorName, QString::fromUtf8(caption))};
}

QWidget* TfraServerSetup::BuildMailTab() {
    chkSenderFiltered_ =
        MakeFlag("SenderFiltered", "chkSenderFiltered", "Refuse to relay mail if Sender wasn't local mailbox");
    chkAuth_ = MakeFlag("Auth", "chkAuth", "SMTP Authentication");
    smtpMailLimit_ = MakeNumber("SmtpMailLimit", "chkSmtpMailLimit", "Mail size Limitation(Bytes)", "intSmtpMailLimit");
    smtpRcptCount_ =
        MakeNumber("SmtpRcptCount", "chkSmtpRcptCount", "Mail Recipients Count Limitation", "intSmtpRcptCount");
    smtpCount_ = MakeNumber("SmtpCount", "chkSmtpCount", "", "intSmtpCount");
    // Not a Flag: Load ticks it when the MailManage text is not blank, and Save writes only the
    // text, never the tick.
    chkMailManage_ = Named<QCheckBox>("chkMailManage", QStringLiteral("Administrator's Mailbox"));
    edtMailManage_ = Named<QLineEdit>("edtMailManage");

    auto* grid = new QGridLayout;
    int row = 0;
    // Each number takes a grid row, with the indicator in column 0 and the spin box in column 1;
    // the administrator mailbox row follows them.
    for (const Number& n : {smtpMailLimit_, smtpRcptCount_, smtpCount_}) {
        grid->addWidget(n.indicator, row, 0);
        grid->addWidget(n.field, row++, 1);
    }
    grid->addWidget(chkMailManage_, row, 0);
    grid->addWidget(edtMailManage_, row, 1);
    // A limit of mails per connection, kept but not offered.
    smtpCount_.indicator->hide();
    smtpCount_.field->hide();

    // The grid sits in a plain widget so that Column can stack it as one item.
    auto* limits = new QWidget;
    limits->setLayout(grid);
    return Column({Caption("lblSmtp", "SMTP Service Setup"), chkSenderFiltered_.box, chkAuth_.box, limits});
}

QWidget* TfraServerSetup::BuildRelayTab() {
    firstTry_ = MakeNumber("FirstTry", "chkFirstTry", "Interval of Rereplay(Minutes)", "intFirstTry");
    expired_ = MakeNumber("Expired", "chkExpired", "Expired(Minutes)", "intExpired");
    secondTry_ = MakeNumber("SecondTry", "chkSecondTry", "", "intSecondTry");
    thirdTry_ = MakeNumber("ThirdTry", "chkThirdTry", "", "intThirdTry");
    otherTry_ = MakeNumber("OtherTry", "chkOtherTry", "", "intOtherTry");
    auto* relay = Named<QGroupBox>("grpRelay", QStringLiteral("Relay"));
    auto* grid = new QGridLayout(relay);
    int row = 0;
    for (const Number& n : {firstTry_, expired_, secondTry_, thirdTry_, otherTry_}) {
        grid->addWidget(n.indicator, row, 0);
        grid->addWidget(n.field, row++, 1);
    }
    // The later retry intervals are kept but not offered.
    for (const Number& n : {secondTry_, thirdTry_, otherTry_}) {
        n.indicator->hide();
        n.field->hide();
    }
    chkIn_ = MakeFlag("InFilter", "chkIn", "Reject mail whose sender has not been authentificated.");
    auto* incoming = Named<QGroupBox>("grpIn", QStringLiteral("Incoming"));
    (new QVBoxLayout(incoming))->addWidget(chkIn_.box);
    return Column({relay, incoming});
}

QWidget* TfraServerSetup::BuildSystemTab() {
    chkAction_ = MakeFlag("AdminCheck", "chkAction", "Protect");
    edtAdministrator_ = Named<QLineEdit>("edtAdministrator");
    edtPass_ = PasswordField("edtPass");
    auto* admin = Named<QGroupBox>("grpAdmin", QStringLiteral("Administrator"));
    auto* adminForm = new QFormLayout(admin);
    adminForm->addRow(chkAction_.box);
    adminForm->addRow(Caption("lblAdministrator", "Username:"), edtAdministrator_);
    adminForm->addRow(Caption("lblPass", "Password:"), edtPass_);
    // Username and password are editable only while Protect is ticked; the toggled signal fires on
    // the change that Load makes, so the fields follow the stored setting.
    for (QLineEdit* e : {edtAdministrator_, edtPass_}) {
        e->setEnabled(false);
        connect(chkAction_.box, &QCheckBox::toggled, e, &QWidget::setEnabled);
    }

    // A bare spin box, not a Number: Load and Save use the web service's configuration file for it
    // when that file exists.
    intWebPort_ = NumberField("intWebPort", "WebPort");
    // Ports have no indicator; the null indicator makes LoadNumbers skip the tick.
    smtpPort_ = {"SmtpPort", NumberField("intSmtpPort", "SmtpPort"), nullptr};
    pop3Port_ = {"Pop3Port", NumberField("intPop3Port", "Pop3Port"), nullptr};
    imapPort_ = {"ImapPort", NumberField("intImapPort", "ImapPort"), nullptr};
    submissionPort_ = {"SubmissionPort", NumberField("intSubmissionPort", "SubmissionPort"), nullptr};
    // Loaded and saved like any other flag even though it is hidden, so the stored value is
    // written back unchanged.
    chkBootStartService_ = MakeFlag("BootStartService", "chkBootStartService", "");
    chkBootStartService_.box->hide();
    auto* other = Named<QGroupBox>("grpOther", QStringLiteral("Other Setup"));
    auto* otherForm = new QFormLayout(other);
    otherForm->addRow(Caption("lblWebPort", "Web Port"), intWebPort_);
    otherForm->addRow(Caption("lblSmtpPort", "SMTP Port"), smtpPort_.field);
    otherForm->addRow(Caption("lblPop3Port", "POP3 Port"), pop3Port_.field);
    otherForm->addRow(Caption("lblImapPort", "IMAP Port"), imapPort_.field);
    otherForm->addRow(Caption("lblSubmissionPort", "Submission Port (0: off)"), submissionPort_.field);
    otherForm->addRow(chkBootStartService_.box);

    edtDir_ = Named<QLineEdit>("edtDir");
    auto* spbFrom = Named<QToolButton>("spbFrom");
    spbFrom->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    spbFrom->setToolTip(QStringLiteral("Click to Specify Directory"));
    connect(spbFrom, &QToolButton::clicked, this, &TfraServerSetup::ChooseDirectory);
    auto* dir = Named<QGroupBox>("grpDir", QStringLiteral("Directory to save local mails"));
    auto* dirRow = new QHBoxLayout(dir);
    dirRow->addWidget(edtDir_, 1);
    dirRow->addWidget(spbFrom);
    return Column({admin, other, dir});
}

QWidget* TfraServerSetup::BuildBackupTab() {
    chkBackup_ = MakeFlag("ExternalBackOnly", "chkBackup", "Only sender or receiver is not local will be backuped");
    auto* group = Named<QGroupBox>("grpBackup", QStringLiteral("Backup Setting"));
    (new QVBoxLayout(group))->addWidget(chkBackup_.box);
    return Column({group});
}

QWidget* TfraServerSetup::BuildDynamicDirectTab() {
    chkUseDD_ = MakeFlag("UseDD", "chkUseDD", "Use Dynamic Direct");
    auto* state = Named<QGroupBox>("grpDDState", QStringLiteral("Direct State"));
    (new QVBoxLayout(state))->addWidget(chkUseDD_.box);
    edtDDUser_ = Named<QLineEdit>("edtDDUser");
    edtDDPass_ = PasswordField("edtDDPass");
    auto* account = Named<QGroupBox>("grpDDUser", QStringLiteral("User Account"));
    account->setToolTip(QStringLiteral("The account is obtained at the web site of the domain direct service"));
    auto* form = new QFormLayout(account);
    form->addRow(Caption("lblDDUser", "Username:"), edtDDUser_);
    form->addRow(Caption("lblDDPass", "Password:"), edtDDPass_);
    return Column({state, account});
}

QWidget* TfraServerSetup::BuildMtaTab() {
    chkMtaUseSmtp_ = MakeFlag("MTAUseSmtp", "chkMtaUseSmtp", "Use Outside SMTP Server");
    auto* mode = Named<QGroupBox>("grpMtaMode", QStringLiteral("MTA Mode"));
    (new QVBoxLayout(mode))->addWidget(chkMtaUseSmtp_.box);
    edtMTASmtp_ = Named<QLineEdit>("edtMTASmtp");
    edtMtaAuthUser_ = Named<QLineEdit>("edtMtaAuthUser");
    edtMtaAuthPass_ = PasswordField("edtMtaAuthPass");
    auto* auth = Named<QGroupBox>("grpMtaAuth", QStringLiteral("Authentification Information"));
    auto* form = new QFormLayout(auth);
    form->addRow(Caption("lblMTASmtp", "SMTP Server:"), edtMTASmtp_);
    form->addRow(Caption("lblMtaAuthUser", "Username:"), edtMtaAuthUser_);
    form->addRow(Caption("lblMtaAuthPass", "Password:"), edtMtaAuthPass_);
    return Column({mode, auth});
}

void TfraServerSetup::ShowPage() {
    // The directory field serves as the loaded marker: the first showing loads everything, and
    // later showings keep any unsaved edits. A stored empty MailDir makes every showing reload.
    if (edtDir_->text().isEmpty()) Load();
}

void TfraServerSetup::LoadFlags(const std::vector<Flag>& flags) {
    // Only exactly "Y" ticks a box; "N", "y" and an empty value all leave it clear.
    for (const Flag& f : flags) f.box->setChecked(context_.maMain.GetPara(f.para) == "Y");
}

void TfraServerSetup::LoadNumbers(const std::vector<Number>& numbers) {
    // A stored value outside the catalogue's range shows as the nearest allowed one; the
    // indicator still says whether the stored number is 0.
    for (const Number& n : numbers) {
        // StrictNumber throws on a non-numeric value, which ends Load part-way and leaves the
        // later fields as they were.
        int stored = StrictNumber(context_.maMain.GetPara(n.para));
        n.field->setValue(stored);
        if (n.indicator) n.indicator->setChecked(stored != 0);
    }
}

void TfraServerSetup::Load() {
    TvkMailServer& store = context_.maMain;
    // Returns the stored text as is, with no trimming.
    auto text = [&store](const char* para) { return QString::fromStdString(store.GetPara(para)); };
    Guarded(this, [&] {
        WaitCursor cursor;
        // Passwords are never shown: a blank field keeps the stored one.
        for (QLineEdit* e : {edtPass_, edtDDPass_, edtMtaAuthPass_}) e->clear();
        LoadFlags({chkMtaUseSmtp_});
        edtMtaAuthUser_->setText(text("MTAUser"));
        edtMTASmtp_->setText(text("MTASmtp"));
        LoadFlags({chkUseDD_});
        edtDDUser_->setText(text("DDUser"));
        LoadFlags({chkIn_, chkSenderFiltered_, chkAuth_, chkBackup_});
        LoadNumbers({smtpMailLimit_, smtpCount_, smtpRcptCount_});
        QString manage = text("MailManage");
        // A stored "0" means no administrator mailbox and shows as blank; the tick then follows
        // the text.
        edtMailManage_->setText(manage == QLatin1String("0") ? QString() : manage);
        chkMailManage_->setChecked(!edtMailManage_->text().trimmed().isEmpty());
        LoadNumbers({firstTry_, secondTry_, thirdTry_, otherTry_, expired_});
        // Without the web service there is no configuration file: the stored port shows.
        automation::TvqMailServer web(store.Root());
        // The configuration file's port takes precedence over the stored WebPort; Save writes
        // both.
        if (std::filesystem::exists(web.WebConfigFile()))
            intWebPort_->setValue(web.GetWebPort());
        else
            intWebPort_->setValue(StrictNumber(store.GetPara("WebPort")));
        LoadNumbers({smtpPort_, pop3Port_});
        // The IMAP service listens on its standard port while the parameter is empty.
        std::string imap = store.GetPara("ImapPort");
        // An empty value gives 143; any other text must be a valid number, or Load stops.
        imapPort_.field->setValue(imap.empty() ? kStandardImapPort : StrictNumber(imap));
        // Blank (a database older than the submission port) or not a number: off, as
        // the service reads it.
        submissionPort_.field->setValue(
            static_cast<int>(StrictToInt(store.GetPara("SubmissionPort")).value_or(0)));
        LoadFlags({chkBootStartService_});
        edtAdministrator_->setText(text("Administrator"));
        LoadFlags({chkAction_});
        edtDir_->setText(text("MailDir"));
    });
}

void TfraServerSetup::SaveFlags(const std::vector<Flag>& flags) {
    // Each listed flag is written as "Y" or "N", so any other stored value is replaced on save.
    for (const Flag& f : flags) context_.maMain.SetPara(f.para, f.box->isChecked() ? "Y" : "N");
}

void TfraServerSetup::CheckNumbers(const std::vector<Number>& numbers) const {
    // The spin box value is checked as text against the catalogue definition. The first problem
    // becomes a StoreError that stops Save before anything is written.
    for (const Number& n : numbers)
        if (auto problem = ParameterValueProblem(Definition(n.para), std::to_string(n.field->value())))
            throw StoreError(*problem);
}

bool TfraServerSetup::LocksOut() {
    // Refuses only the case where Protect is on and no password exists anywhere: the typed field
    // is blank and the stored Pass is blank after trimming. A blank field with a stored password
    // passes, because SavePassword then keeps the stored one.
    if (!chkAction_.box->isChecked() || !Trimmed(edtPass_).empty()) return false;
    return Trim(context_.maMain.GetPara("Pass")).empty();
}

void TfraServerSetup::SaveNumbers(const std::vector<Number>& numbers) {
    // Numbers are written as the decimal text of the spin box value, so 30 becomes "30".
    for (const Number& n : numbers) context_.maMain.SetPara(n.para, std::to_string(n.field->value()));
}

void TfraServerSetup::SavePassword(const char* para, const QLineEdit* field) {
    std::string password = Trimmed(field);
    // A blank field leaves the stored password; a typed password is stored only in encrypted form
    // under kSettingsKey.
    if (!password.empty()) context_.maMain.SetPara(para, EncryptText(password, kSettingsKey));
}

void TfraServerSetup::SaveDirectory() {
    std::string dir = Trimmed(edtDir_);
    // A blank field keeps the stored directory, as happens after a cancelled ChooseDirectory.
    if (dir.empty()) return;
    std::error_code error;
    // The error_code overload reports failure as false instead of throwing. A path that is not an
    // existing directory gives a warning and focus on the field, and MailDir is not written. Save
    // still writes the settings that follow.
    if (std::filesystem::is_directory(dir, error)) {
        context_.maMain.SetPara("MailDir", dir);
        return;
    }
    QMessageBox::warning(this, lblTitle_->text(), context_.la.GetMessageText(QStringLiteral("DirNotExists")));
    edtDir_->setFocus();
}

void TfraServerSetup::Save() {
    TvkMailServer& store = context_.maMain;
    // Checked before anything is written, so a refused save changes nothing.
    bool locksOut = false;
    // Phase one only reads: it checks the numbers and detects the lockout case. A throw here
    // returns before any SetPara call.
    if (!Guarded(this, [&] {
            CheckNumbers({smtpMailLimit_, smtpCount_, smtpRcptCount_, firstTry_, secondTry_, thirdTry_, otherTry_,
                          expired_, smtpPort_, pop3Port_, imapPort_, {"WebPort", intWebPort_, nullptr}});
            locksOut = LocksOut();
        }))
        return;
    if (locksOut) {
        QMessageBox::warning(this, lblTitle_->text(), context_.la.GetMessageText(QStringLiteral("PassEmpty")));
        // Switches to the System tab, found by the object name given in the constructor, and
        // focuses the password field.
        pgcMain_->setCurrentWidget(pgcMain_->findChild<QWidget*>(QStringLiteral("tsSystem")));
        edtPass_->setFocus();
        return;
    }
    // Phase two writes parameter by parameter; a throw part-way stops with the earlier parameters
    // already written and the later ones untouched.
    bool saved = Guarded(this, [&] {
        WaitCursor cursor;
        SaveFlags({chkMtaUseSmtp_});
        store.SetPara("MTAUser", Trimmed(edtMtaAuthUser_));
        SavePassword("MTAPass", edtMtaAuthPass_);
        store.SetPara("MTASmtp", Trimmed(edtMTASmtp_));
        SaveFlags({chkIn_, chkUseDD_});
        store.SetPara("DDUser", Trimmed(edtDDUser_));
        SavePassword("DDPass", edtDDPass_);
        SaveFlags({chkSenderFiltered_, chkAuth_});
        SaveNumbers({smtpMailLimit_, smtpCount_, smtpRcptCount_});
        store.SetPara("MailManage", edtMailManage_->text().toStdString());
        SaveNumbers({firstTry_, secondTry_, thirdTry_, otherTry_, expired_});
        automation::TvqMailServer web(store.Root());
        // The web port goes to the web service's configuration file when that file exists, and to
        // the WebPort parameter in every case, which Load falls back to.
        if (std::filesystem::exists(web.WebConfigFile())) web.SetWebPort(intWebPort_->value());
        store.SetPara("WebPort", std::to_string(intWebPort_->value()));
        SaveNumbers({smtpPort_, pop3Port_, imapPort_, submissionPort_});
        SaveFlags({chkBootStartService_, chkAction_, chkBackup_});
        SaveDirectory();
        store.SetPara("Administrator", edtAdministrator_->text().toStdString());
        SavePassword("Pass", edtPass_);
    });
    // The status line reports success only when the write phase's Guarded returned true.
    if (saved) context_.setStatus(context_.la.GetMessageText(QStringLiteral("Saved")));
}

void TfraServerSetup::ChooseDirectory() {
    // A cancelled choice gives an empty field: saving then keeps the stored directory.
    edtDir_->setText(QFileDialog::getExistingDirectory(window(), context_.la.GetMessageText(QStringLiteral("ExportMailDir")),
                                                       QString(), QFileDialog::ShowDirsOnly));
}

}  // namespace orvex::console
