/*
 * Picks the install directory from the first non-blank of the --root flag, the ORVEX_ROOT variable
 * and the system config file's Root key, falling back to the default.
 */
#include "store/install_root.h"

#include <cstdlib>

#include "store/ini_file.h"
#include "store/text_util.h"

namespace orvex {

std::optional<std::string> ReadConfigValue(const std::filesystem::path& file, const std::string& key) {
    return IniFile::Load(file).Value("", key);
}

std::filesystem::path ResolveInstallRoot(const std::optional<std::string>& rootFlag) {
    // The flag and the variable are trimmed, and a blank value falls through to the next source.
    if (rootFlag && !Trim(*rootFlag).empty()) return std::filesystem::path(std::string(Trim(*rootFlag)));
    if (const char* env = std::getenv("ORVEX_ROOT"); env && !Trim(env).empty())
        return std::filesystem::path(std::string(Trim(env)));
    if (auto root = ReadConfigValue(kSystemConfigFile, "Root"); root && !root->empty())
        return std::filesystem::path(*root);
    return kDefaultRoot;
}

}  // namespace orvex
