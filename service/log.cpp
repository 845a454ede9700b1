#include "service/log.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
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

// Under systemd, standard error goes to the journal already (JOURNAL_STREAM names
// that stream as "device:inode"); writing to syslog as well would make two copies.
bool StderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat st {};
    return fstat(2, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

bool& ToJournal() {
    static bool journal = false;
    return journal;
}

void Write(int priority, std::string_view level, std::string_view text) {
    std::lock_guard lock(LogMutex());
    if (ToJournal()) {
        // The journal reads the priority from the "<N>" prefix of each line.
        std::fprintf(stderr, "<%d>%.*s\n", priority, static_cast<int>(text.size()), text.data());
        std::fflush(stderr);
        return;
    }
    std::fprintf(stderr, "%s: %.*s: %.*s\n", Program().c_str(), static_cast<int>(level.size()), level.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    syslog(priority, "%.*s", static_cast<int>(text.size()), text.data());
}
}  // namespace

void LogInit(std::string_view program) {
    std::lock_guard lock(LogMutex());
    Program() = std::string(program);
    ToJournal() = StderrIsJournal();
    // openlog keeps the pointer: the static string lives as long as the process.
    if (!ToJournal()) openlog(Program().c_str(), LOG_PID, LOG_MAIL);
}

void LogInfo(std::string_view text) { Write(LOG_INFO, "info", text); }
void LogWarning(std::string_view text) { Write(LOG_WARNING, "warning", text); }
void LogError(std::string_view text) { Write(LOG_ERR, "error", text); }

}  // namespace orvex::service
