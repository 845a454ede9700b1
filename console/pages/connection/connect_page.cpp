/*
 * Builds the dial-up page: a dial group, a read-only information box and a row of buttons, placed
 * in the page's layout after its first item. Load fills the fields from the store parameters
 * DialName, DialUser, DialPass, UseDial and HangDial, and Save writes them back. Connect and
 * HangUp go through a dial component made on first use, and its reports are added to the
 * information box. The entry list is read again each time its combo box gets focus.
 */
#include "console/pages/connection/connect_page.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include "console/help/help.h"
#include "console/lang/lang.h"
#include "console/mainwindow/error_box.h"
#include "console/mainwindow/wait_cursor.h"
#include "console/pages/named_widget.h"
#include "store/dial/dial_backend_choice.h"
#include "store/cipher.h"
#include "store/dial/dial.h"
#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex::console {

namespace {
std::string Trimmed(const QString& text) { return std::string(Trim(text.toStdString())); }
}  // namespace

TfraConnect::TfraConnect(ConsoleContext& context, const QString& caption, QWidget* parent)
    : ConsolePage(context, QStringLiteral("fm1"), caption, parent) {
    cboEntry_ = Named<QComboBox>("cboEntry");
    cboEntry_->setEditable(true);
    // An entry the user types and confirms is added in sorted order.
    cboEntry_->setInsertPolicy(QComboBox::InsertAlphabetically);
    cboEntry_->installEventFilter(this);
    UserNameEdit_ = Named<QLineEdit>("UserNameEdit");
    PasswordEdit_ = Named<QLineEdit>("PasswordEdit");
    PasswordEdit_->setEchoMode(QLineEdit::Password);
    chkInterNet_ = Named<QCheckBox>("chkInterNet", QStringLiteral("Use Dial"));
    // The box is checked by default and hidden. Load sets it from HangDial and Save writes it
    // back, so the stored value is kept even though the user cannot change it.
    chkDcd_ = Named<QCheckBox>("chkDcd");
    chkDcd_->setChecked(true);
    chkDcd_->hide();
    auto* network = Named<QGroupBox>("grpDial", QStringLiteral("Dial Network"));
    auto* form = new QFormLayout(network);
    form->addRow(Caption("lblEntry", "Dial Entry:"), cboEntry_);
    form->addRow(Caption("lblUserName", "Username:"), UserNameEdit_);
    form->addRow(Caption("lblPassword", "Password:"), PasswordEdit_);
    form->addRow(chkInterNet_);
    form->addRow(chkDcd_);

    memInfo_ = Named<QPlainTextEdit>("memInfo");
    memInfo_->setReadOnly(true);
    auto* info = Named<QGroupBox>("grpInfo", QStringLiteral("Dial Information"));
    (new QVBoxLayout(info))->addWidget(memInfo_);

    auto* btnConnect = Named<QPushButton>("btnConnect", QStringLiteral("Connec&t"));
    auto* btnHangUp = Named<QPushButton>("btnHangUp", QStringLiteral("Ha&ng Up"));
    auto* btnSave = Named<QPushButton>("btnSave", QStringLiteral("&Save Setting"));
    auto* btnCancel = Named<QPushButton>("btnCancel", QStringLiteral("&Cancel"));
    auto* btnHelp = Named<QPushButton>("btnHelp", QStringLiteral("&Help"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : {btnConnect, btnHangUp, btnSave, btnCancel, btnHelp}) buttons->addWidget(b);

    auto* body = static_cast<QBoxLayout*>(layout());
    body->insertWidget(1, network);
    body->insertWidget(2, info, 1);
    body->insertLayout(3, buttons);

    connect(btnConnect, &QPushButton::clicked, this, &TfraConnect::Connect);
    connect(btnHangUp, &QPushButton::clicked, this, &TfraConnect::HangUp);
    connect(btnSave, &QPushButton::clicked, this, &TfraConnect::Save);
    connect(btnHelp, &QPushButton::clicked, this,
            [this] { context_.hlpMain.ShowHelpTopic(QStringLiteral("tConnect.htm")); });
}

TfraConnect::~TfraConnect() = default;

// Blocked is set to false before any dial, so progress arrives through OnDialInfo and the posted
// reports.
TvkDial& TfraConnect::RasMain() {
    if (!rasMain_) {
        rasMain_ = std::make_unique<TvkDial>(ServiceDialBackend(context_.maMain.Root()));
        rasMain_->Blocked = false;
        rasMain_->OnDialInfo = [this](const std::string& text) { AddInfo(QString::fromStdString(text)); };
        // Reports arrive on the backend's thread; they are handled on this one.
        rasMain_->OnReportPosted = [this] {
            QMetaObject::invokeMethod(this, [this] {
                Guarded(this, [this] { rasMain_->HandleReports(); });
            }, Qt::QueuedConnection);
        };
    }
    return *rasMain_;
}

bool TfraConnect::eventFilter(QObject* watched, QEvent* event) {
    // The entry list is refreshed on every focus-in, and the event still passes to the base
    // filter, so the focus change is not blocked.
    if (watched == cboEntry_ && event->type() == QEvent::FocusIn) ListEntries();
    return ConsolePage::eventFilter(watched, event);
}

void TfraConnect::ListEntries() {
    Guarded(this, [this] {
        // clear() also empties the edit text, so the typed text is saved first and put back after
        // the sorted list is loaded.
        QString typed = cboEntry_->currentText();
        QStringList entries;
        for (const auto& e : RasMain().ListEntries()) entries << QString::fromStdString(e);
        entries.sort(Qt::CaseInsensitive);
        cboEntry_->clear();
        cboEntry_->addItems(entries);
        cboEntry_->setEditText(typed);
    });
}

void TfraConnect::AddInfo(const QString& line) {
    // Each line is inserted at the start, so the newest is on top. A newline is added only when
    // text is already there: Connecting and then Dialed gives Dialed, a newline, then Connecting.
    QTextCursor top(memInfo_->document());
    top.movePosition(QTextCursor::Start);
    top.insertText(memInfo_->document()->isEmpty() ? line : line + QLatin1Char('\n'));
}

void TfraConnect::ShowPage() {
    // A stored blank user name makes every visit reload the fields.
    if (UserNameEdit_->text().isEmpty()) Load();
}

void TfraConnect::Load() {
    Guarded(this, [this] {
        WaitCursor cursor;
        TvkMailServer& store = context_.maMain;
        cboEntry_->setEditText(QString::fromStdString(store.GetPara("DialName")));
        UserNameEdit_->setText(QString::fromStdString(store.GetPara("DialUser")));
        // The decrypted password is kept only in memory and the field is emptied, so the password
        // is never shown.
        storedPassword_ = DecryptText(store.GetPara("DialPass"), kSettingsKey);
        PasswordEdit_->clear();
        chkInterNet_->setChecked(store.GetPara("UseDial") == "Y");
        chkDcd_->setChecked(store.GetPara("HangDial") == "Y");
    });
}

// A typed password wins; a blank or all-space field falls back to the stored one.
std::string TfraConnect::Password() const {
    std::string typed = Trimmed(PasswordEdit_->text());
    return typed.empty() ? storedPassword_ : typed;
}

void TfraConnect::Save() {
    bool saved = Guarded(this, [this] {
        WaitCursor cursor;
        TvkMailServer& store = context_.maMain;
        store.SetPara("DialName", Trimmed(cboEntry_->currentText()));
        store.SetPara("DialUser", Trimmed(UserNameEdit_->text()));
        std::string typed = Trimmed(PasswordEdit_->text());
        // A blank field leaves DialPass as it was. A typed password is encrypted, stored, and
        // becomes the remembered one.
        if (!typed.empty()) {
            store.SetPara("DialPass", EncryptText(typed, kSettingsKey));
            storedPassword_ = typed;
        }
        store.SetPara("UseDial", chkInterNet_->isChecked() ? "Y" : "N");
        store.SetPara("HangDial", chkDcd_->isChecked() ? "Y" : "N");
    });
    // The Saved message appears only when Guarded returns true.
    if (saved) context_.setStatus(context_.la.GetMessageText(QStringLiteral("Saved")));
}

void TfraConnect::Connect() {
    Guarded(this, [this] {
        TvkDial& dial = RasMain();
        dial.SetDialParams(cboEntry_->currentText().toStdString(), UserNameEdit_->text().toStdString(), Password());
        memInfo_->clear();
        AddInfo(QStringLiteral("Connecting"));
        // A non-empty connection handle means a line is already up, so no second dial is made.
        if (!dial.RasConn().empty()) {
            AddInfo(QStringLiteral("Dialed"));
            return;
        }
        // An error from Dial is written to the information box here instead of leaving the lambda.
        try {
            dial.Dial();
        } catch (const std::exception& e) {
            AddInfo(QString::fromUtf8(e.what()));
        }
    });
}

void TfraConnect::HangUp() {
    Guarded(this, [this] {
        WaitCursor cursor;
        TvkDial& dial = RasMain();
        memInfo_->clear();
        // Without a connection handle of its own, the component has nothing to hang up, and this
        // includes a connection another program made.
        if (dial.RasConn().empty()) {
            AddInfo(QStringLiteral(
                "Can't Hang up because The connection was established by other program or no connection!"));
            return;
        }
        dial.HangUp();
        AddInfo(QStringLiteral("Hang up"));
    });
}

}  // namespace orvex::console
