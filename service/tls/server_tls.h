// ServerTls: the TLS a service serves with, as [TLS] of System.snm names it. Read at
// start (a bad setup fails the start) and again on each reload: a renewed certificate
// or a changed LoginNeedsTls reaches the connections that come after it, while those
// under way keep what they began with. A new setup that cannot be used (a key that
// does not match, a file others may write, ...) leaves the one in use, and the log
// says why.
#pragma once

#include <asio/ssl.hpp>

#include <filesystem>
#include <memory>
#include <mutex>

#include "service/tls/tls_settings.h"

namespace orvex::service {

class ServerTls {
public:
    struct Setup {
        std::shared_ptr<asio::ssl::context> context;  // null without a certificate
        TlsSettings settings;
    };

    // At start: throws std::runtime_error saying why a setup cannot be used.
    void Load(const std::filesystem::path& root);
    // On reload: takes the setup as it is now; false, with a log line saying why, when
    // it cannot be used (the one in use stays).
    bool Reload(const std::filesystem::path& root);
    // What a new connection is served with.
    Setup Current() const;

private:
    mutable std::mutex mutex_;
    Setup current_;
};

}  // namespace orvex::service
