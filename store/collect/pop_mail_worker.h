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

#include "store/collect/collected_header.h"
#include "store/collect/inet_box_collection.h"
#include "store/collect/pop_mail.h"
#include "store/host_lookup.h"

namespace orvex {

class TvkMailServer;

// What every collection of the mailbox of that caption takes from the install: messages
// are written into the message directory, no larger than SmtpMailLimit, over TLS as its
// System.snm settings say.
void ConfigureCollector(TvkPopMail& pop, TvkMailServer& store, std::string_view caption);

class TvkThrPopMail {
public:
    using Job = InetBoxJob;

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
    void StoreMessage(const FetchedMessage& message, const std::string& localBox);
    // "" when a message of that size fits in the local mailbox, else why it stays at the ISP.
    std::string CheckRoom(std::int64_t size, const std::string& localBox);
    // A failure event for a message left at the ISP.
    void LeftAtServer(const std::string& reason);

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
