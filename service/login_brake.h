// LoginBrake: slows password guessing, per client address. Every failed login (SMTP
// AUTH, POP3 PASS) is counted for the address it came from; failures older than the
// window no longer count. Once an address has kFreeFailures failures in the window,
// its password checks take turns (parallel connections gain nothing) and the reply to
// each further failure waits, kFirstDelay doubling up to kLongestDelay. Other addresses
// are never slowed. Every failure is logged as one line in a stable form, for fail2ban:
//   login failed: service=smtp client=192.0.2.7 user=ann@office.example
// Thread-safe; the clock is injectable for tests.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvex::service {

class LoginBrake {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;
    static constexpr int kFreeFailures = 5;
    static constexpr std::chrono::minutes kWindow{10};
    static constexpr std::chrono::seconds kFirstDelay{1};
    static constexpr std::chrono::seconds kLongestDelay{30};

    // service: the name in the log lines ("smtp", "pop3").
    explicit LoginBrake(std::string service, std::function<Clock::time_point()> now = &Clock::now);

    // Before a password check from client: how long the check waits for its turn.
    Duration Turn(const std::string& client);
    // A failed login from client: logs it and returns how long its reply waits.
    Duration Failed(const std::string& client, std::string_view user);

private:
    struct Record {
        std::deque<Clock::time_point> failures;  // within the window, oldest first
        Clock::time_point nextTurn{};           // when the address's next check may run
        int pending = 0;                         // turns given whose check has not failed yet
    };
    // The failures of r still in the window at now.
    static int Recent(Record& r, Clock::time_point now);
    static Duration DelayFor(int failures);
    void Sweep(Clock::time_point now);

    std::string service_;
    std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::unordered_map<std::string, Record> clients_;
    Clock::time_point lastSweep_{};
};

// Waits without holding the thread: the coroutine resumes on its executor after d.
asio::awaitable<void> Pause(LoginBrake::Duration d);

}  // namespace orvex::service
