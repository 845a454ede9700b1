/*
 * Answers the gate from the dial-up state and the hour-by-weekday dial schedule.
 */
#include "smtp/outbound/online_gate.h"

namespace orvex {

namespace {
constexpr int kConnected = 2;
}  // namespace

OnlineGate::OnlineGate(bool useDial, const TvkMailServer::DialSchedule& schedule, DialStateFn dialState)
    : useDial_(useDial), schedule_(schedule), dialState_(std::move(dialState)) {}

bool OnlineGate::Open(std::time_t now) const {
    if (!useDial_ || DialState() == kConnected) return true;
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_wday counts from Sunday, while the schedule's columns start on Monday: Sunday (0) becomes
    // 6 and Monday (1) becomes 0.
    int mondayFirst = (tm.tm_wday + 6) % 7;
    return schedule_[static_cast<size_t>(tm.tm_hour)][static_cast<size_t>(mondayFirst)];
}

bool OnlineGate::LineExists() const { return !useDial_ || DialState() != 0; }

}  // namespace orvex
