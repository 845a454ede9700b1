/*
 * Adds or changes one internet mailbox record in a modal dialog. Open resets every field, lists
 * the local choices, reads the record into the fields in modify mode, and runs exec. OK calls
 * Accept, which builds an InetBoxRecord from the fields, saves it with InetBoxAdmin and only then
 * calls accept(), so Open returns true only after a save. caption_ links the two: Open sets it for
 * modify mode, Accept overwrites it with the saved caption, and ResultCaption reads it.
 */
#include "console/pages/inetbox/inetbox_dialog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>

#include "console/help/help.h"
#include "console/lang/lang.h"
#include "console/mainwindow/error_box.h"
#include "console/mainwindow/wait_cursor.h"
#include "console/pages/named_widget.h"
#include "store/directory_admin.h"
#include "store/inet_box_admin.h"
#include "store/text_util.h"

namespace orvex::console {

namespace {
std::string Trimmed(const QString& text) { return std::string(Trim(text.toStdString())); }
}  // namespace

TfrmInetBoxSetting::TfrmInetBoxSetting(ConsoleContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    setObjectName(QStringLiteral("frmInetBoxSetting"));
    setWindowTitle(QStringLiteral("External Mailbox Setup"));
    edtCaption_ = Named<QLineEdit>("edtCaption");
    edtInetMail_ = Named<QLineEdit>("edtInetMail");
    edtInetMail_->setToolTip(QStringLiteral("The full address of the mailbox at the ISP"));
    edtPop3Server_ = Named<QLineEdit>("edtPop3Server");
    edtUser_ = Named<QLineEdit>("edtUser");
    edtPasswd_ = Named<QLineEdit>("edtPasswd");
    edtPasswd_->setEchoMode(QLineEdit::Password);
    cboLocalbox_ = Named<QComboBox>("cboLocalbox");
    chkRemain_ = Named<QCheckBox>("chkRemain", QStringLiteral("Leave a copy in Server  "));
    chkOutsideSMTP_ = Named<QCheckBox>("chkOutsideSMTP", QStringLiteral("Use outside SMTP"));
    gbxOutsideSMTP_ = Named<QGroupBox>("gbxOutsideSMTP", QStringLiteral("Outside SMTP"));
    edtSMTPServer_ = Named<QLineEdit>("edtSMTPServer");
    chkAuth_ = Named<QCheckBox>("chkAuth", QStringLiteral("Auth. Required"));
    auto* smtpForm = new QFormLayout(gbxOutsideSMTP_);
    smtpForm->addRow(Caption("lblSMTPServer", "Outside SMTP Server"), edtSMTPServer_);
    smtpForm->addRow(chkAuth_);
    // Starts disabled to match the unchecked box, since toggled fires only when the check state
    // changes.
    gbxOutsideSMTP_->setEnabled(false);
    connect(chkOutsideSMTP_, &QCheckBox::toggled, gbxOutsideSMTP_, &QWidget::setEnabled);

    auto* form = new QFormLayout;
    form->addRow(Caption("lblCaption", "Name:"), edtCaption_);
    form->addRow(Caption("lblInetMail", "Email:"), edtInetMail_);
    form->addRow(Caption("lblPop3Server", "POP3 Server"), edtPop3Server_);
    form->addRow(Caption("lblUser", "Username:"), edtUser_);
    form->addRow(Caption("lblPasswd", "Password:"), edtPasswd_);
    form->addRow(Caption("lblLocalbox", "Local Mailbox:"), cboLocalbox_);
    form->addRow(chkRemain_);
    form->addRow(chkOutsideSMTP_);

    QPushButton* btnOK = nullptr;
    QHBoxLayout* buttons = OkCancelRow(this, btnOK);
    auto* all = new QVBoxLayout(this);
    all->addLayout(form);
    all->addWidget(gbxOutsideSMTP_);
    all->addLayout(buttons);
    // The dialog takes the fixed size of its layout and cannot be resized.
    all->setSizeConstraint(QLayout::SetFixedSize);

    // OK goes to Accept instead of straight to accept(), so the dialog stays open when an added
    // caption already exists.
    connect(btnOK, &QPushButton::clicked, this, &TfrmInetBoxSetting::Accept);
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
            [this] { context_.hlpMain.ShowHelpTopic(QStringLiteral("tInetBoxSetting.htm")); });
}

bool TfrmInetBoxSetting::Open(Mode mode, const QString& caption) {
    mode_ = mode;
    // In add mode caption_ starts empty and stays so unless Accept saves; Add checks this through
    // ResultCaption.
    caption_ = mode == Mode::Modify ? caption : QString();
    // Cleared so a password read for one mailbox never fills a blank for the next.
    storedPassword_.clear();
    for (QLineEdit* e : {edtCaption_, edtInetMail_, edtPop3Server_, edtUser_, edtPasswd_, edtSMTPServer_}) e->clear();
    for (QCheckBox* c : {chkRemain_, chkOutsideSMTP_, chkAuth_}) c->setChecked(false);
    // Add mode offers only the listed addresses. Modify mode makes the box editable further down,
    // so a stored local box shows even when it is not listed.
    cboLocalbox_->setEditable(false);
    cboLocalbox_->clear();
    // When reading fails, Open returns false before exec and the dialog is never shown.
    bool read = Guarded(parentWidget(), [&] {
        DirectoryAdmin directory(context_.maMain);
        for (const auto& list : {directory.ListGroups(), directory.ListMailBoxes()})
            for (const auto& address : list) cboLocalbox_->addItem(QString::fromStdString(address));
        // No entry is preselected, so an add starts with an empty local box.
        cboLocalbox_->setCurrentIndex(-1);
        // Leaves the lambda only; Open still runs on to exec.
        if (mode_ == Mode::Add) return;
        InetBoxRecord box = InetBoxAdmin(context_.maMain).Read(caption.toStdString());
        auto text = [](const std::string& s) { return QString::fromStdString(s); };
        edtCaption_->setText(caption);
        edtInetMail_->setText(text(box.inetMail));
        edtPop3Server_->setText(text(box.pop3Server));
        edtUser_->setText(text(box.user));
        storedPassword_ = box.password;  // kept, never shown
        cboLocalbox_->setEditable(true);
        cboLocalbox_->setEditText(text(box.localBox));
        chkRemain_->setChecked(box.remain);
        chkOutsideSMTP_->setChecked(box.useSmtp);
        edtSMTPServer_->setText(text(box.smtp));
        chkAuth_->setChecked(box.auth);
    });
    if (!read) return false;
    // Set from the final check state, whether or not setChecked changed it.
    gbxOutsideSMTP_->setEnabled(chkOutsideSMTP_->isChecked());
    // In modify mode the caption is the record's key and cannot be changed here.
    edtCaption_->setEnabled(mode_ == Mode::Add);
    TvkLang::SetTag(this, 0);
    return exec() == QDialog::Accepted;
}

void TfrmInetBoxSetting::Accept() {
    Guarded(this, [&] {
        WaitCursor cursor;
        InetBoxAdmin admin(context_.maMain);
        InetBoxRecord box;
        // Modify mode saves under caption_ from Open, never under the edit text.
        box.caption = mode_ == Mode::Add ? Trimmed(edtCaption_->text()) : caption_.toStdString();
        // Only an add checks for an existing caption; the warning then returns with nothing saved
        // and the dialog still open.
        if (mode_ == Mode::Add && admin.Exists(box.caption)) {
            QMessageBox::warning(this, windowTitle(),
                                 context_.la.GetMessageText(QStringLiteral("InetBox")) + QLatin1Char('"') +
                                     QString::fromStdString(box.caption) + QLatin1Char('"') +
                                     context_.la.GetMessageText(QStringLiteral("Exists")));
            return;
        }
        box.inetMail = Trimmed(edtInetMail_->text());
        box.pop3Server = Trimmed(edtPop3Server_->text());
        box.user = Trimmed(edtUser_->text());
        box.password = Trimmed(edtPasswd_->text());
        // Example: in modify mode, an empty or all-blank field trims to "" and the stored password
        // is saved again. In add mode storedPassword_ is empty, so the password stays empty.
        if (box.password.empty()) box.password = storedPassword_;
        // When the box is editable, this is the typed text and not only a listed entry.
        box.localBox = Trimmed(cboLocalbox_->currentText());
        box.remain = chkRemain_->isChecked();
        box.useSmtp = chkOutsideSMTP_->isChecked();
        box.smtp = Trimmed(edtSMTPServer_->text());
        box.auth = chkAuth_->isChecked();
        admin.Save(box);
        // Read back through ResultCaption after exec returns.
        caption_ = QString::fromStdString(box.caption);
        context_.setStatus(context_.la.GetMessageText(QStringLiteral("Saved")));
        accept();
    });
}

}  // namespace orvex::console
