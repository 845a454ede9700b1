#include "console/mainwindow/login_dialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvex::console {

namespace {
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
    auto* lblUserL = new QLabel(QStringLiteral("用戶名:"), this);
    lblUserL->setObjectName(QStringLiteral("lblUserL"));
    auto* lblPasswordL = new QLabel(QStringLiteral("密碼:"), this);
    lblPasswordL->setObjectName(QStringLiteral("lblPasswordL"));
    btnLogin_ = new QPushButton(QStringLiteral("登錄(&L)"), this);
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
    ++presses_;
    if (presses_ > tryTimes_) {
        edtPasswordL_->clear();
        Tell(this, QStringLiteral("嘗試登錄次數超過規定數量！"));
        reject();
        return;
    }
    bool passed = onLogIn_ && onLogIn_(edtUserL_->text(), edtPasswordL_->text());
    edtPasswordL_->clear();
    if (passed) {
        passed_ = true;
        accept();
        return;
    }
    Tell(this, QStringLiteral("用戶名或密碼錯誤！"));
    edtPasswordL_->setFocus();
}

bool TvkPass::Execute(QWidget* parent) const {
    TfrmLogin dialog(TryTimes, OnLogIn, parent);
    dialog.setWindowTitle(Title);
    dialog.exec();
    return dialog.Passed();
}

}  // namespace orvex::console
