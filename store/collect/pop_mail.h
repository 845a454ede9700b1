// TvkPopMail: the POP3 client that collects one mailbox at the ISP. It logs in, fetches
// every message, hands each one to OnPopMail, and either deletes it at the server or
// keeps it there and remembers it by its UIDL. A run that fails sends no QUIT, so the
// server keeps every message of that session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/host_lookup.h"

namespace orvex {

// A failed connection, log-in or POP3 command; what() is the text the run ends with.
class PopMailError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The error text of every command sent after the connection was dropped.
inline constexpr std::string_view kPopNotConnected = "Not Connected";

// What the console shows while it collects by hand: the progress window ("Receive
// Email") and its message box. The service collects without one.
class PopMailView {
public:
    virtual ~PopMailView() = default;
    // Shows the window without making it modal; the two title labels get these texts.
    virtual void Open(std::string_view caption, std::string_view popServer) = 0;
    virtual void SetInfo(std::string_view text) = 0;
    virtual void SetProgressMax(std::int64_t maximum) = 0;
    virtual void SetProgress(std::int64_t position) = 0;
    // False once the user closed the window (Cancel): the run then drops its connection.
    virtual bool IsVisible() const = 0;
    virtual void Close() = 0;
    // Lets the user interface handle its pending events while the run is synchronous.
    virtual void ProcessEvents() = 0;
    virtual void ShowMessage(std::string_view text) = 0;
};

// "host" or "host:port" ("[v6]:port" for an IPv6 address); the port defaults to the given one.
struct HostPort {
    std::string host;
    std::uint16_t port = 0;
};
HostPort SplitHostPort(std::string_view text, std::uint16_t defaultPort);

class TvkPopMail {
public:
    // (message lines, local mailbox) for each fetched message.
    using PopMailHandler = std::function<void(const std::vector<std::string>& aMailMsg, const std::string& aSaveFlag)>;

    static constexpr std::size_t kMaxLineLength = 3276800;

    TvkPopMail();
    ~TvkPopMail();
    TvkPopMail(const TvkPopMail&) = delete;
    TvkPopMail& operator=(const TvkPopMail&) = delete;

    // UIDLs fetched in earlier runs (read only by a run) and those seen in this run and
    // kept at the server (only added to by a run).
    std::vector<std::string> PriorUIDL;
    std::vector<std::string> CurUIDL;
    // True: keep messages at the server and skip those listed in PriorUIDL.
    bool ReserveMailOnServer = false;
    // True with a View: progress is shown and a failure goes to the message box instead
    // of being thrown.
    bool ShowProgress = true;
    bool QuitOnFinish = true;
    PopMailView* View = nullptr;
    PopMailHandler OnPopMail;
    // How the POP3 server's name is looked up; unset: the system's resolver.
    HostLookup ResolveHost;

    std::chrono::milliseconds ConnectTimeout{300000};
    std::chrono::milliseconds ReadTimeout{300000};

    // The lines of the message being handed over.
    const std::vector<std::string>& MailMsg() const { return mailMsg_; }
    // The message count STAT reported in the current run.
    std::int64_t TotalCount() const { return totalCount_; }
    // The error that ended the last ReceiveMail; empty when it completed.
    const std::string& RunError() const { return runError_; }

    // One collection run. Throws PopMailError (or the handler's error) unless the
    // progress view is in use.
    void ReceiveMail(std::string_view host, std::string_view user, std::uint16_t port, std::string_view localBox,
                     std::string_view password);

    // Connects and logs in, then drops the connection without QUIT. Returns the text the
    // console shows: "Test Passed" or the failure with its reason.
    std::string TestLogin(std::string_view host, std::string_view user, std::uint16_t port,
                          std::string_view password);

    // Callable from any thread: the operation under way and every later one fail with
    // "The collection was stopped", so the run ends without QUIT.
    void Abort();

private:
    class Connection;

    bool Showing() const { return ShowProgress && View != nullptr; }
    void Status(std::string_view text);
    void ConnectAndLogin(std::string_view host, std::uint16_t port, std::string_view user, std::string_view password);
    std::string Command(std::string_view line);  // sends, checks the reply, returns its text
    std::string CheckReply();
    void ReceiveOne(std::int64_t number, std::string_view localBox);
    void ReadMessageLines();
    void Drop() noexcept;

    std::unique_ptr<Connection> conn_;
    std::vector<std::string> mailMsg_;
    std::int64_t totalCount_ = 0;
    std::string runError_;
};

}  // namespace orvex
