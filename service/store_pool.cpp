#include "service/store_pool.h"

#include <chrono>
#include <thread>

namespace orvex::service {

namespace {
// More idle components than this are closed: more never run at once than the host's
// blocking threads.
constexpr std::size_t kMaxIdle = 64;

// Waiting for a database lock: SQLite's own waits grow to 100 ms each, which idles many
// sessions queued behind short commits of other sessions. Look again every 250 us, for
// the same 15 s in all.
constexpr int kLockPollMicros = 250;
constexpr int kLockPolls = 15 * 1000 * 1000 / kLockPollMicros;

int WaitForLock(void*, int polls) {
    if (polls >= kLockPolls) return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(kLockPollMicros));
    return 1;
}
}  // namespace

StorePool::StorePool(std::filesystem::path root, bool unflushedCommits)
    : root_(std::move(root)), unflushedCommits_(unflushedCommits) {}

StorePool::Lease::~Lease() {
    if (store_) pool_.Return(std::move(store_));
}

StorePool::Lease StorePool::Take() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto store = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(store));
        }
    }
    auto store = std::make_unique<TvkMailServer>(root_);
    sqlite3_busy_handler(store->Db().Handle(), &WaitForLock, nullptr);
    if (unflushedCommits_) store->Db().ExecScript("PRAGMA synchronous=NORMAL");
    return Lease(*this, std::move(store));
}

void StorePool::Return(std::unique_ptr<TvkMailServer> store) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(store));
}

}  // namespace orvex::service
