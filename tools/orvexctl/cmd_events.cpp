// orvexctl events: the event log (aEvent) by category, as text or JSON lines, and
// new events as the services write them (--follow).
#include <algorithm>
#include <chrono>
#include <ctime>
#include <iostream>
#include <thread>

#include "store/local_time.h"
#include "store/mail_server.h"
#include "store/text_util.h"
#include "tools/orvexctl/command.h"
#include "tools/orvexctl/json_output.h"

namespace orvexctl {
namespace {

constexpr const char* kUsage =
    "usage: orvexctl [--root DIR] events [--send] [--receive] [--dial] [--system]\n"
    "                [--since WHEN] [--failed] [--last N] [--follow] [--json]\n\n"
    "Prints the event log, oldest first: date, category, success or failure, sender,\n"
    "recipient, subject and the event's text. The category options combine; without\n"
    "one every category is shown. --since takes 'YYYY-MM-DD', 'YYYY-MM-DD HH:MM:SS'\n"
    "(local time) or an age such as 30m, 12h or 7d. --failed shows failures only,\n"
    "--last N the newest N. --follow then waits and prints each new event as it is\n"
    "written (until interrupted). --json prints one JSON object per line.\n";

constexpr const char* kCategoryNames[] = {"send", "receive", "dial", "system"};
constexpr auto kFollowPoll = std::chrono::milliseconds(500);

// Tries a full date and time first, then a bare day, then an age. For example, "12h" gives amount
// 12 and unit 3600, so the result is the current time minus 43200 seconds, formatted as a database
// date.
std::string SinceText(const std::string& word) {
    // Written back in the database's own form, so that the text comparison holds.
    if (auto when = orvex::ParseDbDateTime(word)) return orvex::DbDateTime(*when);
    // A bare day gets " 00:00:00" appended, so it means the start of that day in local time.
    if (auto day = orvex::ParseDbDateTime(word + " 00:00:00")) return orvex::DbDateTime(*day);
    if (word.size() >= 2) {
        // Everything but the last character must be a whole number: "7d" gives 7. A single
        // character such as "d" never reaches this point, because of the size test above.
        auto amount = orvex::StrictToInt(std::string_view(word).substr(0, word.size() - 1));
        std::int64_t unit = word.back() == 'm' ? 60 : word.back() == 'h' ? 3600 : word.back() == 'd' ? 86400 : 0;
        // The cap keeps amount*unit under about a hundred years of seconds (100*366*86400), so the
        // product fits easily and the subtraction stays in range. A suffix other than m, h or d
        // gives unit 0, and a negative amount also falls through to the error.
        if (amount && *amount >= 0 && unit && *amount < 100LL * 366 * 86400 / unit)
            return orvex::DbDateTime(std::time(nullptr) - static_cast<std::time_t>(*amount * unit));
    }
    throw UsageError("--since takes YYYY-MM-DD[ HH:MM:SS] or an age like 30m, 12h, 7d, not '" + word + "'");
}

std::string CategoryName(int category) {
    // Categories 0 to 3 take their names from kCategoryNames. Any other value is printed as its
    // number, so a row with an unexpected category still shows.
    return category >= 0 && category < 4 ? kCategoryNames[category] : std::to_string(category);
}

void Print(const orvex::TvkMailServer::EventRow& e, bool json) {
    if (json) {
        std::cout << JsonText(Json{{"id", e.id}, {"date", e.date}, {"category", CategoryName(e.category)},
                                   {"success", e.success}, {"sender", e.sender}, {"recipient", e.rcpt},
                                   {"subject", e.subject}, {"detail", e.detail}})
                  << '\n';
    } else {
        // Each text line holds the date, the category and ok/FAILED. Sender, recipient and subject
        // follow only when they are non-empty, each after " | ", and the detail always comes last,
        // even when it is empty.
        std::cout << e.date << ' ' << CategoryName(e.category) << ' ' << (e.success ? "ok" : "FAILED");
        for (const std::string* field : {&e.sender, &e.rcpt, &e.subject})
            if (!field->empty()) std::cout << " | " << *field;
        std::cout << " | " << e.detail << '\n';
    }
}

int RunEvents(const Context& ctx) {
    const auto& a = ctx.args;
    if (WantsHelp(a)) {
        std::cout << kUsage;
        return 0;
    }
    orvex::TvkMailServer::EventFilter filter;
    unsigned categories = 0;
    bool follow = false, json = false;
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string& w = a[i];
        // Each category option sets the bit at that category's number, so options combine. When
        // none is given, categories stays 0 and filter.categories is left untouched.
        if (w == "--send") categories |= 1u << orvex::kEventSend;
        else if (w == "--receive") categories |= 1u << orvex::kEventReceive;
        else if (w == "--dial") categories |= 1u << orvex::kEventDial;
        else if (w == "--system") categories |= 1u << orvex::kEventSystem;
        else if (w == "--failed") filter.failedOnly = true;
        else if (w == "--follow") follow = true;
        else if (w == "--json") json = true;
        else if (w == "--since" && i + 1 < a.size()) filter.since = SinceText(a[++i]);
        else if (w == "--last" && i + 1 < a.size()) {
            auto n = orvex::StrictToInt(a[++i]);
            // StrictToInt accepts only a whole number. Negative counts are refused here, but
            // --last 0 is accepted.
            if (!n || *n < 0) throw UsageError("--last takes a number");
            filter.limit = *n;
        } else throw UsageError("unknown argument '" + w + "'; see 'orvexctl events --help'");
    }
    if (categories) filter.categories = categories;
    orvex::TvkMailServer store(ctx.Root());
    // The newest row before the first read: following goes on after it even when the
    // filter let none of the older rows through.
    std::int64_t newest = 0;
    if (follow) {
        orvex::TvkMailServer::EventFilter latest;
        latest.limit = 1;
        if (auto last = store.ReadEvents(latest); !last.empty()) newest = last.back().id;
    }
    for (;;) {
        auto rows = store.ReadEvents(filter);
        for (const auto& e : rows) Print(e, json);
        // Flushing makes each batch appear at once, even when the output goes to a pipe during
        // --follow.
        std::cout.flush();
        if (!follow) return 0;
        // For example, with newest at 120 and the last printed row at 95, the next read asks only
        // for ids after 120. Rows the filter skipped are never fetched again.
        filter.afterId = std::max({filter.afterId, newest, rows.empty() ? 0 : rows.back().id});
        // The --last count shapes only the first read; every later read uses -1 instead.
        filter.limit = -1;
        // Polls twice a second. With --follow this loop has no exit, so only an interruption ends
        // the command.
        std::this_thread::sleep_for(kFollowPoll);
    }
}

const Registration reg{{"events", "the event log: delivery, collection, dial-up and system events", &RunEvents}};

}  // namespace
}  // namespace orvexctl
