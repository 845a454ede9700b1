// The online gate of the service's work timers: whether a tick may work now. Without
// dial-up (UseDial not "Y") it is always open; with dial-up it is open while the line
// is connected, else in the hours the dial schedule allows.
#pragma once

#include <ctime>
#include <functional>

#include "store/mail_server.h"

namespace orvex {

// The dial-up line as the gate sees it: 0 not connected, 1 dialling, 2 connected.
using DialStateFn = std::function<int()>;

class OnlineGate {
public:
    // dialState: the service's dial-up component; without one the line never connects.
    OnlineGate(bool useDial, const TvkMailServer::DialSchedule& schedule, DialStateFn dialState = {});

    bool Open(std::time_t now) const;
    // Whether a line exists, so that the work needs no dial: no dial-up at all, or the
    // dial-up component reports any state but "not connected".
    bool LineExists() const;

private:
    int DialState() const { return dialState_ ? dialState_() : 0; }

    bool useDial_;
    TvkMailServer::DialSchedule schedule_;
    DialStateFn dialState_;
};

}  // namespace orvex
