// The outbound queue's dispatcher: picks queued rows and hands each to a delivery
// worker thread of its own, at most six workers running (counted together with the
// collection workers).
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "smtp/outbound/outbound_settings.h"
#include "smtp/outbound/worker_count.h"
#include "store/mail_server.h"
#include "store/queue_requests.h"

namespace orvex {

class OutboundQueue {
public:
    OutboundQueue(OutboundSettings settings, WorkerCount& workers);
    // Stops the running workers (see Stop) and waits for them.
    ~OutboundQueue();
    OutboundQueue(const OutboundQueue&) = delete;
    OutboundQueue& operator=(const OutboundQueue&) = delete;

    // First attempts (rows that failed at most once) or later attempts (at least
    // twice): waits for a free worker slot, reads the rows, then for each row waits
    // for a slot, marks it held and starts its worker. Returns when every row has been
    // handed over; a database error of the row query is thrown to the caller.
    void DispatchQueue(bool first);
    // The same pass over the messages an administrator asked for (flush or retry),
    // whatever their failure count.
    void DispatchRequested(const QueueRequests& requests);

    // Service stop: workers end at once, leaving their rows held (the next start
    // releases them); a dispatch in progress returns.
    void Stop();

private:
    struct Running {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    // Waits for a slot, reads the rows, and hands each to a worker of its own.
    void Dispatch(const std::function<std::vector<TvkMailServer::OutRow>()>& pickRows);
    void ReapEnded();

    const OutboundSettings settings_;
    WorkerCount& workers_;
    std::stop_source stopping_;
    std::mutex mutex_;
    std::list<Running> running_;
};

}  // namespace orvex
