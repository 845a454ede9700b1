#include "smtp/service_timers.h"

#include <algorithm>
#include <exception>

#include "service/log.h"
#include "smtp/integer_setting.h"

namespace orvex::smtp {

namespace {
std::chrono::milliseconds Minutes(std::string_view parameter) {
    // Beyond a century a timer never ticks anyway; the cap keeps the arithmetic in range.
    constexpr std::int64_t kCentury = 100LL * 366 * 24 * 60;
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
    Stop();
    stop_ = std::stop_source();
    const TvkParameter& parameters = state_.maMain.Parameter;
    queue_ = std::make_unique<QueueTicks>(
        MakeOutboundSettings(state_.root, parameters,
                             {state_.relay.use, state_.relay.host, state_.relay.user, state_.relay.password}),
        state_.workers, OnlineGate(parameters.UserDial == "Y", state_.dialSchedule));
    main_ = std::make_unique<asio::io_context>();
    const std::pair<std::chrono::milliseconds, Handler> timers[] = {
        {intervals.timZ, &ServiceTimers::timZTimer},
        {intervals.timThird, &ServiceTimers::timThirdTimer},
        {intervals.timPop, &ServiceTimers::timPopTimer},
        {intervals.timDD, &ServiceTimers::timDDTimer},
    };
    for (const auto& [interval, handler] : timers)
        if (interval.count() > 0) asio::co_spawn(*main_, Tick(interval, handler), asio::detached);
    thread_ = std::thread([context = main_.get()] { context->run(); });
}

void ServiceTimers::Stop() {
    if (!main_) return;
    stop_.request_stop();
    queue_->Stop();  // a queue pass waiting for a worker slot returns
    main_->stop();
    if (thread_.joinable()) thread_.join();
    main_.reset();  // frees the waiting ticks
    queue_.reset();
}

asio::awaitable<void> ServiceTimers::Tick(std::chrono::milliseconds interval, Handler handler) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(interval);
        co_await timer.async_wait(asio::use_awaitable);
        try {
            (this->*handler)();
        } catch (const std::exception& e) {
            service::LogError(e.what());
        }
    }
}

}  // namespace orvex::smtp
