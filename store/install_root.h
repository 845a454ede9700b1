// Where the install directory is: --root, then ORVEX_ROOT, then Root= in
// /etc/orvex/orvex.conf, then /var/lib/orvex.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvex {

inline constexpr const char* kSystemConfigFile = "/etc/orvex/orvex.conf";
inline constexpr const char* kDefaultRoot = "/var/lib/orvex";

// The value of key (case-insensitive) in a "Key=Value" file without sections (IniFile
// rules: comments after a blank are left out); nullopt when absent.
std::optional<std::string> ReadConfigValue(const std::filesystem::path& file, const std::string& key);

std::filesystem::path ResolveInstallRoot(const std::optional<std::string>& rootFlag);

}  // namespace orvex
