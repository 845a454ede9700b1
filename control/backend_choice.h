// Chooses the service backend: ORVEX_SERVICE_BACKEND=systemd or =direct when set;
// otherwise systemd when it runs the machine (/run/systemd/system exists), else direct.
#pragma once

#include <filesystem>
#include <memory>

#include "control/service_backend.h"

namespace orvex::service {

// binDir: where orvex-smtpd and orvex-pop3d are (the calling program's own directory).
std::unique_ptr<ServiceBackend> MakeServiceBackend(const std::filesystem::path& root,
                                                   const std::filesystem::path& binDir);

}  // namespace orvex::service
