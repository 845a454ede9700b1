// The work of the collection timer (timPop) and the domain direct timer (timDD), and
// the work a successful dial does at once, in this order: the queue passes for first
// and later attempts, a collection run, a domain direct update. Runs on the service's
// main thread; owns the service's dial-up line.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

#include "smtp/collect/collection_run.h"
#include "smtp/collect/domain_direct.h"
#include "smtp/collect/service_dial_line.h"
#include "smtp/outbound/worker_count.h"

namespace orvex {

class CollectTicks {
public:
    struct Settings {
        std::filesystem::path root;
        ServiceDialLine::Settings dial;
        TvkMailServer::DialSchedule schedule{};
        DomainDirect::Settings domainDirect;
    };

    // stop: the service's stop request; waits and requests under way end on it.
    CollectTicks(Settings settings, std::shared_ptr<DialBackend> backend, WorkerCount& workers,
                 std::stop_token stop);
    CollectTicks(const CollectTicks&) = delete;
    CollectTicks& operator=(const CollectTicks&) = delete;

    // The queue passes a successful dial runs first (first attempts, then later ones).
    std::function<void()> QueuePasses;

    // The line, its gate and dial-first for the queue timers.
    ServiceDialLine& Line() { return line_; }

    // Collection: behind the gate, when there is any internet mailbox, once a worker
    // slot is free: a collection run, or a dial when no line exists. maMain's connection
    // is closed after the count.
    void timPopTimer(TvkMailServer& maMain, std::time_t now);
    // Domain direct: behind the gate, an update, or a dial when no line exists.
    void timDDTimer(std::time_t now);

    // Service stop, once the main thread has ended: collection workers end (keeping the
    // ISP's mail), the line is hung up.
    void Stop();

private:
    void Connected();
    void SendDomainDirect();

    const std::filesystem::path root_;
    WorkerCount& workers_;
    std::stop_token stop_;
    ServiceDialLine line_;
    CollectionRun collection_;
    DomainDirect domainDirect_;
};

}  // namespace orvex
