/*
 * Counts failed logins per client key (CountedAs) and turns the counts into waits: Turn lines up
 * the password checks of a braked address one after another, and Failed logs a failure, records it
 * and returns how long its reply waits. Counts are kept either in the shared LoginFailures table
 * set by ShareAt or in this process. Locally each key has a deque of failure times inside kWindow,
 * held in clients_ with age_ ordering keys by last Touch and bounded by maxClients, and a
 * one-minute deque of all failures serves the global budget. One mutex guards all of this; Pause
 * sleeps a coroutine for a returned delay.
 */
#include "service/login_brake.h"

#include <algorithm>

#include "service/log.h"
#include "store/login_failures.h"

namespace orvex::service {

namespace {
// More failures than this change no delay: older ones need not be kept.
constexpr std::size_t kKeptFailures = 64;

// A client's words in a log line: control characters become "?", so a user name can
// never start a line of its own.
std::string Printable(std::string_view text) {
    // The text is cut to 256 octets first, so a long user name cannot grow the log line without
    // bound.
    std::string out(text.substr(0, 256));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}
}  // namespace

LoginBrake::LoginBrake(std::string service, std::function<Clock::time_point()> now, Limits limits)
    : service_(std::move(service)), now_(std::move(now)), limits_(limits) {}

LoginBrake::~LoginBrake() = default;

void LoginBrake::ShareAt(const std::filesystem::path& root) {
    std::unique_ptr<LoginFailures> shared;
    try {
        shared = std::make_unique<LoginFailures>(root);
    } catch (const std::exception& e) {
        LogWarning(std::string("login brake: failures are counted by this service alone: ") + e.what());
        return;
    }
    // The lock is taken only for the swap, so opening the table never blocks running checks.
    std::lock_guard lock(mutex_);
    shared_ = std::move(shared);
}

namespace {
// The shared table gets raw steady_clock counts; callers pass window starts such as now - kWindow
// in the same ticks.
std::int64_t Ticks(LoginBrake::Clock::time_point t) { return t.time_since_epoch().count(); }
}  // namespace

int LoginBrake::FailuresOf(const std::string& key, Record* r, Clock::time_point now) {
    // With a shared table the local record is not used for counting, and the count includes other
    // programs' failures.
    if (shared_) return shared_->Count(key, Ticks(now), Ticks(now - kWindow));
    return r ? Recent(*r, now) : 0;
}

std::size_t LoginBrake::Remembered() const {
    std::lock_guard lock(mutex_);
    return clients_.size();
}

std::string LoginBrake::CountedAs(std::string_view client) {
    asio::error_code ec;
    auto address = asio::ip::make_address(std::string(client), ec);
    if (ec) return std::string(client);
    if (address.is_v4()) return address.to_string();
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    // Only the first 8 bytes (the /64 prefix) are kept: 2001:db8:1:2:aa:bb:cc:dd becomes
    // "2001:db8:1:2::/64".
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

void LoginBrake::SetTrusted(const std::vector<std::string>& addresses) {
    std::unordered_set<std::string> trusted;
    for (const auto& address : addresses) {
        // An exact address: an IPv6 one is trusted alone, not its /64.
        asio::error_code ec;
        auto parsed = asio::ip::make_address(address, ec);
        // Text that does not parse as an address is skipped without notice.
        if (!ec) trusted.insert(parsed.is_v6() && !parsed.to_v6().is_v4_mapped() ? parsed.to_string()
                                                                                  : CountedAs(address));
    }
    std::lock_guard lock(mutex_);
    trusted_ = std::move(trusted);
}

bool LoginBrake::Trusted(const std::string& client) const {
    if (trusted_.empty()) return false;
    asio::error_code ec;
    auto address = asio::ip::make_address(client, ec);
    if (ec) return false;
    return trusted_.count(address.is_v6() && !address.to_v6().is_v4_mapped() ? address.to_string()
                                                                              : CountedAs(client)) > 0;
}

std::string LoginBrake::ClientFor(std::string_view peer, std::string_view namedClient) const {
    std::lock_guard lock(mutex_);
    asio::error_code ec;
    // A named client is used only when it comes from a trusted peer and parses as an address;
    // otherwise the peer itself is braked.
    if (namedClient.empty() || !Trusted(std::string(peer))) return std::string(peer);
    asio::ip::make_address(std::string(namedClient), ec);
    return ec ? std::string(peer) : std::string(namedClient);
}

LoginBrake::Record& LoginBrake::Touch(const std::string& key) {
    auto it = clients_.find(key);
    if (it != clients_.end()) {
        // splice moves the node to the back without invalidating the iterator stored in the
        // record.
        age_.splice(age_.end(), age_, it->second.age);
        return it->second;
    }
    // At the limit, say 10000 keys with maxClients 10000, the least recently touched key is erased
    // before the new one goes in.
    if (clients_.size() >= limits_.maxClients) {
        clients_.erase(age_.front());
        age_.pop_front();
    }
    age_.push_back(key);
    Record& r = clients_[key];
    r.age = std::prev(age_.end());
    return r;
}

bool LoginBrake::OverGlobalBudget(Clock::time_point now) {
    while (!recentFailures_.empty() && now - recentFailures_.front() >= std::chrono::minutes(1))
        recentFailures_.pop_front();
    recentFailures_.push_back(now);
    // The deque never needs more than budget + 1 entries to tell it is over budget, so it stays
    // bounded under a flood.
    if (recentFailures_.size() > limits_.globalBudget + 1) recentFailures_.pop_front();
    return recentFailures_.size() > limits_.globalBudget;
}

int LoginBrake::Recent(Record& r, Clock::time_point now) {
    while (!r.failures.empty() && now - r.failures.front() >= kWindow) r.failures.pop_front();
    return static_cast<int>(r.failures.size());
}


void LoginBrake::Sweep(Clock::time_point now) {
    // A sweep runs at most once per kWindow, so Failed does not walk the whole map every time.
    if (now - lastSweep_ < kWindow) return;
    lastSweep_ = now;
    for (auto it = clients_.begin(); it != clients_.end();) {
        // A record is dropped only when it has no failures in the window and no turn still ahead,
        // so an address waiting its turn keeps its queue.
        if (Recent(it->second, now) == 0 && it->second.nextTurn <= now) {
            age_.erase(it->second.age);
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

LoginBrake::Duration LoginBrake::Turn(const std::string& client) {
    std::lock_guard lock(mutex_);
    auto now = now_();
    if (Trusted(client)) return Duration::zero();
    const std::string key = CountedAs(client);
    auto it = clients_.find(key);
    // Counting without Touch means an address below kFreeFailures takes no slot in clients_.
    int failures = FailuresOf(key, it == clients_.end() ? nullptr : &it->second, now);
    if (failures < kFreeFailures) return Duration::zero();
    Record& r = Touch(key);
    // Checks waiting for their turn are counted as failures to come: the turn after this
    // one starts once this check's failure would have been answered. When no turn is
    // ahead, the turns given were all taken (a success or a dropped connection leaves
    // no failure behind).
    if (r.nextTurn <= now) r.pending = 0;
    auto start = std::max(now, r.nextTurn);
    // With 5 failures, 1 pending and nextTurn 3 s ahead, this check starts in 3 s and the next
    // turn opens at that start plus LoginFailureDelay(7).
    r.nextTurn = start + LoginFailureDelay(failures + r.pending + 1);
    ++r.pending;
    return start - now;
}

LoginBrake::Duration LoginBrake::Failed(const std::string& client, std::string_view user) {
    // The failure is logged before the trusted check, so failures of trusted clients are logged
    // too.
    LogWarning("login failed: service=" + service_ + " client=" + client + " user=" + Printable(user));
    std::lock_guard lock(mutex_);
    auto now = now_();
    if (Trusted(client)) return Duration::zero();
    Sweep(now);
    const std::string key = CountedAs(client);
    Record& r = Touch(key);
    // This failure answers one of the turns Turn gave, so it no longer counts as a failure to
    // come.
    if (r.pending > 0) --r.pending;
    int failures = 0;
    bool overBudget = false;
    if (shared_) {
        // The table is given the window start and the one-minute start; its counts stand in for
        // the local deques.
        auto counts = shared_->Add(key, Ticks(now), Ticks(now - kWindow), Ticks(now - std::chrono::minutes(1)));
        failures = counts.key;
        overBudget = counts.everywhere > limits_.globalBudget;
    } else {
        r.failures.push_back(now);
        // At most kKeptFailures (64) times are kept.
        if (r.failures.size() > kKeptFailures) r.failures.pop_front();
        failures = Recent(r, now);
        overBudget = OverGlobalBudget(now);
    }
    Duration delay = LoginFailureDelay(failures);
    // Over the global budget, even an address with few failures waits at least kGlobalDelay (2 s).
    if (overBudget) delay = std::max<Duration>(delay, kGlobalDelay);
    // max keeps a turn already given further ahead from being pulled earlier.
    r.nextTurn = std::max(r.nextTurn, now + delay);
    return delay;
}

asio::awaitable<void> Pause(LoginBrake::Duration d) {
    if (d <= LoginBrake::Duration::zero()) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    std::error_code ignored;
    // The error is ignored: a cancelled timer just ends the pause early.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace orvex::service
