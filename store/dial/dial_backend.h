// What TvkDial needs of the machine's dial-up service: the phone-book entries, the
// active connections, dialling and hanging up, error texts, the link address and the
// connected state. PppdDialBackend provides it with pppd; ScriptedDialBackend for tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orvex {

// Connection states reported while dialling (the numbers of the state table).
inline constexpr int kDialStateOpenPort = 0;
inline constexpr int kDialStateConnected = 8192;
inline constexpr int kDialStateDisconnected = 8193;

struct DialConnection {
    std::string entry;   // phone-book entry; empty for a link this machine cannot name
    std::string device;  // the backend's name for the link (pppd: the interface)
};

// One report of a non-blocking dial: the new connection state and an error code (0: none).
struct DialReport {
    int state = 0;
    int error = 0;
};

struct DialRequest {
    std::string entry;
    std::string user;
    std::string password;
};

class DialBackend {
public:
    using ReportSink = std::function<void(const DialReport&)>;

    virtual ~DialBackend() = default;

    // The names of the phone-book entries.
    virtual std::vector<std::string> Entries() = 0;
    // Fills the active connections; returns 0 or the error code that stopped the listing.
    virtual int ActiveConnections(std::vector<DialConnection>& connections) = 0;
    // Dials. handle receives the connection's handle, also when the dial fails. Without a
    // sink the call blocks until the line is up (0) or has failed (an error code); with
    // one it returns at once (0, or the code that stopped the dial from starting) and the
    // reports arrive on another thread through the sink.
    virtual int Dial(const DialRequest& request, std::string& handle, ReportSink sink) = 0;
    virtual void HangUp(const std::string& handle) = 0;
    virtual std::string ErrorText(int code) = 0;
    // The local IPv4 address of the connection's link; empty when it has none.
    virtual std::string LinkAddress(const DialConnection& connection) = 0;
    // Whether the machine reports a connection to the internet by any route.
    virtual bool InternetConnected() = 0;
};

}  // namespace orvex
