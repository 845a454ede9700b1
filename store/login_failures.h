// The failed password checks of one install, shared by every program that checks a
// password there (the SMTP and POP3 services, an IMAP service, the automation library),
// so that a guesser gains nothing by moving from one to another. The table is a small
// file in the install directory, LoginFailures.shm, mapped into each program and
// guarded by a process-shared robust mutex: a holder that dies leaves it usable, and
// what a crash can leave behind is a count, never a broken file (a file of the wrong
// size or kind is started afresh).
//
// Its size is fixed: a key is looked for in kProbe slots from its hash, and a new key
// takes the free one among them, else the one whose last failure is oldest. Each slot
// keeps the times of its last kKept failures; the table also keeps the times of the
// last kEverywhere failures of all keys, for a budget a minute. Times are
// steady-clock ticks, the same in every process until the machine restarts; a time
// after now is from before a restart and counts as nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orvex {

// The brake's policy: failures older than the window no longer count; after the free
// ones, the reply to each further failure waits, the first delay doubling up to the
// longest.
inline constexpr int kFreeLoginFailures = 5;
inline constexpr std::chrono::minutes kLoginFailureWindow{10};
inline constexpr std::chrono::seconds kFirstLoginDelay{1};
inline constexpr std::chrono::seconds kLongestLoginDelay{30};
std::chrono::seconds LoginFailureDelay(int failures);

class LoginFailures {
public:
    static constexpr const char* kFileName = "LoginFailures.shm";
    static constexpr std::size_t kSlots = 8192;
    static constexpr std::size_t kProbe = 16;
    static constexpr std::size_t kKept = 16;
    static constexpr std::size_t kEverywhere = 1024;

    // Maps the table of the install in root; with create, making it (mode 0660) when
    // missing. The services create it; a program that may run as another user (the
    // automation library, orvexctl as root) only opens it, so that it never leaves the
    // services a table they cannot open. Throws StoreError when it cannot.
    explicit LoginFailures(const std::filesystem::path& root, bool create = true);
    ~LoginFailures();
    LoginFailures(const LoginFailures&) = delete;
    LoginFailures& operator=(const LoginFailures&) = delete;

    struct Counts {
        int key = 0;                 // failures of the key after keySince (at most kKept)
        std::size_t everywhere = 0;  // failures of all keys after allSince (at most kEverywhere)
    };
    // Records a failure of key at now.
    Counts Add(std::string_view key, std::int64_t now, std::int64_t keySince, std::int64_t allSince);
    // The failures of key after since, as of now.
    int Count(std::string_view key, std::int64_t now, std::int64_t since);

private:
    struct Table;
    Table* table_ = nullptr;
};

}  // namespace orvex
