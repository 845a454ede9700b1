// The command line every service takes: [--root DIR | --root=DIR] [--version] [--help].
#pragma once

#include <filesystem>
#include <string_view>

namespace orvex::service {

// Returns the install directory, resolved as every program resolves it (--root, then
// ORVEX_ROOT, then Root= in /etc/orvex/orvex.conf, then /var/lib/orvex). --version prints
// the program's name and version, --help the usage, and both exit with 0; an unknown
// argument prints the usage and exits with 2.
std::filesystem::path InstallRootFromArgs(int argc, char** argv, std::string_view program,
                                          std::string_view summary);

}  // namespace orvex::service
