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

private:
    void LoginPressed();

    QLineEdit* edtUserL_;
    QLineEdit* edtPasswordL_;
    QPushButton* btnLogin_;
    int tryTimes_;
    LoginHandler onLogIn_;
    int presses_ = 0;
    bool passed_ = false;
};

class TvkPass {
public:
    int TryTimes = 3;
    QString Title = QStringLiteral("登錄");
    LoginHandler OnLogIn;

    // Shows the login dialog modally; true only when a login succeeded.
    bool Execute(QWidget* parent) const;
};

}  // namespace orvex::console
