/*
 * Starts one TvkThrPopMail per internet mailbox and keeps it in running_ until ReapEnded or Stop
 * takes it; each worker holds a worker slot its end callback releases, and mutex_ guards running_
 * between Run, ReapEnded and Stop.
 */
#include "smtp/collect/collection_run.h"

#include "service/mail_log.h"
#include "dns/service_resolver.h"
#include "store/cipher.h"
#include "store/mail_server.h"

namespace orvex {

CollectionRun::CollectionRun(std::filesystem::path root, WorkerCount& workers)
    : root_(std::move(root)), workers_(workers) {}

CollectionRun::~CollectionRun() { Stop(); }

void CollectionRun::Run(std::stop_token stop) {
    TvkMailServer store(root_);
    store.WriteEvent("", "", kEventReceive, true, "Recieve");
    std::vector<TvkMailServer::InetBoxToCollect> boxes = store.InetBoxesToCollect();
    // Closed before the slot waits, which may last long.
    store.CloseDatabase();
    // The ISP's POP3 servers are looked up like every other host the service reaches.
    const HostLookup lookup = ServiceHostLookup(root_);
    for (auto& box : boxes) {
        if (!workers_.WaitForSlot(stop)) return;
        ReapEnded();
        TvkThrPopMail::Job job{box.caption, box.popServer, box.user, DecryptText(box.password, kMailboxKey),
                               box.localBox, box.keep};
        // Acquired only after WaitForSlot saw a free slot; the worker's end callback releases it.
        auto slot = std::make_shared<WorkerCount::Slot>(workers_.Acquire());
        auto worker = std::make_unique<TvkThrPopMail>(
            root_, std::move(job), [slot] { slot->Release(); },
            [](const TvkThrPopMail::Job& done, const TvkThrPopMail::Result& result) {
                service::MailLogCollection(done.caption, done.popServer, done.localBox, result.stored, result.error);
            },
            lookup);
        std::lock_guard lock(mutex_);
        running_.push_back(std::move(worker));
    }
    store.WriteEvent("", "", kEventReceive, true, "Recieved");
}

void CollectionRun::Stop() {
    std::list<std::unique_ptr<TvkThrPopMail>> all;
    {
        std::lock_guard lock(mutex_);
        // Swapping under the lock and stopping outside it keeps the thread waits from holding
        // mutex_.
        all.swap(running_);
    }
    for (auto& worker : all) worker->RequestStop();
    all.clear();  // each destructor waits for its thread
}

void CollectionRun::ReapEnded() {
    // ended is destroyed when this function returns, after the lock is released, so waiting for
    // these threads never holds mutex_.
    std::list<std::unique_ptr<TvkThrPopMail>> ended;
    {
        std::lock_guard lock(mutex_);
        for (auto it = running_.begin(); it != running_.end();) {
            auto next = std::next(it);
            // next is taken first because splice moves the node, and it, into ended.
            if ((*it)->Ended()) ended.splice(ended.end(), running_, it);
            it = next;
        }
    }
}

}  // namespace orvex
