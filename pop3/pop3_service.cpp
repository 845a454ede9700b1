#include "pop3/pop3_service.h"

#include <stdexcept>
#include <string>

#include "pop3/session.h"
#include "service/line_connection.h"
#include "service/log.h"
#include "service/reload_log.h"
#include "service/tls/server_context.h"
#include "store/text_util.h"

namespace orvex::pop3 {

std::uint16_t ListenerPort(std::string_view pop3Port) {
    auto port = StrictToInt(pop3Port);
    if (!port) return kDefaultPort;
    if (*port < 1 || *port > 65535)
        throw std::out_of_range("Pop3Port " + std::to_string(*port) + " is not a TCP port");
    return static_cast<std::uint16_t>(*port);
}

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
        try {
            tlsSettings_ = service::ReadTlsSettings(root_);
            tls_ = service::MakeServerContext(tlsSettings_);
            brake_.SetTrusted(tlsSettings_.loginBrakeTrusted);
            brake_.ShareAt(root_);
            listener_.Open(ListenerPort(loader.Parameter.Pop3Port));
            if (tls_ && tlsSettings_.pop3sPort != 0) tlsListener_.Open(tlsSettings_.pop3sPort);
        } catch (const std::exception& e) {
            listener_.Close();
            service::LogError(std::string("cannot open the POP3 listener: ") + e.what());
            throw;
        }
    }
    // The service's own instance loads them too (a second compaction).
    maMain_.LoadParameters();
    loadedParameters_ = maMain_.AllParameters();
    listener_.Start([this](asio::ip::tcp::socket socket) { connections_.Start(std::move(socket)); });
    if (tlsListener_.IsOpen()) {
        tlsListener_.Start([this](asio::ip::tcp::socket socket) { tlsConnections_.Start(std::move(socket)); });
        service::LogInfo("POP3 listener with implicit TLS on port " + std::to_string(tlsSettings_.pop3sPort));
    }
}

void Pop3Service::Reload() {
    maMain_.ReadParameters();
    auto parameters = maMain_.AllParameters();
    if (service::LogParameterChanges(loadedParameters_, parameters).empty()) {
        service::LogInfo("reload: no setting changed");
        return;
    }
    std::uint16_t port = ListenerPort(maMain_.Parameter.Pop3Port);
    listener_.MoveTo(port);
    loadedParameters_ = std::move(parameters);
    service::LogInfo("reload: done; POP3 listener on port " + std::to_string(port));
}

void Pop3Service::Stop() {
    listener_.Close();
    tlsListener_.Close();
    connections_.StopAll();
    tlsConnections_.StopAll();
}

asio::awaitable<void> Pop3Service::Serve(asio::ip::tcp::socket socket, bool implicitTls) {
    service::LineConnection connection(std::move(socket), kIdleTimeout);
    if (implicitTls && !co_await connection.StartTls(*tls_)) co_return;
    const std::string& peer = connection.PeerAddress();
    Session session(root_, {.offered = tls_ != nullptr,
                            .secure = implicitTls,
                            .loginNeedsTls = tlsSettings_.loginNeedsTls,
                            .loopbackPeer = service::IsLoopbackAddress(peer)});
    if (!co_await connection.Write(std::string(kGreeting) + "\r\n")) co_return;
    while (auto line = co_await connection.ReadLine()) {
        if (line->tooLong) {
            if (!co_await connection.Write("-ERR Line too long\r\n")) co_return;
            continue;
        }
        if (session.ChecksPassword(line->text)) co_await service::Pause(brake_.Turn(peer));
        // The connection has a thread of its own: the store calls may block here.
        auto reply = session.Handle(line->text);
        if (!reply) continue;
        if (!reply->logNote.empty()) service::LogWarning(peer + ": " + reply->logNote);
        if (reply->loginFailed) co_await service::Pause(brake_.Failed(peer, session.userName()));
        if (reply->after == Reply::After::kDrop) co_return;
        // A message goes out a piece at a time, each once the socket took the last.
        for (std::string piece; !(piece = reply->NextPiece()).empty();)
            if (!co_await connection.Write(piece)) co_return;
        if (reply->after == Reply::After::kClose) {
            co_await connection.Finish();
            co_return;
        }
        if (reply->after == Reply::After::kStartTls) {
            if (!co_await connection.StartTls(*tls_)) co_return;
            session.TlsStarted();
        }
    }
}

}  // namespace orvex::pop3
