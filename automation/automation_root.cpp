/*
 * Resolves the install directory: ORVEX_ROOT, trimmed, wins unless it is blank; otherwise a
 * non-empty Root= from configFile is used; with neither, it throws a runtime_error carrying
 * kRootMissingMessage.
 */
#include "automation/automation_root.h"

#include <cstdlib>
#include <stdexcept>

#include "store/text_util.h"

namespace orvex::automation {

std::filesystem::path AutomationRoot(const std::filesystem::path& configFile) {
    if (const char* env = std::getenv("ORVEX_ROOT"); env && !Trim(env).empty())
        return std::filesystem::path(std::string(Trim(env)));
    if (auto root = ReadConfigValue(configFile, "Root"); root && !root->empty()) return std::filesystem::path(*root);
    throw std::runtime_error(kRootMissingMessage);
}

}  // namespace orvex::automation
