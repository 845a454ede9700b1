// TvkServiceCtrl: one service of the local machine under control through a backend.
// Every progress text goes to OnStatus; every failure is raised as a ServiceError.
#pragma once

#include <functional>
#include <string>

#include "control/service_backend.h"

namespace orvex::service {

class TvkServiceCtrl {
public:
    explicit TvkServiceCtrl(ServiceBackend& backend);
    TvkServiceCtrl(const TvkServiceCtrl&) = delete;
    TvkServiceCtrl& operator=(const TvkServiceCtrl&) = delete;

    // Changing either deactivates the component. Only the local machine is controlled.
    void SetMachine(const std::string& machine);
    void SetService(const std::string& service);
    const std::string& Machine() const { return machine_; }
    const std::string& Service() const { return service_; }

    bool Active() const { return active_; }
    void SetActive(bool active);

    // The state number after asking the manager; -1 after a failure.
    int QueryState();
    bool StartServiceAndWait();
    bool StopServiceAndWait();
    bool IsRunning() { return QueryState() == kRunning; }
    bool IsStopped() { return QueryState() == kStopped; }
    int LastState() const { return last_.state; }

    // How many polls a wait makes for a wait hint: 30 up to 1000 ms, else hint / 100.
    static int PollCount(std::uint32_t waitHintMs);

    std::function<void(const std::string&)> OnStatus;
    // Waits between polls; tests put a clock of their own here.
    std::function<void(int ms)> Sleep;

private:
    void Report(const std::string& text);
    void WaitFor(int state, std::uint32_t waitHintMs);

    ServiceBackend& backend_;
    std::string machine_ = "\\\\";
    std::string service_;
    bool active_ = false;
    ServiceStatus last_;
};

}  // namespace orvex::service
