/*
 * Implements the login dialog and the component that runs it. TvkPass::Execute builds a TfrmLogin
 * from its settings, hands over the messages and the title, runs the dialog modally and returns
 * whether a check passed. Inside the dialog, each press of the login button goes through
 * LoginPressed. It counts the press against the try limit, asks the login handler, empties the
 * password field, and then either accepts the dialog or reports the failure.
 */
#include "console/mainwindow/login_dialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvex::console {

namespace {
// An information box titled like its parent window; it shows both failure messages.
void Tell(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, parent->windowTitle(), text, QMessageBox::Ok, parent);
    box.exec();
}
}  // namespace

TfrmLogin::TfrmLogin(int tryTimes, LoginHandler onLogIn, QWidget* parent)
    : QDialog(parent), tryTimes_(tryTimes), onLogIn_(std::move(onLogIn)) {
    setObjectName(QStringLiteral("frmLogin"));
    edtUserL_ = new QLineEdit(this);
    edtUserL_->setObjectName(QStringLiteral("edtUserL"));
    edtPasswordL_ = new QLineEdit(this);
    edtPasswordL_->setObjectName(QStringLiteral("edtPasswordL"));
    edtPasswordL_->setEchoMode(QLineEdit::Password);
    auto* lblUserL = new QLabel(QStringLiteral("User name:"), this);
    lblUserL->setObjectName(QStringLiteral("lblUserL"));
    auto* lblPasswordL = new QLabel(QStringLiteral("Password:"), this);
    lblPasswordL->setObjectName(QStringLiteral("lblPasswordL"));
    btnLogin_ = new QPushButton(QStringLiteral("&Login"), this);
    btnLogin_->setObjectName(QStringLiteral("btnLogin"));
    // Enter anywhere in the dialog presses the default button.
    btnLogin_->setDefault(true);

    auto* form = new QFormLayout;
    form->addRow(lblUserL, edtUserL_);
    form->addRow(lblPasswordL, edtPasswordL_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(btnLogin_, 0, Qt::AlignRight);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnLogin_, &QPushButton::clicked, this, &TfrmLogin::LoginPressed);
}

void TfrmLogin::LoginPressed() {
    // The count rises before any check, so with tryTimes 0 the very first press ends the dialog
    // without asking the handler.
    ++presses_;
    if (presses_ > tryTimes_) {
        edtPasswordL_->clear();
        Tell(this, tooManyLogins_);
        reject();
        return;
    }
    // A missing handler counts as a failed login, never as a pass.
    bool passed = onLogIn_ && onLogIn_(edtUserL_->text(), edtPasswordL_->text());
    // Cleared whether or not the check passed, and before any message box opens.
    edtPasswordL_->clear();
    if (passed) {
        passed_ = true;
        accept();
        return;
    }
    Tell(this, wrongLogin_);
    // The user name stays, and focus goes back to the password so the next try can be typed at
    // once.
    edtPasswordL_->setFocus();
}

void TfrmLogin::SetMessages(const QString& wrongLogin, const QString& tooManyLogins) {
    // An empty text keeps the built-in English one, so a message file without these keys still
    // leaves readable messages.
    if (!wrongLogin.isEmpty()) wrongLogin_ = wrongLogin;
    if (!tooManyLogins.isEmpty()) tooManyLogins_ = tooManyLogins;
}

bool TvkPass::Execute(QWidget* parent) const {
    TfrmLogin dialog(TryTimes, OnLogIn, parent);
    dialog.SetMessages(WrongLogin, TooManyLogins);
    dialog.setWindowTitle(Title);
    dialog.exec();
    // Only an accepted check sets Passed; closing the dialog in any other way returns false.
    return dialog.Passed();
}

}  // namespace orvex::console
