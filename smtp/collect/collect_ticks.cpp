/*
 * Ties the dial line to the work behind it: the line's on-connected hook runs the queue passes, a
 * collection run and a domain direct update in that order, while each timer does its work on an
 * existing line or dials and leaves the work to that hook.
 */
#include "smtp/collect/collect_ticks.h"

#include "dns/service_resolver.h"

namespace orvex {

CollectTicks::CollectTicks(Settings settings, std::shared_ptr<DialBackend> backend, WorkerCount& workers,
                           std::stop_token stop)
    : root_(settings.root),
      workers_(workers),
      stop_(std::move(stop)),
      line_(settings.root, std::move(backend), settings.dial, settings.schedule),
      collection_(settings.root, workers),
      domainDirect_(std::move(settings.domainDirect), ServiceHostLookup(settings.root)) {
    line_.OnConnected = [this] { Connected(); };
}

void CollectTicks::Connected() {
    if (QueuePasses) QueuePasses();
    collection_.Run(stop_);
    SendDomainDirect();
}

void CollectTicks::SendDomainDirect() {
    TvkMailServer events(root_);
    domainDirect_.Send(line_.LinkAddress(), events, stop_);
}

void CollectTicks::timPopTimer(TvkMailServer& maMain, std::time_t now) {
    if (!line_.Gate().Open(now)) return;
    std::int64_t boxes = maMain.InetBoxCount();
    // Closed before the wait below, which can block until a worker slot frees.
    maMain.CloseDatabase();
    if (boxes == 0) return;
    if (!workers_.WaitForSlot(stop_)) return;
    line_.Tick(now, [this] { collection_.Run(stop_); });
}

void CollectTicks::timDDTimer(std::time_t now) {
    line_.Tick(now, [this] { SendDomainDirect(); });
}

void CollectTicks::Stop() {
    collection_.Stop();
    line_.HangUp();
}

}  // namespace orvex
