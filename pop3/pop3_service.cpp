/*
 * Runs POP3 on a plain listener and an implicit-TLS listener that share one connection limit and
 * one login brake, each handing sockets to its own ConnectionThreads. StartAttempt loads the
 * parameters and TLS, opens the ports, then starts accepting; Reload refreshes TLS and the
 * parameters and moves listeners; Stop closes the listeners before stopping the threads. Serve
 * runs on each connection's thread, sending the greeting and then feeding each line to a Session
 * and writing its reply piece by piece.
 */
#include "pop3/pop3_service.h"

#include <stdexcept>
#include <string>

#include "pop3/session.h"
#include "service/line_connection.h"
#include "service/log.h"
#include "service/reload_log.h"
#include "store/text_util.h"

namespace orvex::pop3 {

namespace {
// The caps when Pop3MaxConnections and Pop3MaxConnectionsPerClient are blank: each
// connection is a thread, and the unit's TasksMax leaves room for these.
constexpr service::ConnectionCaps kConnectionCaps{500, 50};
// Given with limit_ to every listener's Start and Follow, for a connection beyond the caps.
constexpr const char* kTooManyConnections = "-ERR [SYS/TEMP] Too many connections, try again later\r\n";
}  // namespace

// For example "995" gives 995, "abc" gives 110 and "70000" throws.
std::uint16_t ListenerPort(std::string_view pop3Port) {
    auto port = StrictToInt(pop3Port);
    if (!port) return kDefaultPort;
    if (*port < 0 || *port > 65535)
        throw std::out_of_range("Pop3Port " + std::to_string(*port) + " is not a TCP port");
    return static_cast<std::uint16_t>(*port);
}

// The ConnectionThreads members are declared last, so they are destroyed first: their StopAll
// joins threads still running Serve, which uses tls_, brake_ and root_, before those members go.
Pop3Service::Pop3Service(service::ServiceHost& host, std::filesystem::path root)
    : root_(std::move(root)),
      maMain_(root_),
      listener_(host),
      tlsListener_(host),
      connections_(host, [this](asio::ip::tcp::socket socket) { return Serve(std::move(socket), false); }),
      tlsConnections_(host, [this](asio::ip::tcp::socket socket) { return Serve(std::move(socket), true); }) {}

void Pop3Service::StartAttempt(int) {
    {
        // A temporary instance loads the parameters (compacting the database first).
        TvkMailServer loader(root_);
        loader.LoadParameters();
        // On failure the plain listener, which may already be open when the TLS port fails, is
        // closed and the error rethrown to fail this attempt.
        try {
            tls_.Load(root_);
            auto tls = tls_.Current();
            brake_.SetTrusted(tls.settings.loginBrakeTrusted);
            brake_.ShareAt(root_);
            listener_.Open(ListenerPort(loader.Parameter.Pop3Port));
            // The implicit-TLS port opens only with a loaded certificate context and a nonzero
            // pop3sPort.
            if (tls.context && tls.settings.pop3sPort != 0) tlsListener_.Open(tls.settings.pop3sPort);
        } catch (const std::exception& e) {
            listener_.Close();
            service::LogError(std::string("cannot open the POP3 listener: ") + e.what());
            throw;
        }
    }
    // The service's own instance loads them too (a second compaction).
    maMain_.LoadParameters();
    // The baseline Reload compares against to log what changed.
    loadedParameters_ = maMain_.AllParameters();
    limit_.SetCaps(service::ReadConnectionCaps(maMain_, "Pop3", kConnectionCaps));
    // Accepting starts only after the caps are set, so no connection escapes them.
    listener_.Start([this](asio::ip::tcp::socket socket,
                           service::ConnectionTicket ticket) { connections_.Start(std::move(socket), std::move(ticket)); },
                    limit_, kTooManyConnections);
    service::LogInfo("POP3 listener on port " + std::to_string(listener_.Port()));
    if (tlsListener_.IsOpen()) {
        tlsListener_.Start(TlsAccepted(), limit_, kTooManyConnections);
        service::LogInfo("POP3 listener with implicit TLS on port " + std::to_string(tlsListener_.Port()));
    }
}

service::Listener::Accepted Pop3Service::TlsAccepted() {
    return [this](asio::ip::tcp::socket socket, service::ConnectionTicket ticket) {
        tlsConnections_.Start(std::move(socket), std::move(ticket));
    };
}

// Without a TLS context port 0 is passed, which closes the implicit-TLS listener.
void Pop3Service::FollowTlsPort() {
    auto tls = tls_.Current();
    tlsListener_.Follow(tls.context ? tls.settings.pop3sPort : 0, TlsAccepted(), limit_, kTooManyConnections);
}

void Pop3Service::Reload() {
    // TLS first and always: a renewed certificate changes no setting.
    if (tls_.Reload(root_)) {
        FollowTlsPort();
        brake_.SetTrusted(tls_.Current().settings.loginBrakeTrusted);
    }
    maMain_.ReadParameters();
    auto parameters = maMain_.AllParameters();
    // With no change logged the port and caps are left as they are.
    if (service::LogParameterChanges(loadedParameters_, parameters).empty()) {
        service::LogInfo("reload: no setting changed");
        return;
    }
    std::uint16_t port = ListenerPort(maMain_.Parameter.Pop3Port);
    listener_.MoveTo(port);
    limit_.SetCaps(service::ReadConnectionCaps(maMain_, "Pop3", kConnectionCaps));
    // The baseline moves only after the port and caps took the new values.
    loadedParameters_ = std::move(parameters);
    service::LogInfo("reload: done; POP3 listener on port " + std::to_string(listener_.Port()));
}

// Listeners close first so that no new connection reaches the threads being stopped.
void Pop3Service::Stop() {
    listener_.Close();
    tlsListener_.Close();
    connections_.StopAll();
    tlsConnections_.StopAll();
}

asio::awaitable<void> Pop3Service::Serve(asio::ip::tcp::socket socket, bool implicitTls) {
    service::LineConnection connection(std::move(socket), kIdleTimeout);
    // The setup as the connection came: a reload meanwhile changes it for the next.
    const service::ServerTls::Setup tls = tls_.Current();
    // With implicit TLS the handshake comes before the greeting; without a context the connection
    // just ends.
    if (implicitTls && (!tls.context || !co_await connection.StartTls(*tls.context))) co_return;
    const std::string& peer = connection.PeerAddress();
    Session session(root_, {.offered = tls.context != nullptr,
                            .secure = implicitTls,
                            .loginNeedsTls = tls.settings.loginNeedsTls,
                            .loopbackPeer = service::IsLoopbackAddress(peer)});
    if (!co_await connection.Write(std::string(kGreeting) + "\r\n")) co_return;
    while (auto line = co_await connection.ReadLine()) {
        if (line->tooLong) {
            if (!co_await connection.Write("-ERR Line too long\r\n")) co_return;
            continue;
        }
        // The brake's pause comes before the password is checked, keyed by the peer address.
        if (session.ChecksPassword(line->text)) co_await service::Pause(brake_.Turn(peer));
        // The connection has a thread of its own: the store calls may block here.
        auto reply = session.Handle(line->text);
        if (!reply) continue;
        if (!reply->logNote.empty()) service::LogWarning(peer + ": " + reply->logNote);
        // A wrong password adds a further pause, counted for the peer and the user name given.
        if (reply->loginFailed) co_await service::Pause(brake_.Failed(peer, session.userName()));
        // A database error closes the connection without writing this reply.
        if (reply->after == Reply::After::kDrop) co_return;
        // A message goes out a piece at a time, each once the socket took the last.
        for (std::string piece; !(piece = reply->NextPiece()).empty();)
            if (!co_await connection.Write(piece)) co_return;
        if (reply->after == Reply::After::kClose) {
            // LOGOUT's reply is flushed by Finish before the coroutine ends and the socket closes.
            co_await connection.Finish();
            co_return;
        }
        if (reply->after == Reply::After::kStartTls) {
            // The upgrade follows the written OK; a failed handshake ends the connection, and a
            // successful one tells the session it is secure.
            if (!co_await connection.StartTls(*tls.context)) co_return;
            session.TlsStarted();
        }
    }
}

}  // namespace orvex::pop3
