#include "smtp/smtp_service.h"

#include <unistd.h>

#include <stdexcept>

#include "service/log.h"
#include "service/tls/server_context.h"
#include "smtp/smtp_connection.h"
#include "store/cipher.h"
#include "store/text_util.h"

namespace orvex::smtp {

namespace {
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
    SweepMessageDirectory();
    state_.dialSchedule = state_.maMain.LoadDialSchedule();
    std::uint16_t port = SmtpPortFrom(state_.maMain.Parameter.SmtpPort);
    std::uint16_t tlsPort = 0;
    try {
        auto tlsSettings = service::ReadTlsSettings(state_.root);
        auto tls = service::MakeServerContext(tlsSettings);
        listener_.Open(port);
        if (tls && tlsSettings.smtpsPort != 0) {
            tlsPort = tlsSettings.smtpsPort;
            tlsListener_.Open(tlsPort);
        }
        auto intervals = ServiceTimers::IntervalsFrom(state_.maMain.Parameter);
        ReadStartSettings();
        // Sessions and ticks begin only now, with every setting in place.
        auto settings = MakeSessionSettings(tls, tlsSettings.loginNeedsTls);
        listener_.Start([this, settings](asio::ip::tcp::socket socket) {
            auto executor = socket.get_executor();
            host_.Spawn(executor, ServeSmtpConnection(host_, deliveries_, std::move(socket), settings));
        });
        if (tlsListener_.IsOpen())
            tlsListener_.Start([this, settings](asio::ip::tcp::socket socket) {
                auto executor = socket.get_executor();
                host_.Spawn(executor, ServeSmtpConnection(host_, deliveries_, std::move(socket), settings, true));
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

void SmtpService::ReadStartSettings() {
    TvkMailServer& store = state_.maMain;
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

std::shared_ptr<const SessionSettings> SmtpService::MakeSessionSettings(std::shared_ptr<asio::ssl::context> tls,
                                                                        bool loginNeedsTls) const {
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
    settings->tls = std::move(tls);
    settings->loginNeedsTls = loginNeedsTls;
    settings->brake = brake_;
    return settings;
}

void SmtpService::Stop() {
    timers_.Stop();
    listener_.Close();
    tlsListener_.Close();
}

}  // namespace orvex::smtp
