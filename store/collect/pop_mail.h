// TvkPopMail: the POP3 client that collects one mailbox at the ISP. It logs in (over
// TLS when the server offers it or the mailbox asks for it), fetches every message into
// a file of its own, hands each one to OnPopMail, and either deletes it at the server
// or keeps it there and remembers it by its UIDL. A run that fails sends no QUIT, so
// the server keeps every message of that session.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/collect/pop_reply.h"
#include "store/host_lookup.h"

namespace orvex {

// How the connection to the POP3 server is protected. Every mode verifies the server's
// certificate (chain and name) and never sends USER or PASS in clear once the server
// offered STLS.
enum class PopTls {
    Auto,      // TLS from the start on port 995; elsewhere STLS when CAPA lists it
    Stls,      // STLS must be offered and succeed before the log-in
    Implicit,  // TLS from the start, whatever the port
};

// The port on which POP3 runs over TLS from the start.
inline constexpr std::uint16_t kPop3TlsPort = 995;

// A fetched message: its file (the message as stored, CR LF lines, dot-stuffing
// undone), its size in bytes, and the lines of its header that the collector reads
// (at most the first 31, each cut at kMaxHeadLineLength), and in keep mode its UIDL.
struct FetchedMessage {
    std::filesystem::path file;
    std::int64_t size = 0;
    std::vector<std::string> head;
    std::string uidl;  // when the messages stay at the server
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
    // (the fetched message, local mailbox) for each fetched message. The file is removed
    // once the handler returns: the handler links or copies it.
    using PopMailHandler = std::function<void(const FetchedMessage& aMailMsg, const std::string& aSaveFlag)>;
    // Asked before a message is fetched, with the size LIST gave it: "" to fetch it, or
    // why it stays at the server.
    using RoomCheck = std::function<std::string(std::int64_t size, const std::string& localBox)>;
    // Told of each message left at the server (no RETR, no DELE, its UIDL not kept):
    // its number and why. The run goes on.
    using LeftHandler = std::function<void(std::int64_t number, const std::string& reason)>;

    static constexpr std::size_t kMaxLineLength = 3276800;
    static constexpr std::size_t kMaxHeadLines = 31;
    static constexpr std::size_t kMaxHeadLineLength = 4096;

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
    RoomCheck CheckRoom;
    LeftHandler OnLeftAtServer;
    // The largest message fetched, in bytes (0: no limit). A message that LIST says is
    // larger stays at the server; one that turns out larger while it is read ends the run.
    std::int64_t MaxMessageSize = 0;
    // Where fetched messages are written while they are read (the message directory, so
    // that the store can link them); empty: the system's temporary directory.
    std::filesystem::path SpoolDir;
    PopTls Tls = PopTls::Auto;
    // The PEM file of the CA certificates to trust; empty: the system's CA store.
    std::string CaFile;
    // How the POP3 server's name is looked up; unset: the system's resolver.
    HostLookup ResolveHost;

    std::chrono::milliseconds ConnectTimeout{300000};
    std::chrono::milliseconds ReadTimeout{300000};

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
    bool OffersStls();
    void ReceiveOne(std::int64_t number, std::string_view localBox);
    // Reads a message's lines up to the final "." and hands its bytes to append.
    FetchedMessage ReadMessage(const std::function<void(std::string_view)>& append);
    void Drop() noexcept;

    std::unique_ptr<Connection> conn_;
    std::int64_t totalCount_ = 0;
    std::string runError_;
    std::string lostReason_;  // why a failed DELE dropped the connection
};

}  // namespace orvex
