// A look over an install directory in one go (orvexctl check): the database opens and
// passes its quick check, its schema is complete, the message directory is writable by
// the services' user, every row's file exists and every message file has a row, the
// settings files (System.snm, MailServer.snm, orvex.conf) parse without unknown keys,
// and every parameter holds a value of its kind. Each finding is one line for the
// administrator.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orvex {

struct CheckFinding {
    enum Level { kOk, kWarning, kProblem } level;
    std::string text;
};

struct InstallCheckOptions {
    std::string serviceUser;            // whose write access to the message directory counts; "" = this process's
    std::filesystem::path configFile;   // orvex.conf; not read when empty or missing
    bool repair = false;                // move orphan message files aside (never delete them)
    // A file younger than this may be a message whose row is being written: not an orphan.
    std::chrono::seconds orphanAge{600};
};

std::vector<CheckFinding> CheckInstall(const std::filesystem::path& root, const InstallCheckOptions& options);

}  // namespace orvex
