#include "store/install_root.h"

#include <cstdlib>
#include <fstream>

#include "store/text_util.h"

namespace orvex {

std::optional<std::string> ReadConfigValue(const std::filesystem::path& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        auto trimmed = Trim(line);
        if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') continue;
        auto eq = trimmed.find('=');
        if (eq == std::string_view::npos) continue;
        if (EqualsNoCase(Trim(trimmed.substr(0, eq)), key)) return std::string(Trim(trimmed.substr(eq + 1)));
    }
    return std::nullopt;
}

std::filesystem::path ResolveInstallRoot(const std::optional<std::string>& rootFlag) {
    if (rootFlag && !Trim(*rootFlag).empty()) return std::filesystem::path(std::string(Trim(*rootFlag)));
    if (const char* env = std::getenv("ORVEX_ROOT"); env && !Trim(env).empty())
        return std::filesystem::path(std::string(Trim(env)));
    if (auto root = ReadConfigValue(kSystemConfigFile, "Root"); root && !root->empty())
        return std::filesystem::path(*root);
    return kDefaultRoot;
}

}  // namespace orvex
