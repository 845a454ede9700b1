// The collection run: one collection worker (TvkThrPopMail) per internet mailbox,
// started under the service's worker limit (at most six delivery and collection
// workers at once). The run does not wait for its workers.
#pragma once

#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>

#include "smtp/outbound/worker_count.h"
#include "store/collect/pop_mail_worker.h"

namespace orvex {

class CollectionRun {
public:
    CollectionRun(std::filesystem::path root, WorkerCount& workers);
    // Stops the running workers (see Stop) and waits for them.
    ~CollectionRun();
    CollectionRun(const CollectionRun&) = delete;
    CollectionRun& operator=(const CollectionRun&) = delete;

    // Writes "Recieve", reads every internet mailbox, starts a worker for each as soon
    // as a slot is free, then writes "Recieved". A database error reading the mailboxes
    // is thrown. A stop request ends the waits and the run.
    void Run(std::stop_token stop = {});

    // Service stop: every worker's run ends at once (as a failed run, so nothing is
    // deleted at the ISP); waits for them.
    void Stop();

private:
    void ReapEnded();

    const std::filesystem::path root_;
    WorkerCount& workers_;
    std::mutex mutex_;
    std::list<std::unique_ptr<TvkThrPopMail>> running_;
};

}  // namespace orvex
