// What the console and orvexctl need of a service manager: open a service by name,
// query its state, start it, send it the stop request. Two backends implement it:
// systemd over D-Bus (systemd_backend.h) and a pid-file supervisor for machines
// without systemd (direct_backend.h).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace orvex::service {

// The states a service passes through, numbered as the console has always shown them.
enum ServiceState : int {
    kStopped = 1,
    kStartPending = 2,
    kStopPending = 3,
    kRunning = 4,
    kContinuePending = 5,
    kPausePending = 6,
    kPaused = 7,
};

// "Service Stopped", "Service Running", ...; the empty text for anything else.
std::string StateText(int state);

struct ServiceStatus {
    int state = kStopped;
    std::uint32_t waitHintMs = 0;  // how long the pending state may last
};

// Error codes the service manager errors map to (the numbers the console has always
// shown for them); 0 is the service control's own failure ("Service Start Failed").
inline constexpr std::uint32_t kErrAccessDenied = 5;
inline constexpr std::uint32_t kErrServiceRequestTimeout = 1053;
inline constexpr std::uint32_t kErrAlreadyRunning = 1056;
inline constexpr std::uint32_t kErrNoSuchService = 1060;
inline constexpr std::uint32_t kErrNotActive = 1062;
inline constexpr std::uint32_t kErrManagerUnavailable = 1722;
inline constexpr std::uint32_t kErrFailed = 1064;

// Every failure: what() is "<code>: <call>() <text>" or "<code>: <text>".
class ServiceError : public std::runtime_error {
public:
    ServiceError(std::uint32_t code, const std::string& message)
        : std::runtime_error(std::to_string(code) + ": " + message), code_(code) {}
    std::uint32_t Code() const { return code_; }

private:
    std::uint32_t code_;
};

class ServiceBackend {
public:
    virtual ~ServiceBackend() = default;
    // Connects to the manager; failures raise "OpenSCManager() ...".
    virtual void OpenManager() = 0;
    // Checks that the service exists; failures raise "OpenService() ...".
    virtual void OpenService(const std::string& service) = 0;
    // Failures raise "QueryServiceStatus() ...".
    virtual ServiceStatus Query(const std::string& service) = 0;
    // Failures raise "StartService() ...".
    virtual void Start(const std::string& service) = 0;
    // Sends the stop request. Returns true with the status after it when the service
    // took it, false when there is nothing to stop (it does not run); a refused request
    // raises "ControlService() ..." with the manager's reason.
    virtual bool Stop(const std::string& service, ServiceStatus& after) = 0;
};

// The system's three services, by the names the console and orvexctl use.
inline constexpr const char* kSmtpService = "OrvexSmtpService";
inline constexpr const char* kPop3Service = "OrvexPop3Service";
inline constexpr const char* kWebService = "OrvexWebService";

}  // namespace orvex::service
