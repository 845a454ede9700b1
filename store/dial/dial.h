// TvkDial: brings the dial-up line to the ISP up and down through a dial backend and
// tells its owner how the line is doing. The SMTP service dials in blocking mode; the
// console in non-blocking mode, handling the reports on its own thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/dial/dial_backend.h"

namespace orvex {

// The error of a failed non-blocking dial, raised where its report is handled.
class DialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The status text of a connection state ("Connected", "Authenticated", ...).
std::string ConnectionStateText(int state);

// RasConnected values.
enum DialLineState : int { kLineNotConnected = 0, kLineDialling = 1, kLineConnected = 2 };

class TvkDial {
public:
    static constexpr std::size_t kMaxEntries = 16;

    explicit TvkDial(std::shared_ptr<DialBackend> backend);
    ~TvkDial();  // does not hang up
    TvkDial(const TvkDial&) = delete;
    TvkDial& operator=(const TvkDial&) = delete;

    bool Blocked = true;
    std::string DialServer;
    std::string UserName;
    std::string Password;

    // Raised when the status becomes "Connected"; then OnDialInfo with every status text.
    std::function<void()> OnConnected;
    std::function<void(const std::string& aInfo)> OnDialInfo;
    // Non-blocking mode: called on the backend's thread when a report waits; the owner
    // then calls HandleReports on its own thread.
    std::function<void()> OnReportPosted;

    // 0 not connected, 1 dialling, 2 connected.
    int RasConnected();
    bool OwnConnection() const { return ownConnection_; }
    // The handle of the connection this component dialled or found; empty when none.
    const std::string& RasConn() const { return rasConn_; }
    const std::string& Status() const { return status_; }

    void Dial();
    void HangUp();
    // Handles the reports of a non-blocking dial that have arrived. Throws DialError
    // for a report that carries an error.
    void HandleReports();

    void SetDialParams(std::string_view entry, std::string_view user, std::string_view password);
    // The phone-book entries, at most 16.
    std::vector<std::string> ListEntries();
    // The local address of the active dial-up link; empty when none or more than one is up.
    std::string LinkAddress();

private:
    struct ReportQueue {
        std::mutex mutex;
        std::deque<DialReport> reports;
        std::function<void()> posted;
    };

    void SetStatus(const std::string& text);
    // Lists the active connections into connections_; on failure reports the error text.
    void Enumerate();
    void HandleReport(const DialReport& report);

    std::shared_ptr<DialBackend> backend_;
    std::shared_ptr<ReportQueue> queue_;
    std::vector<DialConnection> connections_;
    std::string status_;
    std::string rasConn_;
    int dialState_ = 0;  // 0 idle, 1 dialling, 2 connected by a blocking dial
    bool ownConnection_ = false;
};

}  // namespace orvex
