// TvkPass, the login component, and its dialog TfrmLogin. Each press of btnLogin (or
// Enter) counts; with TryTimes 3 three presses are checked and the fourth ends the
// dialog. The password field is emptied after every check, so the typed password
// lives no longer than the check.
#pragma once

#include <QDialog>
#include <functional>

class QLineEdit;
class QPushButton;

namespace orvex::console {

using LoginHandler = std::function<bool(const QString& user, const QString& password)>;

class TfrmLogin : public QDialog {
    Q_OBJECT
public:
    TfrmLogin(int tryTimes, LoginHandler onLogIn, QWidget* parent);
    bool Passed() const { return passed_; }
    // The messages of a wrong login and of one press too many.
    void SetMessages(const QString& wrongLogin, const QString& tooManyLogins);

private:
    void LoginPressed();

    QLineEdit* edtUserL_;
    QLineEdit* edtPasswordL_;
    QPushButton* btnLogin_;
    int tryTimes_;
    LoginHandler onLogIn_;
    QString wrongLogin_ = QStringLiteral("The user name or the password is wrong!");
    QString tooManyLogins_ = QStringLiteral("Too many login attempts!");
    int presses_ = 0;
    bool passed_ = false;
};

class TvkPass {
public:
    int TryTimes = 3;
    QString Title = QStringLiteral("Orvex Manager Login");
    LoginHandler OnLogIn;
    // The dialog's messages in the chosen language; empty keeps the English ones.
    QString WrongLogin, TooManyLogins;

    // Shows the login dialog modally; true only when a login succeeded.
    bool Execute(QWidget* parent) const;
};

}  // namespace orvex::console
