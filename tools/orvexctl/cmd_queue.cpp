// orvexctl queue: the outbound queue (aOutMsg) for its administrator. Flush and retry
// are requests the running SMTP service carries out; nothing edits its rows behind it.
#include <ctime>
#include <iostream>

#include "store/local_time.h"
#include "store/mail_server.h"
#include "store/queue_requests.h"
#include "store/text_util.h"
#include "tools/orvexctl/command.h"
#include "tools/orvexctl/json_output.h"

namespace orvexctl {
namespace {

// Pulls --json out of the words, then runs a queue subcommand on a TvkMailServer at the install
// root. List and show read queue rows and print them either as text or as one JSON line built by
// ToJson. Show also loads the message file and keeps only its header lines. Flush and retry only
// post requests for the running SMTP service to act on. Del goes through DeleteUnheldOutMsg, so a
// message that a delivery worker holds is not removed.
constexpr const char* kUsage =
    "usage: orvexctl [--root DIR] queue list [--json]\n"
    "       orvexctl [--root DIR] queue show ID [--json]\n"
    "       orvexctl [--root DIR] queue flush\n"
    "       orvexctl [--root DIR] queue retry ID\n"
    "       orvexctl [--root DIR] queue del ID\n\n"
    "list shows every queued message: identifier, age, sender, recipient, failed attempts,\n"
    "whether a delivery worker holds it now, subject. show adds the message's headers.\n"
    "flush asks the running SMTP service to try every queued message at once (within a\n"
    "second, while it may go online); retry asks it for one message. del removes a\n"
    "message and its file, unless a delivery worker holds it right now.\n";

using Queued = orvex::TvkMailServer::QueuedMessage;

// Shows minutes below an hour, hours and minutes below a day, and days and hours beyond that. For
// example, 5000 seconds gives 1h23m and 90000 gives 1d1h. An unparsable date gives '?', and a
// future date counts as zero seconds.
std::string Age(const std::string& date, std::time_t now) {
    auto when = orvex::ParseDbDateTime(date);
    if (!when) return "?";
    std::int64_t seconds = std::max<std::int64_t>(0, now - *when);
    if (seconds < 3600) return std::to_string(seconds / 60) + "m";
    if (seconds < 86400) return std::to_string(seconds / 3600) + "h" + std::to_string(seconds % 3600 / 60) + "m";
    return std::to_string(seconds / 86400) + "d" + std::to_string(seconds % 86400 / 3600) + "h";
}

Json ToJson(const Queued& m) {
    return Json{{"id", m.msgId},     {"date", m.date},         {"sender", m.sender}, {"recipient", m.rcpt},
                {"subject", m.subject}, {"size", m.size},      {"attempts", m.attempts}, {"held", m.held},
                {"quarantined", m.quarantined}, {"smtp", m.smtp}};
}

// The message's head: its lines up to the first empty one.
std::vector<std::string> Headers(const std::string& text) {
    std::vector<std::string> lines;
    // A message file with no empty line yields all of its lines.
    for (auto& line : orvex::SplitLines(text)) {
        if (line.empty()) break;
        lines.push_back(std::move(line));
    }
    return lines;
}

int List(orvex::TvkMailServer& store, bool json) {
    auto rows = store.ListQueue();
    if (json) {
        Json all = Json::array();
        for (const auto& m : rows) all.push_back(ToJson(m));
        std::cout << JsonText(all) << '\n';
        return 0;
    }
    std::time_t now = std::time(nullptr);
    for (const auto& m : rows)
        std::cout << m.msgId << "  " << Age(m.date, now) << "  " << m.sender << " -> " << m.rcpt << "  attempts "
                  << m.attempts << (m.quarantined ? "  held (quarantined)" : m.held ? "  held" : "") << "  " << m.subject << '\n';
    // The empty-queue note goes to standard error, so standard output has no lines when the queue
    // is empty.
    if (rows.empty()) std::cerr << "the queue is empty\n";
    return 0;
}

Queued Existing(orvex::TvkMailServer& store, const std::string& id) {
    // The identifier is trimmed for the lookup, but the error message quotes it as typed.
    auto row = store.FindQueued(orvex::Trim(id));
    if (!row) throw UsageError("no queued message '" + id + "'");
    return *row;
}

int Show(orvex::TvkMailServer& store, const std::string& id, bool json) {
    Queued m = Existing(store, id);
    auto headers = Headers(store.LoadMsgFile(m.msgId));
    if (json) {
        Json out = ToJson(m);
        // The header lines are added as a JSON array after the row's fields, which keep their
        // order because Json is ordered.
        out["headers"] = headers;
        std::cout << JsonText(out) << '\n';
        return 0;
    }
    std::cout << "id:        " << m.msgId << "\nqueued:    " << m.date << "\nsender:    " << m.sender
              << "\nrecipient: " << m.rcpt << "\nsubject:   " << m.subject << "\nsize:      " << m.size
              << "\nattempts:  " << m.attempts << "\nheld:      " << (m.quarantined ? "yes (quarantined)" : m.held ? "yes" : "no")
              << "\nvia:       " << (m.smtp.empty() ? "(mail exchanger or relay)" : m.smtp) << "\n\n";
    for (const auto& line : headers) std::cout << line << '\n';
    return 0;
}

int Delete(orvex::TvkMailServer& store, const std::string& id) {
    // DeleteUnheldOutMsg reports one of three outcomes. A held message becomes a runtime error
    // (exit status 1 in main), and a missing one becomes a usage error (exit status 2).
    switch (store.DeleteUnheldOutMsg(orvex::Trim(id))) {
        case orvex::TvkMailServer::QueueDeletion::kDeleted: return 0;
        case orvex::TvkMailServer::QueueDeletion::kHeld:
            throw std::runtime_error("message '" + id + "' is being delivered right now; try again later");
        case orvex::TvkMailServer::QueueDeletion::kMissing: break;
    }
    throw UsageError("no queued message '" + id + "'");
}

int RunQueue(const Context& ctx) {
    std::vector<std::string> a;
    bool json = false;
    for (const auto& word : ctx.args) {
        if (word == "--json") json = true;
        else a.push_back(word);
    }
    if (WantsHelp(a)) {
        std::cout << kUsage;
        return 0;
    }
    if (a.empty()) throw UsageError("missing subcommand (list, show, flush, retry or del)");
    orvex::TvkMailServer store(ctx.Root());
    if (a[0] == "list" && a.size() == 1) return List(store, json);
    if (a[0] == "show" && a.size() == 2) return Show(store, a[1], json);
    if (!json && a[0] == "flush" && a.size() == 1) {
        store.Db();  // the install directory must be one
        // Only a request is posted here; no queue row is changed by this program.
        orvex::RequestQueueFlush(ctx.Root());
        return 0;
    }
    if (!json && a[0] == "retry" && a.size() == 2) {
        Queued m = Existing(store, a[1]);
        // Retry is refused for quarantined or held messages before any request is posted. The
        // request carries the stored identifier rather than the typed one.
        if (m.quarantined) throw std::runtime_error("message '" + m.msgId + "' is quarantined by a mail filter");
        if (m.held) throw std::runtime_error("message '" + m.msgId + "' is being delivered right now");
        orvex::RequestQueueRetry(ctx.Root(), m.msgId);
        return 0;
    }
    if (!json && a[0] == "del" && a.size() == 2) return Delete(store, a[1]);
    throw UsageError("bad arguments; see 'orvexctl queue --help'");
}

const Registration reg{{"queue", "list, show, flush, retry and delete queued mail", &RunQueue}};

}  // namespace
}  // namespace orvexctl
