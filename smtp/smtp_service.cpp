/*
 * Runs the SMTP service: the plain, implicit-TLS and submission listeners, the timers, and one
 * shared read-only snapshot of session settings. StartAttempt prepares the store, reads every
 * setting, opens the listeners and only then starts accepting and ticking; a failure inside its
 * try closes the listeners and the database and rethrows. Each accepted socket gets a coroutine
 * holding the snapshot current at that moment. Reload compares parameters, dial schedule and
 * System.snm text against the baselines of the last load. It publishes a new snapshot instead of
 * changing the old one, and restarts the timers only when something they read changed.
 */
#include "smtp/smtp_service.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "service/log.h"
#include "service/reload_log.h"
#include "store/system_snm.h"
#include "smtp/smtp_connection.h"
#include "store/cipher.h"
#include "store/directory_admin.h"
#include "store/dkim_signer.h"
#include "store/text_util.h"

namespace orvex::smtp {

namespace {
// System.snm as the timers read it at their start ("" when there is none).
std::string SystemSnmText(const std::filesystem::path& root) {
    // The file is read byte for byte, so Reload compares exact texts and any edit, whitespace
    // included, counts as a change.
    std::ifstream in(root / kSystemSnm, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The caps when SmtpMaxConnections and SmtpMaxConnectionsPerClient are blank: sessions
// are coroutines of a few KiB each, and a sending server opens a few dozen at most.
constexpr service::ConnectionCaps kConnectionCaps{1000, 50};
// Every listener writes this to a connection refused over the caps.
constexpr const char* kTooManyConnections = "421 4.7.0 Too many connections, try again later\r\n";

std::string HostName() {
    // The zeroed buffer and the one byte held back keep the name terminated even when gethostname
    // truncates it.
    char name[256] = {};
    // Failure or an empty name gives "localhost", which becomes the first line of the EHLO reply.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}
}  // namespace

std::uint16_t SmtpPortFrom(std::string_view smtpPort) {
    // A value StrictToInt does not read falls back to 25, while a read one out of range throws:
    // "x" gives 25, "70000" throws.
    auto port = StrictToInt(smtpPort);
    if (!port) return 25;
    if (*port < 0 || *port > 65535) throw std::runtime_error("SmtpPort " + std::string(smtpPort) + " is no TCP port");
    return static_cast<std::uint16_t>(*port);
}

std::uint16_t SubmissionPortFrom(std::string_view submissionPort) {
    // Blank means no submission listener (port 0); unlike SmtpPort, any other unreadable value
    // throws instead of falling back.
    if (Trim(submissionPort).empty()) return 0;
    auto port = StrictToInt(submissionPort);
    if (!port || *port < 0 || *port > 65535)
        throw std::runtime_error("SubmissionPort " + std::string(submissionPort) + " is no TCP port");
    return static_cast<std::uint16_t>(*port);
}

namespace {
// The mail filters of System.snm; a line that cannot be read is logged and left out.
std::vector<MilterSettings> ReadMilters(const std::filesystem::path& root) {
    SystemSnm snm = ReadSystemSnm(root);
    // Each problem is logged with the file name in front, and the milters that were read are moved
    // out.
    for (const auto& problem : snm.milterProblems) service::LogWarning(std::string(kSystemSnm) + ": " + problem);
    return std::move(snm.milters);
}
}  // namespace

SmtpService::SmtpService(service::ServiceHost& host, const std::filesystem::path& root)
    : host_(host),
      state_(root),
      timers_(state_),
      listener_(host),
      tlsListener_(host),
      submissionListener_(host),
      flusher_(WalFlusher::ForDatabase(state_.maMain.LocalFile())),
      stores_(std::make_shared<service::StorePool>(root, /*unflushedCommits=*/true)) {}

void SmtpService::StartAttempt() {
    // Rows held by workers of an earlier run: no worker survives a stop or a crash.
    TvkMailServer(state_.root).ResetSending();
    state_.maMain.ResetSending();
    // ResetSending runs on both a fresh store and maMain before the parameters load.
    state_.maMain.LoadParameters();  // compacts Mail.dat first
    state_.maMain.EnsureReadIndexes();
    // Sweep errors are only logged, so the start goes on.
    SweepMessageDirectory();
    state_.dialSchedule = state_.maMain.LoadDialSchedule();
    // These two are the baselines Reload compares against.
    loadedParameters_ = state_.maMain.AllParameters();
    systemSnm_ = SystemSnmText(state_.root);
    milters_ = ReadMilters(state_.root);
    std::uint16_t port = SmtpPortFrom(state_.maMain.Parameter.SmtpPort);
    std::uint16_t submissionPort = SubmissionPortFrom(state_.maMain.GetPara("SubmissionPort"));
    std::uint16_t tlsPort = 0;
    // From here, any throw closes all three listeners and the database, then rethrows.
    try {
        tls_.Load(state_.root);
        auto tls = tls_.Current();
        brake_->SetTrusted(tls.settings.loginBrakeTrusted);
        brake_->ShareAt(state_.root);
        listener_.Open(port);
        // The implicit-TLS listener opens only with both a TLS context and a nonzero port; the
        // logged port is the one the listener reports.
        if (tls.context && tls.settings.smtpsPort != 0) {
            tlsListener_.Open(tls.settings.smtpsPort);
            tlsPort = tlsListener_.Port();
        }
        if (submissionPort != 0) submissionListener_.Open(submissionPort);
        auto intervals = ServiceTimers::IntervalsFrom(state_.maMain.Parameter);
        ReadStartSettings(state_.maMain);
        {
            std::lock_guard lock(settingsMutex_);
            // Published under settingsMutex_, the lock CurrentSessionSettings takes to read it.
            sessionSettings_ = MakeSessionSettings();
        }
        // Sessions and ticks begin only now, with every setting in place.
        connections_.SetCaps(service::ReadConnectionCaps(state_.maMain, "Smtp", kConnectionCaps));
        // The plain listener runs sessions on the mail port without implicit TLS, the defaults of
        // ServeSmtpConnection.
        listener_.Start(
            [this](asio::ip::tcp::socket socket, service::ConnectionTicket ticket) {
                auto executor = socket.get_executor();
                // The snapshot is taken at accept, so a reload reaches only connections accepted
                // after it.
                host_.Spawn(executor,
                            service::Holding(std::move(ticket), ServeSmtpConnection(host_, deliveries_, std::move(socket),
                                                                                    CurrentSessionSettings())));
            },
            connections_, kTooManyConnections);
        if (tlsListener_.IsOpen()) tlsListener_.Start(TlsAccepted(), connections_, kTooManyConnections);
        if (submissionListener_.IsOpen())
            submissionListener_.Start(SubmissionAccepted(), connections_, kTooManyConnections);
        // The timers start last, after every listener accepts.
        timers_.Start(intervals);
    } catch (...) {
        listener_.Close();
        tlsListener_.Close();
        submissionListener_.Close();
        state_.maMain.CloseDatabase();
        throw;
    }
    // The port is read back from the listener once it is open.
    service::LogInfo("SMTP listener on port " + std::to_string(listener_.Port()));
    if (tlsPort != 0) service::LogInfo("SMTP listener with implicit TLS on port " + std::to_string(tlsPort));
    if (submissionPort != 0) service::LogInfo("SMTP submission listener on port " + std::to_string(submissionPort));
    if (!milters_.empty()) service::LogInfo(std::to_string(milters_.size()) + " mail filter(s) asked about each message");
    LogDkimKeys();
}

// Logs, for each domain of the directory, the DKIM keys that sign its mail. Any exception is
// logged as a warning and the start goes on.
void SmtpService::LogDkimKeys() {
    try {
        DkimSigner signer = DkimSigner::Load(state_.root);
        for (const auto& problem : signer.Problems()) service::LogWarning("DKIM: " + problem);
        for (const auto& domain : DirectoryAdmin(state_.maMain).ListDomains()) {
            // The lookup uses the trimmed, lowercased name, so " Example.COM" is looked up as
            // "example.com".
            std::string name = ToLower(Trim(domain));
            auto keys = signer.Keys().find(name);
            if (keys == signer.Keys().end()) {
                service::LogInfo("DKIM: no key for " + name + ": its mail leaves unsigned");
                continue;
            }
            std::string line = "DKIM: mail from " + name + " is signed with";
            // Each key adds " selector (algorithm)" to the line.
            for (const auto& key : keys->second)
                line += " " + key.file.selector + " (" + std::string(DkimAlgorithmName(key.file.algorithm)) + ")";
            service::LogInfo(line);
        }
    } catch (const std::exception& e) {
        service::LogWarning(std::string("DKIM: cannot list the keys: ") + e.what());
    }
}

// Submission sessions start without TLS and use the submission port's replies.
service::Listener::Accepted SmtpService::SubmissionAccepted() {
    return [this](asio::ip::tcp::socket socket, service::ConnectionTicket ticket) {
        auto executor = socket.get_executor();
        host_.Spawn(executor, service::Holding(std::move(ticket),
                                               ServeSmtpConnection(host_, deliveries_, std::move(socket),
                                                                   CurrentSessionSettings(), false,
                                                                   SmtpSession::Port::kSubmission)));
    };
}

// These sessions run TLS from the start and use the mail port's replies.
service::Listener::Accepted SmtpService::TlsAccepted() {
    return [this](asio::ip::tcp::socket socket, service::ConnectionTicket ticket) {
        auto executor = socket.get_executor();
        host_.Spawn(executor,
                    service::Holding(std::move(ticket), ServeSmtpConnection(host_, deliveries_, std::move(socket),
                                                                            CurrentSessionSettings(), true)));
    };
}

void SmtpService::FollowTlsPort() {
    auto tls = tls_.Current();
    // The port is 0 when there is no TLS context, the same condition under which StartAttempt
    // leaves the listener closed.
    tlsListener_.Follow(tls.context ? tls.settings.smtpsPort : 0, TlsAccepted(), connections_, kTooManyConnections);
}

void SmtpService::SweepMessageDirectory() {
    try {
        auto swept = state_.maMain.SweepMsgDir(startedAt_);
        // A sweep with nothing removed and nothing quarantined logs nothing.
        if (swept.tempRemoved == 0 && swept.quarantined.empty()) return;
        service::LogWarning("message directory: removed " + std::to_string(swept.tempRemoved) +
                            " temporary files left by a crash; moved " + std::to_string(swept.quarantined.size()) +
                            " message files without a row to " + swept.quarantineDir.string());
    } catch (const std::exception& e) {
        // Mail flows without the sweep; the next start tries again.
        service::LogWarning(std::string("message directory not swept: ") + e.what());
    }
}

void SmtpService::ReadStartSettings(TvkMailServer& store) {
    bool useDD = store.GetPara("UseDD") == "Y";
    state_.domainDirect.user = store.GetPara("DDUser");
    // Both relay and DD passwords are stored encrypted and decrypted with kSettingsKey.
    state_.domainDirect.password = DecryptText(store.GetPara("DDpass"), kSettingsKey);
    // Domain-direct is active only when UserDial and UseDD are both "Y".
    state_.domainDirect.active = store.Parameter.UserDial == "Y" && useDD;
    state_.domainDirect.webPort = store.Parameter.WebPort;
    state_.inFilter = store.GetPara("InFilter") == "Y";
    state_.relay.use = store.GetPara("MTAUseSmtp") == "Y";
    state_.relay.host = store.GetPara("MTASmtp");
    state_.relay.user = store.GetPara("MTAUser");
    state_.relay.password = DecryptText(store.GetPara("MTAPass"), kSettingsKey);
}

std::shared_ptr<const SessionSettings> SmtpService::MakeSessionSettings() const {
    const TvkParameter& p = state_.maMain.Parameter;
    // Each call builds a new object; sessions holding an older snapshot keep it unchanged.
    auto settings = std::make_shared<SessionSettings>();
    settings->stores = stores_;
    settings->auth = p.Auth;
    settings->senderFiltered = p.SenderFiltered;
    settings->mailLimit = p.SmtpMailLimit;
    settings->rcptCount = p.SmtpRcptCount;
    settings->inFilter = state_.inFilter;
    settings->hostWord = HostName();
    settings->flusher = flusher_;
    auto tls = tls_.Current();
    settings->tls = tls.context;
    settings->loginNeedsTls = tls.settings.loginNeedsTls;
    settings->brake = brake_;
    settings->milters = milters_;
    // A non-empty spoolDir means message data past the buffer waits on disk under the root.
    settings->spoolDir = state_.root;
    return settings;
}

std::shared_ptr<const SessionSettings> SmtpService::CurrentSessionSettings() const {
    std::lock_guard lock(settingsMutex_);
    return sessionSettings_;
}

void SmtpService::Reload() {
    // TLS first and always: a renewed certificate changes no setting.
    bool tlsTaken = tls_.Reload(state_.root);
    if (tlsTaken) {
        FollowTlsPort();
        brake_->SetTrusted(tls_.Current().settings.loginBrakeTrusted);
    }
    // A store of its own: maMain's connection belongs to the timers' thread.
    TvkMailServer loader(state_.root);
    loader.ReadParameters();
    auto parameters = loader.AllParameters();
    auto schedule = loader.LoadDialSchedule();
    // LogParameterChanges returns the names of the parameters that differ.
    std::vector<std::string> changed = service::LogParameterChanges(loadedParameters_, parameters);
    bool scheduleChanged = schedule != state_.dialSchedule;
    if (scheduleChanged) service::LogInfo("reload: the dial schedule changed");
    std::string systemSnm = SystemSnmText(state_.root);
    bool snmChanged = systemSnm != systemSnm_;
    if (snmChanged) service::LogInfo(std::string("reload: ") + kSystemSnm + " changed");
    // With nothing else changed, a new snapshot is still built after a TLS change, since snapshots
    // carry the context and loginNeedsTls.
    if (changed.empty() && !scheduleChanged && !snmChanged) {
        if (tlsTaken) {
            std::lock_guard lock(settingsMutex_);
            sessionSettings_ = MakeSessionSettings();
        }
        service::LogInfo("reload: no setting changed");
        return;
    }
    // Everything that can fail comes first, so a failed reload leaves the service as it was.
    std::uint16_t port = SmtpPortFrom(loader.Parameter.SmtpPort);
    std::uint16_t submissionPort = SubmissionPortFrom(loader.GetPara("SubmissionPort"));
    auto intervals = ServiceTimers::IntervalsFrom(loader.Parameter);
    listener_.MoveTo(port);
    // The submission listener follows only when SubmissionPort itself changed, matched without
    // regard to case.
    if (std::any_of(changed.begin(), changed.end(), [](const std::string& name) { return EqualsNoCase(name, "SubmissionPort"); }))
        submissionListener_.Follow(submissionPort, SubmissionAccepted(), connections_, kTooManyConnections);

    // The settings the timers were started with; the sessions' and those read at each
    // use need no restart.
    static constexpr std::string_view kTimerSettings[] = {
        "FirstTry", "ReceiveInterval", "Expired", "MailManage", "UseDial", "DialName", "DialUser", "DialPass",
        "UseDD", "DDUser", "DDPass", "WebPort", "MTAUseSmtp", "MTASmtp", "MTAUser", "MTAPass"};
    // Only the schedule, System.snm or a listed name restarts the timers; a change to
    // SmtpMailLimit alone reaches sessions through the new snapshot.
    bool timersToo = scheduleChanged || snmChanged ||
                     std::any_of(changed.begin(), changed.end(), [](const std::string& name) {
                         return std::any_of(std::begin(kTimerSettings), std::end(kTimerSettings),
                                            [&name](std::string_view timer) { return EqualsNoCase(name, timer); });
                     });
    // The caps are re-read on every reload that changed anything.
    connections_.SetCaps(service::ReadConnectionCaps(loader, "Smtp", kConnectionCaps));
    if (timersToo) timers_.Stop();  // the timers' thread is idle from here on
    // maMain's parameters and start settings take the reloaded values, which MakeSessionSettings
    // then reads.
    state_.maMain.Parameter = loader.Parameter;
    ReadStartSettings(loader);
    // Milters are re-read only when the System.snm text changed.
    if (snmChanged) milters_ = ReadMilters(state_.root);
    if (timersToo) {
        state_.dialSchedule = schedule;
        // Delivery workers ended with the timers, leaving their rows held.
        state_.maMain.ResetSending();
        timers_.Start(intervals);
    }
    {
        std::lock_guard lock(settingsMutex_);
        sessionSettings_ = MakeSessionSettings();
    }
    // The baselines move only after every step succeeded, so a failed reload compares against the
    // old ones next time.
    loadedParameters_ = std::move(parameters);
    systemSnm_ = std::move(systemSnm);
    service::LogInfo("reload: done; SMTP listener on port " + std::to_string(listener_.Port()) +
                     (timersToo ? ", timers restarted" : ""));
}

void SmtpService::Stop() {
    // The timers stop before the listeners close; connections already being served are left to
    // finish.
    timers_.Stop();
    listener_.Close();
    tlsListener_.Close();
    submissionListener_.Close();
}

}  // namespace orvex::smtp
