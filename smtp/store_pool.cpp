#include "smtp/store_pool.h"

namespace orvex::smtp {

namespace {
// More idle components than this are closed: more never run at once than the host's
// blocking threads.
constexpr std::size_t kMaxIdle = 64;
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
    if (unflushedCommits_) store->Db().ExecScript("PRAGMA synchronous=NORMAL");
    return Lease(*this, std::move(store));
}

void StorePool::Return(std::unique_ptr<TvkMailServer> store) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(store));
}

}  // namespace orvex::smtp
