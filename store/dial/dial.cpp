/*
 * Drives a dial-up line through a DialBackend and keeps a status text through which every change
 * is reported. When Blocked is set, Dial waits for the backend. Otherwise it hands the backend a
 * sink that queues reports under a mutex and calls OnReportPosted, and the owner then drains them
 * with HandleReports on its own thread. The queue is shared with the sink, so a report arriving
 * after destruction still finds it allocated. dialState_ and ownConnection_ decide what
 * RasConnected reports.
 */
#include "store/dial/dial.h"

#include <algorithm>

#include "store/text_util.h"

namespace orvex {

std::string ConnectionStateText(int state) {
    // Indexed by state number from 0 to 23. The last two entries are empty, so those two states
    // give empty text.
    static const char* const kLowStates[] = {
        "Opening Port",           "Port Opened",
        "Connecting Device",      "Device Connected",
        "All Devices Connected",  "Starting Authentication",
        "Authentication Notify",  "Authentication Retry",
        "Callback Requested",     "Change Password Requested",
        "Projection Phase Started", "Link Speed Calculation",
        "Authentication Acknowledged", "Reauthentication Started",
        "Authenticated",          "Preparation For Callback",
        "Waiting For Modem Reset", "Waiting For Callback",
        "Projected",              "Start Authentication",
        "Callback Complete",      "Logon Network",
        "",                       "",
    };
    if (state >= 0 && state < static_cast<int>(std::size(kLowStates))) return kLowStates[state];
    switch (state) {
        case 4096: return "Interactive";
        case 4097: return "Retry Authentication";
        case 4098: return "Callback Set By Caller";
        case 4099: return "Password Expired";
        case kDialStateConnected: return "Connected";
        case kDialStateDisconnected: return "Disconnected";
        // Any other number, such as 9000, gives "Connection state #9000".
        default: return "Connection state #" + std::to_string(state);
    }
}

TvkDial::TvkDial(std::shared_ptr<DialBackend> backend)
    : backend_(std::move(backend)), queue_(std::make_shared<ReportQueue>()) {}

TvkDial::~TvkDial() {
    // A report still on its way finds no receiver.
    std::lock_guard lock(queue_->mutex);
    queue_->posted = nullptr;
}

void TvkDial::SetStatus(const std::string& text) {
    status_ = text;
    // Fires on every set to exactly "Connected", including repeats, and always before OnDialInfo.
    if (status_ == "Connected" && OnConnected) OnConnected();
    if (OnDialInfo) OnDialInfo(status_);
}

void TvkDial::Enumerate() {
    connections_.clear();
    if (int code = backend_->ActiveConnections(connections_); code != 0) {
        // Cleared again so a partly filled listing is never used.
        connections_.clear();
        SetStatus(backend_->ErrorText(code).substr(0, 256));
    }
}

int TvkDial::RasConnected() {
    Enumerate();
    int state = kLineNotConnected;
    if (!connections_.empty()) {
        // When a connection is listed, a line this object dialled counts as up only once the
        // status reads "Connected". For any other line, the backend's internet check decides.
        if (ownConnection_)
            state = status_ == "Connected" ? kLineConnected : kLineDialling;
        else
            state = backend_->InternetConnected() ? kLineConnected : kLineNotConnected;
    }
    // A dial in progress reports dialling even before any connection is listed.
    if (state == kLineNotConnected && dialState_ == 1) state = kLineDialling;
    return state;
}

void TvkDial::Dial() {
    dialState_ = 1;
    Enumerate();
    // Links without an entry name never match, and the name is compared ignoring case.
    auto active = std::find_if(connections_.begin(), connections_.end(),
                               [this](const DialConnection& c) { return !c.entry.empty() && EqualsNoCase(c.entry, DialServer); });
    if (active != connections_.end()) {
        rasConn_ = active->entry;
        // Reuses the active link without dialling, leaving dialState_ at 1. The status changes
        // only when exactly one link address is found.
        if (!LinkAddress().empty()) SetStatus("Connection already active");
        return;
    }

    DialRequest request{DialServer, UserName, Password};
    rasConn_.clear();
    SetStatus("Dialing '" + DialServer + "'");
    DialBackend::ReportSink sink;
    if (!Blocked) {
        {
            std::lock_guard lock(queue_->mutex);
            // Set before the dial starts, so a report posted at once already finds the callback.
            queue_->posted = OnReportPosted;
        }
        // Captures the shared queue rather than this, so it never touches the TvkDial itself.
        sink = [queue = queue_](const DialReport& report) {
            std::function<void()> posted;
            {
                std::lock_guard lock(queue->mutex);
                queue->reports.push_back(report);
                posted = queue->posted;
            }
            // Called outside the lock, so the owner can take the same mutex in HandleReports.
            if (posted) posted();
        };
    }
    int code = backend_->Dial(request, rasConn_, std::move(sink));
    if (code != 0) {
        dialState_ = 0;
        SetStatus(std::to_string(code) + " " + backend_->ErrorText(code));
        // Hangs up the handle the backend wrote, which it fills in even for a failed dial.
        HangUp();
        return;
    }
    // A blocking dial that returned 0 is up. A non-blocking dial waits for its reports instead.
    if (Blocked) {
        dialState_ = 2;
        ownConnection_ = true;
        SetStatus("Connected");
    }
}

void TvkDial::HangUp() {
    if (!rasConn_.empty()) backend_->HangUp(rasConn_);
    rasConn_.clear();
    dialState_ = 0;
    ownConnection_ = false;
    SetStatus("Hang Up");
}

void TvkDial::HandleReports() {
    for (;;) {
        // Takes one report at a time under the lock and handles it unlocked, so the sink can keep
        // queueing while the status callbacks run. A thrown DialError leaves the rest queued for
        // the next call.
        DialReport report;
        {
            std::lock_guard lock(queue_->mutex);
            if (queue_->reports.empty()) return;
            report = queue_->reports.front();
            queue_->reports.pop_front();
        }
        HandleReport(report);
    }
}

void TvkDial::HandleReport(const DialReport& report) {
    SetStatus(ConnectionStateText(report.state));
    if (report.state == kDialStateConnected) {
        ownConnection_ = true;
        // Back to 0, so RasConnected now relies on the status reading "Connected".
        dialState_ = 0;
    } else if (report.state == kDialStateDisconnected) {
        // The backend's error text replaces the state text, and HangUp then sets "Hang Up".
        SetStatus(backend_->ErrorText(report.error));
        HangUp();
        dialState_ = 0;
    } else if (report.error != 0) {
        std::string text = backend_->ErrorText(report.error);
        // An error code whose text is blank is ignored.
        if (!Trim(text).empty()) {
            dialState_ = 0;
            SetStatus(text);
            throw DialError(text);
        }
    }
}

void TvkDial::SetDialParams(std::string_view entry, std::string_view user, std::string_view password) {
    DialServer = std::string(Trim(entry));
    UserName = std::string(Trim(user));
    Password = std::string(Trim(password));
}

std::vector<std::string> TvkDial::ListEntries() {
    std::vector<std::string> entries = backend_->Entries();
    if (entries.size() > kMaxEntries) entries.resize(kMaxEntries);
    return entries;
}

std::string TvkDial::LinkAddress() {
    std::vector<DialConnection> connections;
    // Empty both when the listing fails and when anything other than exactly one connection is up.
    if (backend_->ActiveConnections(connections) != 0 || connections.size() != 1) return {};
    return backend_->LinkAddress(connections.front());
}

}  // namespace orvex
