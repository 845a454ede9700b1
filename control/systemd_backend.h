// The service backend over systemd's D-Bus interface (org.freedesktop.systemd1 on the
// system bus; DBUS_SYSTEM_BUS_ADDRESS points it elsewhere). Unit states map to the
// console's states: active/reloading running, activating start pending, deactivating
// stop pending, inactive/failed stopped. The wait hint is the unit's start or stop
// timeout while it is pending (an infinite timeout counts as ten minutes).
#pragma once

#include <QDBusConnection>

#include "control/service_backend.h"
#include "control/service_units.h"

namespace orvex::service {

class SystemdBackend : public ServiceBackend {
public:
    explicit SystemdBackend(ServiceUnits units, QDBusConnection bus = QDBusConnection::systemBus());

    void OpenManager() override;
    void OpenService(const std::string& service) override;
    ServiceStatus Query(const std::string& service) override;
    void Start(const std::string& service) override;
    bool Stop(const std::string& service, ServiceStatus& after) override;

private:
    std::string Unit(const std::string& service, const char* call) const;
    QString UnitPath(const std::string& unit, const char* call);

    ServiceUnits units_;
    QDBusConnection bus_;
};

}  // namespace orvex::service
