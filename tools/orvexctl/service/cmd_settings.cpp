// orvexctl settings: the console's settings export and import for headless servers.
#include <QCoreApplication>
#include <iostream>

#include "control/backend_choice.h"
#include "control/service_ctrl.h"
#include "store/mail_server.h"
#include "tools/orvexctl/command.h"

namespace orvexctl {
namespace {

// Runs export, import or import-v4 of the settings on a TvkMailServer at the install root. Import
// first checks whether another process holds the database. Without --stop-services it then gives
// up with status 1; with it, StopServices stops SMTP, POP3 and web through the service control
// before the import proceeds. Export and import-v4 run without that check.
constexpr const char* kUsage =
    "usage: orvexctl [--root DIR] settings export FILE\n"
    "       orvexctl [--root DIR] settings import [--stop-services] FILE\n"
    "       orvexctl [--root DIR] settings import-v4 FILE\n\n"
    "export writes a consistent copy of Mail.dat to FILE (an .ovi settings file) while the\n"
    "services go on running. import replaces Mail.dat by such a copy, then upgrades it;\n"
    "it refuses while a service or another program has Mail.dat open, unless\n"
    "--stop-services is given, which stops the SMTP, POP3 and web services first (they\n"
    "are not started again). A file that is not an Orvex database is refused and nothing\n"
    "is replaced. import-v4 replaces the domains, mailboxes, internet mailboxes, groups\n"
    "and backup list by those of a version 4.00x settings file.\n";

// This is the running executable's directory, passed to the service backend.
std::filesystem::path OwnDirectory() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

void StopServices(const std::filesystem::path& root) {
    // QtDBus wants an application object; no event loop runs (every call blocks).
    int argc = 1;
    char name[] = "orvexctl";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto backend = orvex::service::MakeServiceBackend(root, OwnDirectory());
    // Each service gets its own TvkServiceCtrl on the shared backend, and a service that is not
    // running is left alone.
    for (const char* service :
         {orvex::service::kSmtpService, orvex::service::kPop3Service, orvex::service::kWebService}) {
        orvex::service::TvkServiceCtrl ctrl(*backend);
        ctrl.SetMachine("");
        ctrl.SetService(service);
        ctrl.OnStatus = [](const std::string& text) { std::cerr << text << '\n'; };
        try {
            ctrl.SetActive(true);
            if (ctrl.IsRunning()) ctrl.StopServiceAndWait();
        } catch (const orvex::service::ServiceError& e) {
            // A service that is not installed is not running: nothing to stop.
            if (e.Code() != orvex::service::kErrNoSuchService) throw;
        }
    }
}

int RunSettings(const Context& ctx) {
    auto args = ctx.args;
    if (WantsHelp(args)) {
        std::cout << kUsage;
        return 0;
    }
    bool stop = false;
    // --stop-services is recognised only as the second of three words, as in 'import
    // --stop-services FILE'. Erasing it leaves the two words checked below, so 'import FILE
    // --stop-services' is refused.
    if (args.size() == 3 && args[0] == "import" && args[1] == "--stop-services") {
        stop = true;
        args.erase(args.begin() + 1);
    }
    if (args.size() != 2 || (args[0] != "export" && args[0] != "import" && args[0] != "import-v4"))
        throw UsageError("bad arguments; see 'orvexctl settings --help'");
    const std::filesystem::path file = args[1];
    orvex::TvkMailServer store(ctx.Root());
    if (args[0] == "export") {
        store.ExportSettings(file);
        std::cout << "Exported " << file.string() << '\n';
    } else if (args[0] == "import-v4") {
        store.ImportVersion4Settings(file);
        std::cout << "Imported " << file.string() << '\n';
    } else {
        // Without --stop-services, a held database ends the run with status 1 before anything is
        // replaced.
        if (store.DatabaseHeldElsewhere()) {
            if (!stop) {
                std::cerr << "orvexctl settings: " << store.LocalFile().string()
                          << " is in use (a service is running?); stop the services or pass --stop-services\n";
                return 1;
            }
            StopServices(ctx.Root());
        }
        try {
            store.ImportSettings(file);
        } catch (const orvex::StoreError& e) {
            std::cerr << "orvexctl settings: ImportFailed: " << e.what() << '\n';
            return 1;
        }
        std::cout << "Imported " << file.string() << '\n';
    }
    return 0;
}

const Registration reg{{"settings", "export and import the settings (a copy of Mail.dat)", &RunSettings}};

}  // namespace
}  // namespace orvexctl
