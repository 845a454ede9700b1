/*
 * Returns a SystemdBackend built from the service units under root, or a DirectBackend for root
 * and binDir.
 */
#include "control/backend_choice.h"

#include <cstdlib>
#include <string_view>

#include "control/direct_backend.h"
#include "control/systemd_backend.h"

namespace orvex::service {

std::unique_ptr<ServiceBackend> MakeServiceBackend(const std::filesystem::path& root,
                                                   const std::filesystem::path& binDir) {
    const char* forced = std::getenv("ORVEX_SERVICE_BACKEND");
    // Any set value other than "systemd" selects the direct backend, even where systemd runs.
    bool systemd = forced ? std::string_view(forced) == "systemd"
                          : std::filesystem::is_directory("/run/systemd/system");
    if (systemd) return std::make_unique<SystemdBackend>(ReadServiceUnits(root));
    return std::make_unique<DirectBackend>(root, binDir);
}

}  // namespace orvex::service
