#include "service/login_brake.h"

#include <algorithm>

#include "service/log.h"

namespace orvex::service {

namespace {
// More failures than this change no delay: older ones need not be kept.
constexpr std::size_t kKeptFailures = 64;

// A client's words in a log line: control characters become "?", so a user name can
// never start a line of its own.
std::string Printable(std::string_view text) {
    std::string out(text.substr(0, 256));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}
}  // namespace

LoginBrake::LoginBrake(std::string service, std::function<Clock::time_point()> now)
    : service_(std::move(service)), now_(std::move(now)) {}

int LoginBrake::Recent(Record& r, Clock::time_point now) {
    while (!r.failures.empty() && now - r.failures.front() >= kWindow) r.failures.pop_front();
    return static_cast<int>(r.failures.size());
}

LoginBrake::Duration LoginBrake::DelayFor(int failures) {
    int beyond = failures - kFreeFailures;
    if (beyond <= 0) return Duration::zero();
    // 1, 2, 4, ... seconds; the shift is bounded long before it could overflow.
    Duration delay = kFirstDelay * (1LL << std::min(beyond - 1, 16));
    return std::min<Duration>(delay, kLongestDelay);
}

void LoginBrake::Sweep(Clock::time_point now) {
    if (now - lastSweep_ < kWindow) return;
    lastSweep_ = now;
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (Recent(it->second, now) == 0 && it->second.nextTurn <= now)
            it = clients_.erase(it);
        else
            ++it;
    }
}

LoginBrake::Duration LoginBrake::Turn(const std::string& client) {
    std::lock_guard lock(mutex_);
    auto now = now_();
    auto it = clients_.find(client);
    if (it == clients_.end()) return Duration::zero();
    Record& r = it->second;
    int failures = Recent(r, now);
    if (failures < kFreeFailures) return Duration::zero();
    // Checks waiting for their turn are counted as failures to come: the turn after this
    // one starts once this check's failure would have been answered. When no turn is
    // ahead, the turns given were all taken (a success or a dropped connection leaves
    // no failure behind).
    if (r.nextTurn <= now) r.pending = 0;
    auto start = std::max(now, r.nextTurn);
    r.nextTurn = start + DelayFor(failures + r.pending + 1);
    ++r.pending;
    return start - now;
}

LoginBrake::Duration LoginBrake::Failed(const std::string& client, std::string_view user) {
    LogWarning("login failed: service=" + service_ + " client=" + client + " user=" + Printable(user));
    std::lock_guard lock(mutex_);
    auto now = now_();
    Sweep(now);
    Record& r = clients_[client];
    r.failures.push_back(now);
    if (r.failures.size() > kKeptFailures) r.failures.pop_front();
    if (r.pending > 0) --r.pending;
    Duration delay = DelayFor(Recent(r, now));
    r.nextTurn = std::max(r.nextTurn, now + delay);
    return delay;
}

asio::awaitable<void> Pause(LoginBrake::Duration d) {
    if (d <= LoginBrake::Duration::zero()) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace orvex::service
