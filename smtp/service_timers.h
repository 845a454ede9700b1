// The SMTP service's timers. They tick on a thread of their own, the service's main
// thread, one handler at a time; a handler may block (a queue pass waits for free
// worker slots, a dial waits for the line) without holding up any session.
//
//   timZ      15 s                    timZTimer      first delivery attempts of queued mail
//   timThird  FirstTry minutes        timThirdTimer  later delivery attempts
//   timPop    ReceiveInterval minutes timPopTimer    collection from the ISP mailboxes
//   timDD     50 s                    timDDTimer     domain direct update
//   timReq    1 s                     timReqTimer    queue flush and retry requests
//
// An interval of 0 (or less) leaves its timer without effect. An error escaping a
// handler is logged and the timer keeps ticking.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

#include "smtp/collect/collect_ticks.h"
#include "smtp/outbound/queue_ticks.h"
#include "smtp/service_state.h"

namespace orvex::smtp {

class ServiceTimers {
public:
    struct Intervals {
        std::chrono::milliseconds timZ{15000};
        std::chrono::milliseconds timThird{0};
        std::chrono::milliseconds timPop{0};
        std::chrono::milliseconds timDD{50000};
        std::chrono::milliseconds timReq{1000};
    };
    // Intervals from FirstTry and ReceiveInterval (minutes). Throws the conversion error
    // when either is not an integer: the start attempt fails.
    static Intervals IntervalsFrom(const TvkParameter& parameters);

    explicit ServiceTimers(ServiceState& state) : state_(state) {}
    ~ServiceTimers() { Stop(); }
    ServiceTimers(const ServiceTimers&) = delete;
    ServiceTimers& operator=(const ServiceTimers&) = delete;

    void Start(const Intervals& intervals);
    // Ends the ticks. A running handler is asked to stop through Stopping() and waited for.
    void Stop();
    // Set when the service stops: long waits inside handlers end early on it.
    std::stop_token Stopping() const { return stop_.get_token(); }

private:
    using Handler = void (ServiceTimers::*)();
    asio::awaitable<void> Tick(std::chrono::milliseconds interval, Handler handler);

    // The timers' work (service_timer_work.cpp).
    void timZTimer();
    void timThirdTimer();
    void timPopTimer();
    void timDDTimer();
    void timReqTimer();

    ServiceState& state_;
    std::unique_ptr<CollectTicks> collect_;  // timPop, timDD, the dial-up line and its on-connected work
    std::unique_ptr<QueueTicks> queue_;      // the work of timZ and timThird
    std::unique_ptr<asio::io_context> main_;
    std::thread thread_;
    std::stop_source stop_;
};

}  // namespace orvex::smtp
