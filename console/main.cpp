// orvex-console: the administrator's desktop console.
//   orvex-console [--root DIR]
// The install directory is --root, else $ORVEX_ROOT, else Root= in /etc/orvex/orvex.conf,
// else /var/lib/orvex. Language, message and help files come from $ORVEX_CONSOLE_DATA,
// else ../share/orvex/console beside the program, else /usr/share/orvex/console.
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <iostream>
#include <optional>

#include "console/mainwindow/console_application.h"
#include "console/mainwindow/main_window.h"
#include "control/backend_choice.h"
#include "store/install_root.h"

namespace {

// A non-empty $ORVEX_CONSOLE_DATA wins even when it names no directory. The directory beside the
// program counts only when it exists, and its ".." is resolved, e.g.
// /opt/o/bin/../share/orvex/console becomes /opt/o/share/orvex/console.
QString DataDirectory() {
    QByteArray forced = qgetenv("ORVEX_CONSOLE_DATA");
    if (!forced.isEmpty()) return QString::fromLocal8Bit(forced);
    QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/orvex/console"));
    if (QFileInfo(beside).isDir()) return QDir::cleanPath(beside);
    return QStringLiteral("/usr/share/orvex/console");
}

}  // namespace

int main(int argc, char** argv) {
    // Arguments are read before the application object exists, so --help prints and exits without
    // opening a window. An unknown argument is skipped, and a --root given last with no value
    // after it is ignored.
    std::optional<std::string> rootFlag;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--root" && i + 1 < argc) {
            rootFlag = argv[++i];
        } else if (arg.rfind("--root=", 0) == 0) {
            // 7 is the length of "--root=", so "--root=/srv/o" yields "/srv/o". When --root
            // appears more than once, the last one counts.
            rootFlag = arg.substr(7);
        } else if (arg == "-h" || arg == "--help") {
            std::cout << "usage: orvex-console [--root DIR]\n";
            return 0;
        }
    }
    orvex::console::ConsoleApplication app(argc, argv);
    // These names are set before the config location is asked for below, because QStandardPaths
    // builds AppConfigLocation from them.
    QCoreApplication::setOrganizationName(QStringLiteral("Velkaro"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvex Manager"));

    std::filesystem::path root = orvex::ResolveInstallRoot(rootFlag);
    auto backend = orvex::service::MakeServiceBackend(root, QCoreApplication::applicationDirPath().toStdString());
    orvex::console::TfrmMain window({root, DataDirectory(),
                                     QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation), *backend});
    window.show();
    // The login runs after the window is shown. A refused login, or one that cannot be checked,
    // ends the program with status 1 before the event loop starts.
    if (!window.LoginCheck()) return 1;
    return app.exec();
}
