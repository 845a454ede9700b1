// The service backend for machines without systemd (containers, CI): runs orvex-smtpd
// and orvex-pop3d from binDir with --root, detached, their output appended to
// <root>/<program>.log, their process ids in <root>/<program>.pid. A pid file counts
// only while its process is that program on that install directory, so a stale file
// whose number now belongs to another process is never signalled. Stop sends SIGTERM;
// the services end within ten seconds, the stop's wait hint.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "control/service_backend.h"

namespace orvex::service {

inline constexpr std::uint32_t kDirectStopHintMs = 10000;

class DirectBackend : public ServiceBackend {
public:
    DirectBackend(std::filesystem::path root, std::filesystem::path binDir);

    void OpenManager() override {}
    void OpenService(const std::string& service) override;
    ServiceStatus Query(const std::string& service) override;
    void Start(const std::string& service) override;
    bool Stop(const std::string& service, ServiceStatus& after) override;

    std::filesystem::path PidFile(const std::string& program) const;
    // The pid of the running program on this install directory, by its pid file.
    std::optional<pid_t> RunningPid(const std::string& program) const;

private:
    std::string Program(const std::string& service, const char* call) const;

    std::filesystem::path root_;
    std::filesystem::path binDir_;
};

}  // namespace orvex::service
