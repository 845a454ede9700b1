// TvkThrPopMail: the SMTP service's worker that collects one internet mailbox on a
// thread of its own. It stores every fetched message into the local mailbox (or group)
// the internet mailbox feeds, writes a receive event per message, and keeps the UIDL
// file of a mailbox whose mail stays at the ISP. A failure ends the worker with one
// failure event; nothing fetched in a failed session is deleted at the ISP.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "store/host_lookup.h"

namespace orvex {

class TvkMailServer;

// The port of an internet mailbox whose POP3 server names none ("host:port" names one).
inline constexpr std::uint16_t kInetBoxPop3Port = 110;

// The name of an internet mailbox's UIDL file in the message directory: the caption
// itself when it is a plain file name; otherwise the caption with "%", "/" and control
// characters written as %XX (and "." or ".." as "%2E", "%2E%2E", the empty caption as
// "%"), so that no caption reaches outside the message directory.
std::string UidlFileName(std::string_view caption);

// The UIDLs listed in the file, one a line; none when it cannot be read.
std::vector<std::string> ReadUidlFile(const std::filesystem::path& file);

// Sender (the address part of "From") and subject of a fetched message, both with
// their encoded words decoded, from at most the first 31 header lines.
struct CollectedHeader {
    std::string sender;
    std::string subject;
};
CollectedHeader ParseCollectedHeader(const std::vector<std::string>& lines);

class TvkThrPopMail {
public:
    struct Job {
        std::string caption;
        std::string popServer;  // host, or host:port
        std::string user;
        std::string password;  // deciphered
        std::string localBox;
        bool keep = false;  // keep the messages at the ISP
    };

    // How a run ended: the messages stored, and the error that ended it ("" for none).
    struct Result {
        int stored = 0;
        std::string error;
    };
    // Starts at once. onEnd runs on the worker's thread when its work is done (the
    // service lowers its worker count there); onResult, when given, just before it.
    // lookup resolves the POP3 server's name (unset: the system's resolver).
    TvkThrPopMail(std::filesystem::path root, Job job, std::function<void()> onEnd,
                  std::function<void(const Job&, const Result&)> onResult = {}, HostLookup lookup = {});
    // Asks a run still going to stop (it ends as a failed run) and waits for the thread.
    ~TvkThrPopMail();
    TvkThrPopMail(const TvkThrPopMail&) = delete;
    TvkThrPopMail& operator=(const TvkThrPopMail&) = delete;

    bool Ended() const { return ended_; }
    // Asks the run to end as soon as it can; the destructor waits for it.
    void RequestStop() { thread_.request_stop(); }

private:
    void Execute(std::stop_token stop);
    void StoreMessage(const std::vector<std::string>& lines, const std::string& localBox);

    const std::filesystem::path root_;
    const Job job_;
    const std::function<void()> onEnd_;
    const std::function<void(const Job&, const Result&)> onResult_;
    Result result_;
    const HostLookup lookup_;
    std::string lastSender_;
    std::string lastSubject_;
    std::atomic<bool> ended_{false};
    std::jthread thread_;  // last: starts once everything above is set
};

}  // namespace orvex
