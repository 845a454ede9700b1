/*
 * Start builds the collection and queue work from the loaded parameters and the service state,
 * spawns one Tick coroutine per timer with a positive interval on a new io_context, and runs that
 * context on one thread. The queue work shares the collection's dial-up line, waiting on its gate
 * and dialling through it. Both parts get the shared worker count and this run's stop token. Stop
 * takes everything down in an order that lets a blocked handler return first.
 */
#include "smtp/service_timers.h"

#include <algorithm>
#include <exception>

#include "service/log.h"
#include "smtp/integer_setting.h"
#include "store/dial/dial_backend_choice.h"

namespace orvex::smtp {

namespace {
std::chrono::milliseconds Minutes(std::string_view parameter) {
    // Beyond a century a timer never ticks anyway; the cap keeps the arithmetic in range.
    constexpr std::int64_t kCentury = 100LL * 366 * 24 * 60;
    // A negative setting becomes 0, which leaves the timer off. Example: "10" gives 10 minutes,
    // that is 600000 ms, and "-5" gives 0.
    std::int64_t minutes = std::clamp<std::int64_t>(IntegerSetting(parameter), 0, kCentury);
    return std::chrono::minutes(minutes);
}
}  // namespace

ServiceTimers::Intervals ServiceTimers::IntervalsFrom(const TvkParameter& parameters) {
    Intervals intervals;
    intervals.timThird = Minutes(parameters.FirstTry);
    intervals.timPop = Minutes(parameters.ReceiveInterval);
    return intervals;
}

void ServiceTimers::Start(const Intervals& intervals) {
    // Start may run again, so the earlier run is torn down first. A new stop_source replaces the
    // one that Stop has already stopped.
    Stop();
    stop_ = std::stop_source();
    const TvkParameter& parameters = state_.maMain.Parameter;
    CollectTicks::Settings collect{
        state_.root,
        {parameters.UserDial == "Y", parameters.DialName, parameters.DialUser, parameters.DialPass},
        state_.dialSchedule,
        {state_.domainDirect.active, state_.domainDirect.user, state_.domainDirect.password,
         state_.domainDirect.webPort, DomainDirect::HostSetting(state_.root)}};
    collect_ = std::make_unique<CollectTicks>(std::move(collect), ServiceDialBackend(state_.root), state_.workers,
                                              stop_.get_token());
    ServiceDialLine& line = collect_->Line();
    // The lambda keeps a reference to the line inside collect_. This is why Stop resets queue_
    // before collect_.
    queue_ = std::make_unique<QueueTicks>(
        MakeOutboundSettings(state_.root, parameters,
                             {state_.relay.use, state_.relay.host, state_.relay.user, state_.relay.password}),
        state_.workers, line.Gate(), [&line] { return line.DialFirst(); });
    // A successful dial sends the queued mail first, then collects and updates domain direct.
    collect_->QueuePasses = [queue = queue_.get()] {
        // Both dispatch passes run on a successful dial, the one with true first.
        queue->Queue().DispatchQueue(true);
        queue->Queue().DispatchQueue(false);
    };
    main_ = std::make_unique<asio::io_context>();
    const std::pair<std::chrono::milliseconds, Handler> timers[] = {
        {intervals.timZ, &ServiceTimers::timZTimer},
        {intervals.timThird, &ServiceTimers::timThirdTimer},
        {intervals.timPop, &ServiceTimers::timPopTimer},
        {intervals.timDD, &ServiceTimers::timDDTimer},
        {intervals.timReq, &ServiceTimers::timReqTimer},
    };
    // A timer whose interval is zero gets no coroutine at all.
    for (const auto& [interval, handler] : timers)
        if (interval.count() > 0) asio::co_spawn(*main_, Tick(interval, handler), asio::detached);
    thread_ = std::thread([context = main_.get()] { context->run(); });
}

void ServiceTimers::Stop() {
    if (!main_) return;
    stop_.request_stop();
    // The queue is stopped before the context is, so a handler blocked on a worker slot returns
    // and the join below can finish.
    queue_->Stop();  // a queue pass waiting for a worker slot returns
    main_->stop();
    if (thread_.joinable()) thread_.join();
    // Destroying the context destroys the suspended Tick coroutines together with their timers.
    main_.reset();  // frees the waiting ticks
    queue_.reset();
    // collect_ goes last because queue_ held a reference to its line.
    collect_->Stop();  // the service hangs up its dial-up line when it stops
    collect_.reset();
}

asio::awaitable<void> ServiceTimers::Tick(std::chrono::milliseconds interval, Handler handler) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(interval);
        // The wait comes before the first call, so each handler first runs one full interval after
        // Start. A handler's exception is logged, and the loop goes on.
        co_await timer.async_wait(asio::use_awaitable);
        try {
            (this->*handler)();
        } catch (const std::exception& e) {
            service::LogError(e.what());
        }
    }
}

}  // namespace orvex::smtp
