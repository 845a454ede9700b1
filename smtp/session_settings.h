// What the SMTP sessions read of the service's settings: loaded once at start, then
// shared read-only by every session.
#pragma once

#include <filesystem>
#include <memory>

namespace asio::ssl {
class context;
}
#include <string>

#include "service/login_brake.h"
#include "store/system_snm.h"
#include "service/store_pool.h"
#include "store/wal_flush.h"

namespace orvex::smtp {

// The server name of the greeting and the "Received:" stamp.
inline constexpr const char* kServerName = "Orvex4604";
inline constexpr const char* kGreeting = "+OK Welcome to Orvex4604 ESMTP Server";

struct SessionSettings {
    std::shared_ptr<service::StorePool> stores;  // the store components of the sessions' calls
    std::string auth;            // "Y": the authentication rule for recipients
    std::string senderFiltered;  // "Y": relay only for local senders allowed to send out
    std::string mailLimit;       // SmtpMailLimit as stored: the largest message in bytes
    std::string rcptCount;       // SmtpRcptCount as stored: the most recipients of one message
    bool inFilter = false;       // InFilter is "Y": local mailboxes take mail only from authenticated senders
    std::string hostWord;        // the first line of the EHLO reply
    // Shared flushes of Mail.dat's WAL for the stored messages (group commit), when the
    // pool's components commit unflushed; null: each commit flushes by itself.
    std::shared_ptr<WalFlusher> flusher;
    // The TLS server context; null without a certificate (no STARTTLS, no port 465).
    std::shared_ptr<asio::ssl::context> tls;
    bool loginNeedsTls = false;  // AUTH is refused before TLS, except from loopback
    std::shared_ptr<service::LoginBrake> brake;  // failed AUTH per client address
    std::vector<MilterSettings> milters;  // the mail filters asked about each message, in order
    // Where message data beyond a small buffer waits until the "." (empty: in memory).
    std::filesystem::path spoolDir;
};

}  // namespace orvex::smtp
