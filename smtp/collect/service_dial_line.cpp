/*
 * Wraps the blocking dial component with the schedule's gate: Tick runs work only on an existing
 * line and otherwise dials, leaving the work to the connected callback that runs OnConnected
 * before Dial returns.
 */
#include "smtp/collect/service_dial_line.h"

#include "store/mail_server.h"

namespace orvex {

ServiceDialLine::ServiceDialLine(std::filesystem::path root, std::shared_ptr<DialBackend> backend, Settings settings,
                                 const TvkMailServer::DialSchedule& schedule)
    : root_(std::move(root)),
      settings_(std::move(settings)),
      dial_(std::move(backend)),
      gate_(settings_.useDial, schedule, [this] { return State(); }) {
    dial_.Blocked = true;
    dial_.OnConnected = [this] {
        if (OnConnected) OnConnected();
    };
    // The status texts name entries, states and errors, never the password.
    dial_.OnDialInfo = [this](const std::string& text) {
        TvkMailServer(root_).WriteEvent("", "", kEventDial, false, text);
    };
}

bool ServiceDialLine::DialFirst() {
    if (gate_.LineExists()) return true;
    dial_.DialServer = settings_.entry;
    dial_.UserName = settings_.user;
    dial_.Password = settings_.password;
    dial_.Dial();
    // Dial blocks, so this is its outcome; anything short of connected, dialling included, is hung
    // up.
    if (State() != kLineConnected) {
        dial_.HangUp();
        return false;
    }
    return true;
}

void ServiceDialLine::Tick(std::time_t now, const std::function<void()>& work) {
    if (!gate_.Open(now)) return;
    if (gate_.LineExists())
        work();
    else
        DialFirst();
}

}  // namespace orvex
