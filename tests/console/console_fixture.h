// What the console tests share: a console set up on a temporary install directory with
// its own copy of the data directory and its own settings, and a driver that answers
// the modal windows (login dialog, message boxes) the way a user would.
#pragma once

#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <initializer_list>
#include <memory>

#include "console/mainwindow/main_window.h"
#include "control/service_backend.h"
#include "tests/support/temp_install.h"

class QMessageBox;

namespace orvex::console::test {

// The build's directory of executables (orvex-smtpd, orvexctl, ...).
std::filesystem::path BinDir();

// Python text defining wait_for_port(port): returns once something listens on the
// loopback port, ends the script after 30 s. Scripts of the tests begin with it.
extern const char* const kPythonWaitForPort;

// Adds the domain and, in it, a mailbox per name with the password "<name>-pw".
void AddMailboxes(const std::filesystem::path& root, const char* domain, std::initializer_list<const char*> names);

// A loopback port nothing listens on now.
int FreePort();

// A service program of the build run on an install directory until the object goes.
struct Daemon {
    QProcess process;
    Daemon(const char* name, const std::filesystem::path& root);
    ~Daemon();
};

class ConsoleFixture {
public:
    // backend: the service backend the console uses; a direct backend on this install
    // directory when none is given.
    explicit ConsoleFixture(std::unique_ptr<service::ServiceBackend> backend = nullptr);
    ~ConsoleFixture();

    const std::filesystem::path& Root() const { return install_.Root(); }
    QString DataDir() const { return data_.path(); }
    QString ConfigDir() const { return config_.path(); }
    service::ServiceBackend& Backend() { return *backend_; }

    // A new main window (closing the one before); shown when show is set.
    TfrmMain& OpenMain(bool show = true);
    TfrmMain& Main() { return *main_; }
    void CloseMain();

private:
    orvex::test::TempInstall install_;
    QTemporaryDir data_;
    QTemporaryDir config_;
    std::unique_ptr<service::ServiceBackend> backend_;
    std::unique_ptr<TfrmMain> main_;
};

// Answers modal windows while an operation runs: every message box is recorded and
// closed; whenever a login dialog waits for a press, the next credentials are typed
// and btnLogin pressed (an empty list leaves the dialog to be closed).
class ModalDriver : public QObject {
    Q_OBJECT
public:
    struct Credentials {
        QString user, password;
    };
    explicit ModalDriver(QList<Credentials> logins = {});

    QStringList messages;
    int loginPresses = 0;

private:
    void Poll();

    QTimer timer_;
    QList<Credentials> logins_;
    QPointer<QWidget> handled_;
    bool awaitingLogin_ = true;
};

}  // namespace orvex::console::test
