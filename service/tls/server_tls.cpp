/*
 * Keeps the TLS setup new connections get: Load builds the settings and the context before
 * locking, so any throw leaves current_ as it was; Reload logs either outcome; Current hands out a
 * copy whose shared context stays alive through later reloads.
 */
#include "service/tls/server_tls.h"

#include "service/log.h"
#include "service/tls/server_context.h"

namespace orvex::service {

void ServerTls::Load(const std::filesystem::path& root) {
    Setup setup;
    setup.settings = ReadTlsSettings(root);
    setup.context = MakeServerContext(setup.settings);
    std::lock_guard lock(mutex_);
    current_ = std::move(setup);
}

bool ServerTls::Reload(const std::filesystem::path& root) {
    try {
        Load(root);
    } catch (const std::exception& e) {
        LogError(std::string("reload: the TLS setup in use stays: ") + e.what());
        return false;
    }
    // Reads back, under the lock, what is now in use.
    Setup now = Current();
    LogInfo(now.context ? "reload: TLS certificate " + now.settings.certificateFile.string() +
                              " read; LoginNeedsTls=" + (now.settings.loginNeedsTls ? "Y" : "N")
                        : std::string("reload: no TLS certificate set"));
    return true;
}

ServerTls::Setup ServerTls::Current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

}  // namespace orvex::service
