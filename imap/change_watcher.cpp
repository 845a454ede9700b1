#include "imap/change_watcher.h"

#include <exception>
#include <optional>

#include "service/log.h"

namespace orvex::imap {

ChangeWatcher::ChangeWatcher(std::function<std::int64_t()> version)
    : version_(std::move(version)), thread_([this](std::stop_token stop) { Run(stop); }) {}

ChangeWatcher::~ChangeWatcher() { Stop(); }

void ChangeWatcher::Stop() {
    thread_.request_stop();
    stopped_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::shared_ptr<void> ChangeWatcher::Register(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = next_++;
    waiting_.emplace(id, std::move(wake));
    return std::shared_ptr<void>(nullptr, [this, id](void*) {
        std::lock_guard unlock(mutex_);
        waiting_.erase(id);
    });
}

void ChangeWatcher::Run(std::stop_token stop) {
    std::optional<std::int64_t> seen;
    bool failing = false;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (stopped_.wait_for(lock, stop, kIdlePoll, [] { return false; }) || stop.stop_requested()) return;
            // No one waits: the database is left alone (each session looks once as it
            // starts to wait).
            if (waiting_.empty()) continue;
        }
        std::int64_t version = 0;
        try {
            version = version_();
            failing = false;
        } catch (const std::exception& e) {
            // The sessions' own commands still see every change; the next look may work.
            if (!failing) service::LogWarning(std::string("cannot watch the database for IDLE: ") + e.what());
            failing = true;
            continue;
        }
        if (seen && *seen == version) continue;
        seen = version;
        // Under the lock: a session that has dropped its registration is never woken.
        std::lock_guard lock(mutex_);
        for (const auto& [id, wake] : waiting_) wake();
    }
}

}  // namespace orvex::imap
