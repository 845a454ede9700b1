// orvexctl service: start, stop and query the services through the console's service
// control (systemd over D-Bus, or the direct pid-file backend where systemd is absent).
#include <QCoreApplication>
#include <iostream>
#include <map>

#include "control/backend_choice.h"
#include "control/service_ctrl.h"
#include "tools/orvexctl/command.h"

namespace orvexctl {
namespace {

// Starts, stops or queries one service through TvkServiceCtrl, over a backend that
// MakeServiceBackend chooses from the install root and this program's own directory. The state is
// queried first, so start acts only when the service is not running and stop only when it is. The
// last known state is always printed, and for status it is mapped to exit status 3 when the
// service is not running.
constexpr const char* kUsage =
    "usage: orvexctl [--root DIR] service start|stop|status smtp|pop3|web\n\n"
    "Drives systemd's units (orvex-smtpd.service, orvex-pop3d.service and the web unit,\n"
    "System.snm [Web] Unit=, default orvex-web.service) where systemd runs; elsewhere\n"
    "runs orvex-smtpd and orvex-pop3d from orvexctl's own directory with pid files in\n"
    "the install directory. ORVEX_SERVICE_BACKEND=systemd|direct chooses explicitly.\n"
    "start and stop wait for the service; status prints its state and exits 0 when it\n"
    "runs, 3 when it does not.\n";

// This is the running executable's directory, read from /proc/self/exe and handed to the backend
// that runs the daemons directly.
std::filesystem::path OwnDirectory() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

int RunService(const Context& ctx) {
    const auto& a = ctx.args;
    if (WantsHelp(a)) {
        std::cout << kUsage;
        return 0;
    }
    static const std::map<std::string, const char*> kNames = {{"smtp", orvex::service::kSmtpService},
                                                               {"pop3", orvex::service::kPop3Service},
                                                               {"web", orvex::service::kWebService}};
    // Exactly two words are accepted: an action and a known service name.
    if (a.size() != 2 || (a[0] != "start" && a[0] != "stop" && a[0] != "status") || !kNames.count(a[1]))
        throw UsageError("bad arguments; see 'orvexctl service --help'");

    // QtDBus wants an application object; no event loop runs (every call blocks).
    int argc = 1;
    char name[] = "orvexctl";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    auto backend = orvex::service::MakeServiceBackend(ctx.Root(), OwnDirectory());
    orvex::service::TvkServiceCtrl ctrl(*backend);
    // Machine, service and activation are set in this order before the first state query.
    ctrl.SetMachine("");
    ctrl.SetService(kNames.at(a[1]));
    ctrl.SetActive(true);
    int state = ctrl.QueryState();
    if (a[0] == "start" && state != orvex::service::kRunning) {
        // Progress messages go to standard error, so standard output carries only the final state
        // line.
        ctrl.OnStatus = [](const std::string& text) { std::cerr << text << '\n'; };
        ctrl.StartServiceAndWait();
    } else if (a[0] == "stop" && state == orvex::service::kRunning) {
        ctrl.OnStatus = [](const std::string& text) { std::cerr << text << '\n'; };
        ctrl.StopServiceAndWait();
    }
    std::cout << orvex::service::StateText(ctrl.LastState()) << '\n';
    // Start and stop exit with status 0 whatever state they print; only status reports a
    // non-running service as 3.
    return a[0] == "status" && ctrl.LastState() != orvex::service::kRunning ? 3 : 0;
}

const Registration reg{{"service", "start, stop and query the services", &RunService}};

}  // namespace
}  // namespace orvexctl
