// Where the automation objects find the install directory: ORVEX_ROOT when set (tests,
// a web server's own environment), else Root= of /etc/orvex/orvex.conf. There is no
// built-in fallback: a web page must never work on a guessed directory.
#pragma once

#include <filesystem>
#include <functional>

#include "store/install_root.h"

namespace orvex::automation {

// The failure text when the Root setting is missing or empty (the installation is broken).
inline constexpr const char* kRootMissingMessage = "系统注册表损坏，重新安装软件可以解决此问题。";

// Resolves the install directory; throws std::runtime_error(kRootMissingMessage) when
// neither ORVEX_ROOT nor a non-empty Root= in configFile names one.
std::filesystem::path AutomationRoot(const std::filesystem::path& configFile = kSystemConfigFile);

// How an object finds the install directory; asked again at every call.
using RootLocator = std::function<std::filesystem::path()>;

}  // namespace orvex::automation
