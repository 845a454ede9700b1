// The IMAP service: its start attempt (parameters, ports, listeners) and, on each
// connection's own thread, the coroutine that reads whole commands (lines and their
// literals, within limits), hands them to a Session and writes its replies; during
// IDLE the service's one ChangeWatcher wakes it when the database changed.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imap/change_watcher.h"
#include "imap/folder_snapshots.h"
#include "service/connection_threads.h"
#include "service/line_connection.h"
#include "service/listener.h"
#include "service/login_brake.h"
#include "service/store_pool.h"
#include "service/service_host.h"
#include "service/spooled_data.h"
#include "service/connection_limit.h"
#include "service/tls/server_tls.h"
#include "store/mail_server.h"

namespace orvex::imap {

class Session;

inline constexpr std::uint16_t kDefaultPort = 143;

// The listener port from the ImapPort parameter: 143 when it is empty or not an integer.
// 0 takes a free port (named in the log). Throws std::out_of_range for an integer that
// is not a TCP port.
std::uint16_t ListenerPort(std::string_view imapPort);

class ImapService {
public:
    ImapService(service::ServiceHost& host, std::filesystem::path root);

    void StartAttempt(int attempt);
    void Stop();
    // SIGHUP: reads [TLS] and the parameters again, logs what changed and moves the
    // listener when ImapPort changed.
    void Reload();

private:
    // What the implicit-TLS listener does with a connection.
    service::Listener::Accepted TlsAccepted();
    // After a reload of the TLS setup: opens, moves or closes the implicit-TLS listener.
    void FollowTlsPort();
    asio::awaitable<void> Serve(asio::ip::tcp::socket socket, bool implicitTls);
    // The next whole command; nullopt when the connection is to end.
    // One command with its literals; an APPEND's message literal goes to `message`.
    asio::awaitable<std::optional<std::string>> ReadCommand(service::LineConnection& connection, Session& session,
                                                            service::SpooledData& message);
    // IDLE until DONE; false when the connection ended.
    asio::awaitable<bool> Idle(service::LineConnection& connection, Session& session);

    std::filesystem::path root_;
    TvkMailServer maMain_;
    std::shared_ptr<FolderSnapshots> snapshots_;  // shared by every session
    std::shared_ptr<service::StorePool> stores_;   // the sessions' store connections
    ChangeWatcher watcher_{[this] { return snapshots_->DataVersion(); }};  // wakes IDLE sessions
    service::ServerTls tls_;  // read at start and on each reload
    service::LoginBrake brake_{"imap"};
    std::vector<std::pair<std::string, std::string>> loadedParameters_;
    std::int64_t appendLimit_ = 10000000;
    service::ConnectionLimit limit_{{}};  // both listeners' connections
    service::Listener listener_;
    service::Listener tlsListener_;
    service::ConnectionThreads connections_;
    service::ConnectionThreads tlsConnections_;
};

}  // namespace orvex::imap
