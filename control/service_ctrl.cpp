/*
 * Drives one service through a ServiceBackend: SetActive(true) opens the manager and then the
 * service, and only after that may QueryState, StartServiceAndWait and StopServiceAndWait run,
 * each raising ServiceError while inactive. Every query stores its result in last_. The start and
 * stop waits poll last_ until the wanted state appears, a poll fails, or the poll budget from the
 * backend's wait hint runs out. Progress text goes through Report to OnStatus, and the pauses go
 * through the replaceable Sleep.
 */
#include "control/service_ctrl.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace orvex::service {

// Maps a state constant to the text sent to OnStatus after each query; an unknown number yields an
// empty string.
std::string StateText(int state) {
    switch (state) {
        case kStopped: return "Service Stopped";
        case kStartPending: return "Service Start Pending";
        case kStopPending: return "Service Stop Pending";
        case kRunning: return "Service Running";
        case kContinuePending: return "Service Coutinue Pending";
        case kPausePending: return "Service Pause Pending";
        case kPaused: return "Service Paused";
        default: return {};
    }
}

TvkServiceCtrl::TvkServiceCtrl(ServiceBackend& backend)
    : Sleep([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }), backend_(backend) {}

void TvkServiceCtrl::Report(const std::string& text) {
    if (OnStatus) OnStatus(text);
}

void TvkServiceCtrl::SetMachine(const std::string& machine) {
    // Changing the target drops the active flag, so the next SetActive(true) reopens against the
    // new name.
    SetActive(false);
    machine_ = machine;
    Report("Machine = " + machine);
}

void TvkServiceCtrl::SetService(const std::string& service) {
    SetActive(false);
    service_ = service;
    Report("Service = " + service);
}

void TvkServiceCtrl::SetActive(bool active) {
    if (!active) {
        active_ = false;
        return;
    }
    // Already active: nothing is reopened and no reports are sent.
    if (active_) return;
    backend_.OpenManager();
    Report("Connected to Service Control Manager");
    backend_.OpenService(service_);
    Report("Service " + service_ + " in control");
    // The flag is set only after both opens succeed; if either throws, the object stays inactive.
    active_ = true;
}

int TvkServiceCtrl::QueryState() {
    if (!active_) throw ServiceError(0, "ServiceGetStatus() Service Control Object not activated");
    try {
        last_ = backend_.Query(service_);
    } catch (const ServiceError&) {
        // A failed query leaves -1 in last_, so the waits and LastState see neither running nor
        // stopped.
        last_.state = -1;
        throw;
    }
    Report(StateText(last_.state));
    return last_.state;
}

int TvkServiceCtrl::PollCount(std::uint32_t waitHintMs) {
    // Example: a hint of 800 ms gives 30 polls; 4550 ms gives lround(45.5) = 46 polls, each after
    // a one-second sleep.
    if (waitHintMs <= 1000) return 30;
    return static_cast<int>(std::lround(waitHintMs / 100.0));
}

void TvkServiceCtrl::WaitFor(int state, std::uint32_t waitHintMs) {
    int polls = PollCount(waitHintMs);
    // Each pass's QueryState refreshes last_, which ends the loop early once it holds the wanted
    // state.
    for (int i = 0; i < polls && last_.state != state; ++i) {
        Sleep(1000);
        int now;
        try {
            now = QueryState();
        } catch (const ServiceError&) {
            now = -1;
        }
        if (now == -1) break;
    }
}

bool TvkServiceCtrl::StartServiceAndWait() {
    Report("Attempt to start service " + service_ + " on " + machine_);
    if (!active_) throw ServiceError(0, "Start() Service Control Object not activated");
    backend_.Start(service_);
    QueryState();
    // QueryState has just refreshed last_, so the wait uses the backend's current hint, and an
    // already running service makes no poll.
    WaitFor(kRunning, last_.waitHintMs);
    if (last_.state != kRunning) throw ServiceError(0, "Service Start Failed");
    return true;
}

bool TvkServiceCtrl::StopServiceAndWait() {
    Report("Attempt to stop service " + service_ + " on " + machine_);
    if (!active_) throw ServiceError(0, "Stop() Service Control Object not activated");
    ServiceStatus after;
    // Only when a stop was sent do its status and hint replace last_ and start the wait.
    if (backend_.Stop(service_, after)) {
        last_ = after;
        WaitFor(kStopped, after.waitHintMs);
    }
    if (last_.state != kStopped) throw ServiceError(0, "Service Stop Failed");
    return true;
}

}  // namespace orvex::service
