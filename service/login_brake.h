// LoginBrake: slows password guessing, per client address. Every failed login (SMTP
// AUTH, POP3 PASS) is counted for the address it came from (an IPv6 address for its
// /64, since one host holds a whole /64); failures older than the window no longer
// count. Once an address has kFreeFailures failures in the window, its password checks
// take turns (parallel connections gain nothing) and the reply to each further failure
// waits (LoginFailureDelay). Other addresses are not slowed
// unless failures from everywhere pass a budget a minute (Limits): then every failure's
// reply waits at least kGlobalDelay. A bounded number of addresses is remembered; a new
// one pushes out the one whose last failure is oldest. Trusted addresses (a
// webmail on this host) are never braked. Every failure is logged as one line in a
// stable form, for fail2ban:
//   login failed: service=smtp client=192.0.2.7 user=ann@office.example
// A service that logs users in (SMTP, POP3, IMAP) calls Turn before a password check
// and Failed after a refused one, with ClientFor's address. Thread-safe; the clock is
// injectable for tests.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/login_failures.h"

namespace orvex::service {

struct LoginBrakeLimits {
    std::size_t maxClients = 10000;  // addresses remembered
    std::size_t globalBudget = 120;  // failures a minute from all addresses
};

class LoginBrake {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;
    static constexpr int kFreeFailures = kFreeLoginFailures;
    static constexpr std::chrono::minutes kWindow = kLoginFailureWindow;
    static constexpr std::chrono::seconds kGlobalDelay{2};

    using Limits = LoginBrakeLimits;

    // service: the name in the log lines ("smtp", "pop3").
    explicit LoginBrake(std::string service, std::function<Clock::time_point()> now = &Clock::now,
                        Limits limits = {});
    ~LoginBrake();

    // Counts failures in the install's shared table (LoginFailures), with every other
    // program of the install that checks passwords; a table that cannot be had is logged
    // and the counts stay in this process.
    void ShareAt(const std::filesystem::path& root);
    // The addresses never braked (LoginBrakeTrusted); replaces the list.
    void SetTrusted(const std::vector<std::string>& addresses);
    // The address a check is braked by: the peer's, or, when the peer is trusted (a
    // webmail) and names a valid address its user came from, that one.
    std::string ClientFor(std::string_view peer, std::string_view namedClient = {}) const;
    // What failures of a client address count under: the address itself, an IPv4
    // address written inside IPv6 as IPv4, other IPv6 addresses as their /64
    // ("2001:db8:1:2::/64"). Text that is no address stays as it is.
    static std::string CountedAs(std::string_view client);

    // Before a password check from client: how long the check waits for its turn.
    Duration Turn(const std::string& client);
    // A failed login from client: logs it and returns how long its reply waits.
    Duration Failed(const std::string& client, std::string_view user);
    // How many addresses it remembers now.
    std::size_t Remembered() const;

private:
    struct Record {
        std::deque<Clock::time_point> failures;  // within the window, oldest first
        Clock::time_point nextTurn{};           // when the address's next check may run
        int pending = 0;                         // turns given whose check has not failed yet
        std::list<std::string>::iterator age;    // its place in age_
    };
    // The failures of r still in the window at now.
    static int Recent(Record& r, Clock::time_point now);
    void Sweep(Clock::time_point now);
    bool Trusted(const std::string& key) const;
    // The record of key, made (pushing out the oldest when full) when missing.
    Record& Touch(const std::string& key);
    // The failures of key within the window at now (r: its record, when it has one).
    int FailuresOf(const std::string& key, Record* r, Clock::time_point now);
    // Counts a failure from anywhere; true when the last minute's are beyond the budget.
    bool OverGlobalBudget(Clock::time_point now);

    std::string service_;
    std::function<Clock::time_point()> now_;
    const Limits limits_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Record> clients_;
    std::list<std::string> age_;  // keys of clients_, the last to fail at the back
    std::deque<Clock::time_point> recentFailures_;  // from every address, at most the budget + 1
    std::unordered_set<std::string> trusted_;       // CountedAs of each trusted address
    std::unique_ptr<LoginFailures> shared_;         // null: counted here alone
    Clock::time_point lastSweep_{};
};

// Waits without holding the thread: the coroutine resumes on its executor after d.
asio::awaitable<void> Pause(LoginBrake::Duration d);

}  // namespace orvex::service
