/*
 * Reads the service's arguments left to right and collects a root directory from --root DIR or
 * --root=DIR, then resolves it with ResolveInstallRoot. --version, --help and any unknown argument
 * print their text and end the process on the spot, so arguments after them are never read.
 */
#include "service/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "orvex_version.h"
#include "store/install_root.h"

namespace orvex::service {

namespace {
void PrintUsage(std::FILE* out, std::string_view program, std::string_view summary) {
    // %.*s with the length cast to int is needed because a string_view need not end in a null
    // character.
    std::fprintf(out,
                 "usage: %.*s [--root DIR] [--version] [--help]\n\n%.*s\n\n"
                 "Runs in the foreground until SIGTERM or SIGINT. The install directory is --root,\n"
                 "else $ORVEX_ROOT, else Root= in /etc/orvex/orvex.conf, else /var/lib/orvex.\n",
                 static_cast<int>(program.size()), program.data(), static_cast<int>(summary.size()), summary.data());
}
}  // namespace

std::filesystem::path InstallRootFromArgs(int argc, char** argv, std::string_view program,
                                          std::string_view summary) {
    // Stays nullopt when no --root is given, which leaves the whole choice to ResolveInstallRoot;
    // if --root is repeated, the last one wins, so "--root /a --root=/b" gives /b.
    std::optional<std::string> root;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A trailing "--root" with no value fails this test and also fails the "--root=" test, so
        // it ends as an unknown argument with exit code 2.
        if (arg == "--root" && i + 1 < argc) {
            root = argv[++i];
        } else if (arg.substr(0, 7) == "--root=") {
            root = std::string(arg.substr(7));
        } else if (arg == "--version") {
            std::printf("%.*s %s\n", static_cast<int>(program.size()), program.data(), ORVEX_VERSION);
            std::exit(0);
        } else if (arg == "-h" || arg == "--help") {
            PrintUsage(stdout, program, summary);
            std::exit(0);
        } else {
            std::fprintf(stderr, "%.*s: unknown argument '%s'\n", static_cast<int>(program.size()), program.data(),
                         argv[i]);
            PrintUsage(stderr, program, summary);
            std::exit(2);
        }
    }
    return ResolveInstallRoot(root);
}

}  // namespace orvex::service
