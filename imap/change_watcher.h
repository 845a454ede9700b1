// ChangeWatcher: one thread for the whole service that looks at the database's data
// version every kIdlePoll and, when anyone committed a change, wakes every session that
// waits in IDLE. A waiting session costs a registration here, not a poll of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace orvex::imap {

// How often the database is looked at: new mail is heard within a second.
inline constexpr std::chrono::milliseconds kIdlePoll{250};

class ChangeWatcher {
public:
    // version: the database's data version (it moves with every commit of anyone).
    explicit ChangeWatcher(std::function<std::int64_t()> version);
    ~ChangeWatcher();
    ChangeWatcher(const ChangeWatcher&) = delete;
    ChangeWatcher& operator=(const ChangeWatcher&) = delete;

    // wake is called on the watcher's thread after each change until the returned
    // registration is dropped; it must only hand the news over (post to the session).
    [[nodiscard]] std::shared_ptr<void> Register(std::function<void()> wake);
    // Wakes no one any more (the service is stopping); joins the thread.
    void Stop();

private:
    void Run(std::stop_token stop);

    std::function<std::int64_t()> version_;
    std::mutex mutex_;
    std::condition_variable_any stopped_;
    std::map<std::uint64_t, std::function<void()>> waiting_;
    std::uint64_t next_ = 0;
    std::jthread thread_;  // last: started once the rest is ready
};

}  // namespace orvex::imap
