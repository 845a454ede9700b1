#include "smtp/smtp_service.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "service/log.h"
#include "service/reload_log.h"
#include "service/tls/server_context.h"
#include "store/system_snm.h"
#include "smtp/smtp_connection.h"
#include "store/cipher.h"
#include "store/text_util.h"

namespace orvex::smtp {

namespace {
// System.snm as the timers read it at their start ("" when there is none).
std::string SystemSnmText(const std::filesystem::path& root) {
    std::ifstream in(root / kSystemSnm, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}
}  // namespace

std::uint16_t SmtpPortFrom(std::string_view smtpPort) {
    auto port = StrictToInt(smtpPort);
    if (!port) return 25;
    if (*port < 1 || *port > 65535) throw std::runtime_error("SmtpPort " + std::string(smtpPort) + " is no TCP port");
    return static_cast<std::uint16_t>(*port);
}

SmtpService::SmtpService(service::ServiceHost& host, const std::filesystem::path& root)
    : host_(host),
      state_(root),
      timers_(state_),
      listener_(host),
      tlsListener_(host),
      flusher_(WalFlusher::ForDatabase(state_.maMain.LocalFile())),
      stores_(std::make_shared<StorePool>(root, /*unflushedCommits=*/true)) {}

void SmtpService::StartAttempt() {
    // Rows held by workers of an earlier run: no worker survives a stop or a crash.
    TvkMailServer(state_.root).ResetSending();
    state_.maMain.ResetSending();
    state_.maMain.LoadParameters();  // compacts Mail.dat first
    state_.maMain.EnsureReadIndexes();
    SweepMessageDirectory();
    state_.dialSchedule = state_.maMain.LoadDialSchedule();
    loadedParameters_ = state_.maMain.AllParameters();
    systemSnm_ = SystemSnmText(state_.root);
    std::uint16_t port = SmtpPortFrom(state_.maMain.Parameter.SmtpPort);
    std::uint16_t tlsPort = 0;
    try {
        auto tlsSettings = service::ReadTlsSettings(state_.root);
        tls_ = service::MakeServerContext(tlsSettings);
        loginNeedsTls_ = tlsSettings.loginNeedsTls;
        brake_->SetTrusted(tlsSettings.loginBrakeTrusted);
        brake_->ShareAt(state_.root);
        listener_.Open(port);
        if (tls_ && tlsSettings.smtpsPort != 0) {
            tlsPort = tlsSettings.smtpsPort;
            tlsListener_.Open(tlsPort);
        }
        auto intervals = ServiceTimers::IntervalsFrom(state_.maMain.Parameter);
        ReadStartSettings(state_.maMain);
        {
            std::lock_guard lock(settingsMutex_);
            sessionSettings_ = MakeSessionSettings();
        }
        // Sessions and ticks begin only now, with every setting in place.
        listener_.Start([this](asio::ip::tcp::socket socket) {
            auto executor = socket.get_executor();
            host_.Spawn(executor, ServeSmtpConnection(host_, deliveries_, std::move(socket), CurrentSessionSettings()));
        });
        if (tlsListener_.IsOpen())
            tlsListener_.Start([this](asio::ip::tcp::socket socket) {
                auto executor = socket.get_executor();
                host_.Spawn(executor,
                            ServeSmtpConnection(host_, deliveries_, std::move(socket), CurrentSessionSettings(), true));
            });
        timers_.Start(intervals);
    } catch (...) {
        listener_.Close();
        tlsListener_.Close();
        state_.maMain.CloseDatabase();
        throw;
    }
    service::LogInfo("SMTP listener on port " + std::to_string(port));
    if (tlsPort != 0) service::LogInfo("SMTP listener with implicit TLS on port " + std::to_string(tlsPort));
}

void SmtpService::SweepMessageDirectory() {
    try {
        auto swept = state_.maMain.SweepMsgDir(startedAt_);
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
    state_.domainDirect.password = DecryptText(store.GetPara("DDpass"), kSettingsKey);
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
    auto settings = std::make_shared<SessionSettings>();
    settings->stores = stores_;
    settings->auth = p.Auth;
    settings->senderFiltered = p.SenderFiltered;
    settings->mailLimit = p.SmtpMailLimit;
    settings->rcptCount = p.SmtpRcptCount;
    settings->inFilter = state_.inFilter;
    settings->hostWord = HostName();
    settings->flusher = flusher_;
    settings->tls = tls_;
    settings->loginNeedsTls = loginNeedsTls_;
    settings->brake = brake_;
    return settings;
}

std::shared_ptr<const SessionSettings> SmtpService::CurrentSessionSettings() const {
    std::lock_guard lock(settingsMutex_);
    return sessionSettings_;
}

void SmtpService::Reload() {
    // A store of its own: maMain's connection belongs to the timers' thread.
    TvkMailServer loader(state_.root);
    loader.ReadParameters();
    auto parameters = loader.AllParameters();
    auto schedule = loader.LoadDialSchedule();
    std::vector<std::string> changed = service::LogParameterChanges(loadedParameters_, parameters);
    bool scheduleChanged = schedule != state_.dialSchedule;
    if (scheduleChanged) service::LogInfo("reload: the dial schedule changed");
    std::string systemSnm = SystemSnmText(state_.root);
    bool snmChanged = systemSnm != systemSnm_;
    if (snmChanged) service::LogInfo(std::string("reload: ") + kSystemSnm + " changed");
    if (changed.empty() && !scheduleChanged && !snmChanged) {
        service::LogInfo("reload: no setting changed");
        return;
    }
    // Everything that can fail comes first, so a failed reload leaves the service as it was.
    std::uint16_t port = SmtpPortFrom(loader.Parameter.SmtpPort);
    auto intervals = ServiceTimers::IntervalsFrom(loader.Parameter);
    listener_.MoveTo(port);

    // The settings the timers were started with; the sessions' and those read at each
    // use need no restart.
    static constexpr std::string_view kTimerSettings[] = {
        "FirstTry", "ReceiveInterval", "Expired", "MailManage", "UseDial", "DialName", "DialUser", "DialPass",
        "UseDD", "DDUser", "DDPass", "WebPort", "MTAUseSmtp", "MTASmtp", "MTAUser", "MTAPass"};
    bool timersToo = scheduleChanged || snmChanged ||
                     std::any_of(changed.begin(), changed.end(), [](const std::string& name) {
                         return std::any_of(std::begin(kTimerSettings), std::end(kTimerSettings),
                                            [&name](std::string_view timer) { return EqualsNoCase(name, timer); });
                     });
    if (timersToo) timers_.Stop();  // the timers' thread is idle from here on
    state_.maMain.Parameter = loader.Parameter;
    ReadStartSettings(loader);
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
    loadedParameters_ = std::move(parameters);
    systemSnm_ = std::move(systemSnm);
    service::LogInfo("reload: done; SMTP listener on port " + std::to_string(port) +
                     (timersToo ? ", timers restarted" : ""));
}

void SmtpService::Stop() {
    timers_.Stop();
    listener_.Close();
    tlsListener_.Close();
}

}  // namespace orvex::smtp
