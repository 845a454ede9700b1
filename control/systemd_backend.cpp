/*
 * Implements ServiceBackend with blocking D-Bus calls to systemd's manager on the given bus.
 * ServiceUnits turns each service name into a unit, which is loaded with LoadUnit to get its
 * object path and read through the Properties interface. Start and stop use StartUnit and StopUnit
 * in replace mode. Every D-Bus error reply becomes a ServiceError: its code is picked from the
 * error name, and its text is prefixed with the service-control call name passed along, such as
 * OpenService or QueryServiceStatus.
 */
#include "control/systemd_backend.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <algorithm>
#include <limits>

namespace orvex::service {

namespace {

const QString kSystemd = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kUnit = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString kServiceIface = QStringLiteral("org.freedesktop.systemd1.Service");
// Each blocking call waits at most 25 seconds for systemd's reply before it fails.
constexpr int kCallTimeoutMs = 25000;
// Ten minutes, the ceiling for any wait hint taken from a unit timeout.
constexpr std::uint64_t kInfiniteHintMs = 600000;

// The code a D-Bus error stands for, and "<call>() <systemd's own text>".
ServiceError ErrorOf(const QString& name, const QString& message, const char* call) {
    // Any error name not matched below keeps the generic failure code.
    std::uint32_t code = kErrFailed;
    if (name == QLatin1String("org.freedesktop.systemd1.NoSuchUnit") ||
        name == QLatin1String("org.freedesktop.systemd1.LoadFailed"))
        code = kErrNoSuchService;
    else if (name.endsWith(QLatin1String(".AccessDenied")) ||
             name == QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"))
        code = kErrAccessDenied;
    else if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
             name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        code = kErrServiceRequestTimeout;
    else if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
             name == QLatin1String("org.freedesktop.DBus.Error.NoServer") ||
             name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        code = kErrManagerUnavailable;
    // systemd's message is preferred; an empty one falls back to the error name, so the text still
    // says what failed.
    QString text = message.isEmpty() ? name : message;
    return ServiceError(code, std::string(call) + "() " + text.toStdString());
}

ServiceError ErrorOf(const QDBusError& error, const char* call) { return ErrorOf(error.name(), error.message(), call); }

QDBusMessage Call(QDBusConnection& bus, const QString& path, const QString& iface, const QString& method,
                  const QVariantList& args, const char* call) {
    QDBusMessage msg = QDBusMessage::createMethodCall(kSystemd, path, iface, method);
    msg.setArguments(args);
    QDBusMessage reply = bus.call(msg, QDBus::Block, kCallTimeoutMs);
    // Error replies are thrown, so callers of Call only receive successful replies.
    if (reply.type() == QDBusMessage::ErrorMessage) throw ErrorOf(QDBusError(reply), call);
    return reply;
}

QVariant Property(QDBusConnection& bus, const QString& path, const QString& iface, const QString& name,
                  const char* call) {
    QDBusMessage reply = Call(bus, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                              {iface, name}, call);
    // A reply without arguments gives an invalid QVariant, which reads as an empty string or zero.
    if (reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// Converts a microsecond timeout to milliseconds capped at ten minutes, and systemd's all-ones
// infinite value also maps to the cap. Example: 90000000 us gives 90000 ms; 900000000 us gives
// 900000, capped to 600000.
std::uint32_t HintMs(const QVariant& usec) {
    std::uint64_t us = usec.toULongLong();
    if (us == std::numeric_limits<std::uint64_t>::max()) return kInfiniteHintMs;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(us / 1000, kInfiniteHintMs));
}

}  // namespace

SystemdBackend::SystemdBackend(ServiceUnits units, QDBusConnection bus) : units_(std::move(units)), bus_(bus) {}

std::string SystemdBackend::Unit(const std::string& service, const char* call) const {
    auto unit = units_.UnitOf(service);
    // A refused configured web unit reports the administrator's explanation rather than the
    // generic unknown-unit text.
    if (!unit && service == kWebService && !units_.webRefused.empty())
        throw ServiceError(kErrNoSuchService, std::string(call) + "() " + units_.webRefused + ".");
    if (!unit) throw ServiceError(kErrNoSuchService, std::string(call) + "() Unit for " + service + " not known.");
    return *unit;
}

QString SystemdBackend::UnitPath(const std::string& unit, const char* call) {
    // LoadUnit loads the unit if needed and answers with its object path as the first reply
    // argument.
    QDBusMessage reply =
        Call(bus_, kManagerPath, kManager, QStringLiteral("LoadUnit"), {QString::fromStdString(unit)}, call);
    return reply.arguments().value(0).value<QDBusObjectPath>().path();
}

void SystemdBackend::OpenManager() {
    // A broken bus connection and a systemd name absent from the bus are both raised at open time,
    // before any unit call.
    if (!bus_.isConnected()) throw ErrorOf(bus_.lastError(), "OpenSCManager");
    QDBusReply<bool> owned = bus_.interface()->isServiceRegistered(kSystemd);
    if (!owned.isValid()) throw ErrorOf(owned.error(), "OpenSCManager");
    if (!owned.value())
        throw ServiceError(kErrManagerUnavailable, "OpenSCManager() The name " + kSystemd.toStdString() +
                                                       " is not on the system bus.");
}

void SystemdBackend::OpenService(const std::string& service) {
    std::string unit = Unit(service, "OpenService");
    QString path = UnitPath(unit, "OpenService");
    QString load = Property(bus_, path, kUnit, QStringLiteral("LoadState"), "OpenService").toString();
    // Only a loaded unit can be controlled; any other load state becomes an error below.
    if (load == QLatin1String("loaded")) return;
    // LoadError is (error name, systemd's text), e.g. "Unit orvex-web.service not found."
    QString name, text;
    QVariant error = Property(bus_, path, kUnit, QStringLiteral("LoadError"), "OpenService");
    // LoadError arrives as a D-Bus structure read as two strings; if it cannot be read, both stay
    // empty.
    if (error.canConvert<QDBusArgument>()) {
        const QDBusArgument arg = error.value<QDBusArgument>();
        arg.beginStructure();
        arg >> name >> text;
        arg.endStructure();
    }
    // Example: with no text from systemd, an unfound unit gives "Unit orvex-web.service is
    // not-found."
    if (text.isEmpty()) text = QStringLiteral("Unit %1 is %2.").arg(QString::fromStdString(unit), load);
    // Without an error name, LoadFailed is used, which ErrorOf maps to the no-such-service code.
    throw ErrorOf(name.isEmpty() ? QStringLiteral("org.freedesktop.systemd1.LoadFailed") : name, text, "OpenService");
}

ServiceStatus SystemdBackend::Query(const std::string& service) {
    QString path = UnitPath(Unit(service, "QueryServiceStatus"), "QueryServiceStatus");
    QString active = Property(bus_, path, kUnit, QStringLiteral("ActiveState"), "QueryServiceStatus").toString();
    ServiceStatus status;
    // Reloading and refreshing still count as running; inactive, failed and any other state count
    // as stopped.
    if (active == QLatin1String("active") || active == QLatin1String("reloading") ||
        active == QLatin1String("refreshing")) {
        status.state = kRunning;
    } else if (active == QLatin1String("activating")) {
        status.state = kStartPending;
        // Only the pending states carry a wait hint, taken from the unit's start or stop timeout
        // on the Service interface.
        status.waitHintMs =
            HintMs(Property(bus_, path, kServiceIface, QStringLiteral("TimeoutStartUSec"), "QueryServiceStatus"));
    } else if (active == QLatin1String("deactivating")) {
        status.state = kStopPending;
        status.waitHintMs =
            HintMs(Property(bus_, path, kServiceIface, QStringLiteral("TimeoutStopUSec"), "QueryServiceStatus"));
    } else {
        status.state = kStopped;
    }
    return status;
}

void SystemdBackend::Start(const std::string& service) {
    std::string unit = Unit(service, "StartService");
    Call(bus_, kManagerPath, kManager, QStringLiteral("StartUnit"),
         {QString::fromStdString(unit), QStringLiteral("replace")}, "StartService");
}

bool SystemdBackend::Stop(const std::string& service, ServiceStatus& after) {
    // An already stopped service is sent no StopUnit; false tells the caller nothing was done, and
    // after is left untouched.
    if (Query(service).state == kStopped) return false;
    std::string unit = Unit(service, "ControlService");
    // A refused request raises systemd's reason (access denied and the like) rather
    // than the bare "Service Stop Failed".
    Call(bus_, kManagerPath, kManager, QStringLiteral("StopUnit"),
         {QString::fromStdString(unit), QStringLiteral("replace")}, "ControlService");
    // The state right after StopUnit returns is handed back so the caller can wait from it.
    after = Query(service);
    return true;
}

}  // namespace orvex::service
