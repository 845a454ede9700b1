// The POP3 service: its start attempt (parameters, port, listener) and, on each
// connection's own thread, the coroutine that feeds command lines to a Session and
// writes its replies.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pop3/connection_threads.h"
#include "service/listener.h"
#include "service/login_brake.h"
#include "service/tls/server_tls.h"
#include "service/service_host.h"
#include "store/mail_server.h"

namespace orvex::pop3 {

// POP3's autologout timer (RFC 1939 allows no less than 10 minutes).
inline constexpr std::chrono::minutes kIdleTimeout{10};
inline constexpr std::uint16_t kDefaultPort = 110;

// The listener port from the Pop3Port parameter: 110 when it is not an integer.
// 0 takes a free port (named in the log). Throws std::out_of_range for an integer
// that is not a TCP port.
std::uint16_t ListenerPort(std::string_view pop3Port);

class Pop3Service {
public:
    Pop3Service(service::ServiceHost& host, std::filesystem::path root);

    // One start attempt; throws to fail it.
    void StartAttempt(int attempt);
    void Stop();
    // SIGHUP: reads [TLS] and the parameters again, logs what changed and moves the
    // listener when Pop3Port changed (a port that cannot be had leaves the old one served).
    void Reload();

private:
    // What the implicit-TLS listener does with a connection.
    service::Listener::Accepted TlsAccepted();
    // After a reload of the TLS setup: opens, moves or closes the implicit-TLS listener
    // as the setup says; a port that cannot be had is logged and changes nothing.
    void FollowTlsPort();
    // implicitTls: the connection came to the port of implicit TLS.
    asio::awaitable<void> Serve(asio::ip::tcp::socket socket, bool implicitTls);

    std::filesystem::path root_;
    TvkMailServer maMain_;  // holds the parameters loaded at start
    service::ServerTls tls_;  // read at start and on each reload
    service::LoginBrake brake_{"pop3"};
    std::vector<std::pair<std::string, std::string>> loadedParameters_;  // aPara as last read
    service::ConnectionLimit limit_{{}};  // both listeners' connections
    service::Listener listener_;
    service::Listener tlsListener_;
    ConnectionThreads connections_;
    ConnectionThreads tlsConnections_;
};

}  // namespace orvex::pop3
