#include "service/log.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace orvex::service {

namespace {
std::mutex& LogMutex() {
    static std::mutex mutex;
    return mutex;
}
std::string& Program() {
    static std::string program = "orvex";
    return program;
}

void Write(int priority, std::string_view level, std::string_view text) {
    std::lock_guard lock(LogMutex());
    std::fprintf(stderr, "%s: %.*s: %.*s\n", Program().c_str(), static_cast<int>(level.size()), level.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    syslog(priority, "%.*s", static_cast<int>(text.size()), text.data());
}
}  // namespace

void LogInit(std::string_view program) {
    std::lock_guard lock(LogMutex());
    Program() = std::string(program);
    // openlog keeps the pointer: the static string lives as long as the process.
    openlog(Program().c_str(), LOG_PID, LOG_MAIL);
}

void LogInfo(std::string_view text) { Write(LOG_INFO, "info", text); }
void LogWarning(std::string_view text) { Write(LOG_WARNING, "warning", text); }
void LogError(std::string_view text) { Write(LOG_ERR, "error", text); }

}  // namespace orvex::service
