/*
 * Plays a dial script in place of a modem. FromFile or the Add and Set calls fill in the entries,
 * active links, error texts and connected state. The DialBackend calls answer from that state and
 * record every dial and hang-up for Dials and HangUps to return. A scripted dial that does not
 * fail adds an active link and sets the connected state. Every member shares mutex_. A dial given
 * a sink reports from its own thread, and the destructor joins those threads.
 */
#include "store/dial/dial_scripted.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "store/text_util.h"

namespace orvex {

// Joins every dial thread, so none outlives the backend it captures as this.
ScriptedDialBackend::~ScriptedDialBackend() {
    for (auto& t : dialThreads_) t.join();
}

std::shared_ptr<ScriptedDialBackend> ScriptedDialBackend::FromFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the dial script " + path);
    auto backend = std::make_shared<ScriptedDialBackend>();
    // Each line splits into up to three words and the rest. For example, "fail Office 691 Access
    // denied" gives verb fail, name Office, arg 691 and rest " Access denied", and the trimmed
    // rest becomes the error text of code 691.
    for (std::string line; std::getline(in, line);) {
        std::string_view text = Trim(line);
        if (text.empty() || text.front() == '#') continue;
        std::istringstream words{std::string(text)};
        std::string verb, name, arg;
        words >> verb >> name >> arg;
        std::string rest;
        std::getline(words, rest);
        if (verb == "entry" && !name.empty()) {
            Outcome outcome;
            // Without an ADDRESS the outcome keeps the default link address of
            // ScriptedDialOutcome.
            if (!arg.empty()) outcome.linkAddress = arg;
            backend->AddEntry(name, outcome);
        } else if (verb == "fail" && StrictToInt(arg)) {
            Outcome outcome;
            outcome.error = static_cast<int>(*StrictToInt(arg));
            backend->AddEntry(name, outcome);
            // Error texts are kept per code, not per entry, so a later line with the same code
            // replaces the text.
            if (!Trim(rest).empty()) backend->SetErrorText(outcome.error, std::string(Trim(rest)));
        } else if (verb == "active" && !name.empty()) {
            // The address is not required here; a missing one is stored as empty.
            backend->AddActive(name, arg);
        } else if (verb == "internet" && (name == "yes" || name == "no")) {
            backend->SetInternet(name == "yes");
        } else {
            throw std::runtime_error("dial script " + path + ": cannot read the line \"" + std::string(text) + "\"");
        }
    }
    return backend;
}

void ScriptedDialBackend::AddEntry(const std::string& name, Outcome outcome) {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(name, std::move(outcome));
}

void ScriptedDialBackend::AddActive(const std::string& entry, const std::string& linkAddress) {
    std::lock_guard lock(mutex_);
    active_.push_back({entry, linkAddress});
}

void ScriptedDialBackend::SetInternet(bool connected) {
    std::lock_guard lock(mutex_);
    internet_ = connected;
}

void ScriptedDialBackend::SetListError(int code) {
    std::lock_guard lock(mutex_);
    listError_ = code;
}

void ScriptedDialBackend::SetErrorText(int code, const std::string& text) {
    std::lock_guard lock(mutex_);
    errorTexts_[code] = text;
}

std::vector<DialRequest> ScriptedDialBackend::Dials() const {
    std::lock_guard lock(mutex_);
    return dials_;
}

std::vector<std::string> ScriptedDialBackend::HangUps() const {
    std::lock_guard lock(mutex_);
    return hangUps_;
}

std::vector<std::string> ScriptedDialBackend::Entries() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, outcome] : entries_) names.push_back(name);
    return names;
}

int ScriptedDialBackend::ActiveConnections(std::vector<DialConnection>& connections) {
    std::lock_guard lock(mutex_);
    // An error set through SetListError fails the listing before anything is added to connections.
    if (listError_ != 0) return listError_;
    for (const auto& a : active_) connections.push_back({a.entry, a.entry});
    return 0;
}

const ScriptedDialBackend::Outcome* ScriptedDialBackend::Find(const std::string& entry) const {
    // Matches without regard to case and returns the first of any duplicate names, in script
    // order.
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&entry](const auto& e) { return EqualsNoCase(e.first, entry); });
    return it == entries_.end() ? nullptr : &it->second;
}

// Takes no lock itself; every caller already holds mutex_.
void ScriptedDialBackend::BringUp(const std::string& entry, const std::string& address) {
    active_.push_back({entry, address});
    internet_ = true;
}

int ScriptedDialBackend::Dial(const DialRequest& request, std::string& handle, ReportSink sink) {
    std::lock_guard lock(mutex_);
    // The request is recorded and its handle set before the lookup. So even a dial to an unknown
    // entry shows in Dials and returns kNoSuchEntry with the entry name as its handle.
    dials_.push_back(request);
    handle = request.entry;
    const Outcome* found = Find(request.entry);
    if (!found) return kNoSuchEntry;
    // A copy, because the thread below runs after the lock is released, when a later AddEntry may
    // have moved the elements of entries_.
    Outcome outcome = *found;
    // Without a sink the dial is synchronous: the line comes up at once, or the scripted error is
    // returned.
    if (!sink) {
        if (outcome.error == 0) BringUp(request.entry, outcome.linkAddress);
        return outcome.error;
    }
    // With a sink, Dial returns 0 at once. The thread reports OpenPort, then the scripted reports,
    // then either Disconnected with the error or, after taking the lock to bring the line up,
    // Connected. The sink is always called without the lock held.
    dialThreads_.emplace_back([this, outcome, entry = request.entry, sink = std::move(sink)] {
        sink({kDialStateOpenPort, 0});
        for (const auto& report : outcome.reports) sink(report);
        if (outcome.error != 0) {
            sink({kDialStateDisconnected, outcome.error});
            return;
        }
        {
            std::lock_guard threadLock(mutex_);
            BringUp(entry, outcome.linkAddress);
        }
        sink({kDialStateConnected, 0});
    });
    return 0;
}

void ScriptedDialBackend::HangUp(const std::string& handle) {
    std::lock_guard lock(mutex_);
    hangUps_.push_back(handle);
    // Removes every active link to the entry, ignoring case; the handle is recorded even when no
    // link matches.
    std::erase_if(active_, [&handle](const Active& a) { return EqualsNoCase(a.entry, handle); });
}

std::string ScriptedDialBackend::ErrorText(int code) {
    std::lock_guard lock(mutex_);
    // A scripted text wins, even for kNoSuchEntry. Code 5 with no text gives "Dial-up error 5.".
    if (auto it = errorTexts_.find(code); it != errorTexts_.end()) return it->second;
    if (code == kNoSuchEntry) return "The phone-book entry does not exist.";
    return "Dial-up error " + std::to_string(code) + ".";
}

std::string ScriptedDialBackend::LinkAddress(const DialConnection& connection) {
    std::lock_guard lock(mutex_);
    for (const auto& a : active_)
        if (a.entry == connection.entry) return a.address;
    return {};
}

bool ScriptedDialBackend::InternetConnected() {
    std::lock_guard lock(mutex_);
    return internet_;
}

}  // namespace orvex
