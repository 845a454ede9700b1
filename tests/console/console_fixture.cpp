/*
 * Sets up what the console tests need: a fresh install root, a copy of the data directory, an
 * emptied settings location, and a service backend that by default is a direct one on that root.
 * OpenMain and CloseMain replace or destroy the main window. The destructor closes the window
 * before the fixture's directories and backend go. The free helpers seed mailboxes, pick a
 * loopback port and run a built service program. ModalDriver answers modal windows from a 20 ms
 * timer.
 */
#include "tests/console/console_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include "console/mainwindow/login_dialog.h"
#include "control/direct_backend.h"
#include "store/directory_admin.h"

namespace orvex::console::test {

// Empty when ORVEX_BIN is not set.
std::filesystem::path BinDir() { return qEnvironmentVariable("ORVEX_BIN").toStdString(); }

const char* const kPythonWaitForPort = R"(
import socket, sys, time
def wait_for_port(port):
    deadline = time.monotonic() + 30
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if time.monotonic() > deadline: sys.exit("nothing listens on %d" % port)
            time.sleep(0.05)
)";

// Saves the domain first, then one mailbox per name through DirectoryAdmin. For example, names
// {"ann"} give ann in `domain` with password ann-pw. The store closes when the function returns.
void AddMailboxes(const std::filesystem::path& root, const char* domain, std::initializer_list<const char*> names) {
    TvkMailServer store(root);
    DirectoryAdmin admin(store);
    admin.SaveDomain(domain, "");
    for (const char* name : names) {
        MailBoxRecord record;
        record.localBox = name;
        record.domain = domain;
        record.password = std::string(name) + "-pw";
        admin.SaveMailBox(record);
    }
}

// Binding port 0 lets the system pick a free loopback port, which getsockname reads back before
// the socket is closed.
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

// Output and errors are merged into one channel, so a test reads the service's messages from one
// stream. --root points the service at the install directory.
Daemon::Daemon(const char* name, const std::filesystem::path& root) {
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString((BinDir() / name).string()),
                  {QStringLiteral("--root"), QString::fromStdString(root.string())});
}

// On Unix, terminate sends SIGTERM. If the program is still running after 10 s it is killed, and
// the fixture waits up to another 5 s for it to end.
Daemon::~Daemon() {
    process.terminate();
    if (!process.waitForFinished(10000)) process.kill();
    process.waitForFinished(5000);
}

namespace {
// Copies every file under `from` to the same relative path under `to`, creating directories as
// needed. Each copy is given owner read-write permission, so tests can change files even when the
// source files are read-only.
void CopyTree(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString file = it.next();
        QString target = QDir(to).filePath(QDir(from).relativeFilePath(file));
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(file, target);
        QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
}
}  // namespace

// Test mode is switched on and the config location emptied before anything reads settings. The
// organization and application names then place QSettings inside that test location.
ConsoleFixture::ConsoleFixture(std::unique_ptr<service::ServiceBackend> backend) : backend_(std::move(backend)) {
    // QSettings and QStandardPaths write under a test location, emptied here.
    QStandardPaths::setTestModeEnabled(true);
    QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).removeRecursively();
    QCoreApplication::setOrganizationName(QStringLiteral("Velkaro"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvex Manager"));
    CopyTree(qEnvironmentVariable("ORVEX_CONSOLE_DATA"), data_.path());
    // A direct backend on Root() is made only when the caller passed none.
    if (!backend_) backend_ = std::make_unique<service::DirectBackend>(Root(), BinDir());
}

ConsoleFixture::~ConsoleFixture() { CloseMain(); }

// An earlier window is closed first, so each call gets a new window that reads the store anew.
// processEvents lets the shown window handle its first events before the test acts on it.
TfrmMain& ConsoleFixture::OpenMain(bool show) {
    CloseMain();
    main_ = std::make_unique<TfrmMain>(ConsoleSetup{Root(), DataDir(), ConfigDir(), *backend_});
    if (show) {
        main_->show();
        QCoreApplication::processEvents();
    }
    return *main_;
}

void ConsoleFixture::CloseMain() {
    if (!main_) return;
    main_->close();
    main_.reset();
}

// The timer fires on the event loop, including the nested loop a modal exec runs, so Poll sees
// each modal window while it is open.
ModalDriver::ModalDriver(QList<Credentials> logins) : logins_(std::move(logins)) {
    connect(&timer_, &QTimer::timeout, this, &ModalDriver::Poll);
    timer_.start(20);
}

// A message box is recorded only once, because handled_ remembers the last one seen. It is
// accepted from a zero-delay timer, so the accept runs after Poll returns. Seeing a box re-arms
// awaitingLogin_. As a result a login dialog is answered once at start and then once after each
// message box, not on every tick.
void ModalDriver::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        if (handled_ == box) return;
        handled_ = box;
        messages << box->text();
        awaitingLogin_ = true;
        QTimer::singleShot(0, box, [box] { box->accept(); });
        return;
    }
    if (auto* login = qobject_cast<TfrmLogin*>(modal); login && awaitingLogin_) {
        awaitingLogin_ = false;
        // With no credentials the login dialog is rejected.
        if (logins_.isEmpty()) {
            QTimer::singleShot(0, login, [login] { login->reject(); });
            return;
        }
        // While more than one set is left, the first is used up. The last set is reused for every
        // later login.
        Credentials next = logins_.size() > 1 ? logins_.takeFirst() : logins_.first();
        login->findChild<QLineEdit*>(QStringLiteral("edtUserL"))->setText(next.user);
        login->findChild<QLineEdit*>(QStringLiteral("edtPasswordL"))->setText(next.password);
        ++loginPresses;
        auto* button = login->findChild<QPushButton*>(QStringLiteral("btnLogin"));
        QTimer::singleShot(0, button, [button] { button->click(); });
    }
}

}  // namespace orvex::console::test
