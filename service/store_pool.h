// StorePool: the store components of the sessions' store calls, kept open between
// calls. Opening Mail.dat for every call would read its schema and prepare every
// statement again, and the call that closes the last connection checkpoints the
// database and removes its WAL file; a pooled component skips all of that. A
// component is used by one call at a time; one whose call failed is closed, not kept.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "store/mail_server.h"

namespace orvex::service {

class StorePool {
public:
    // unflushedCommits: components commit with synchronous=NORMAL; the caller makes the
    // commits durable itself (WalFlusher) before it reports them.
    StorePool(std::filesystem::path root, bool unflushedCommits);

    class Lease {
    public:
        Lease(StorePool& pool, std::unique_ptr<TvkMailServer> store) : pool_(pool), store_(std::move(store)) {}
        Lease(Lease&& other) noexcept : pool_(other.pool_), store_(std::move(other.store_)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();
        TvkMailServer* operator->() { return store_.get(); }
        TvkMailServer& operator*() { return *store_; }
        // The call failed: the component is closed instead of going back to the pool.
        void Discard() { store_.reset(); }

    private:
        StorePool& pool_;
        std::unique_ptr<TvkMailServer> store_;
    };

    // An idle component, or a new one.
    Lease Take();

    // Runs f(TvkMailServer&) on a pooled component; an error passes through to the
    // caller and closes the component.
    template <class F>
    auto Use(F&& f) {
        Lease lease = Take();
        try {
            return f(*lease);
        } catch (...) {
            lease.Discard();
            throw;
        }
    }

private:
    void Return(std::unique_ptr<TvkMailServer> store);

    std::filesystem::path root_;
    bool unflushedCommits_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<TvkMailServer>> idle_;
};

}  // namespace orvex::service
