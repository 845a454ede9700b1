#include "pop3/pop3_service.h"

#include <stdexcept>
#include <string>

#include "pop3/session.h"
#include "service/line_connection.h"
#include "service/log.h"
#include "service/reload_log.h"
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
      connections_(host, [this](asio::ip::tcp::socket socket) { return Serve(std::move(socket)); }) {}

void Pop3Service::StartAttempt(int) {
    {
        // A temporary instance loads the parameters (compacting the database first).
        TvkMailServer loader(root_);
        loader.LoadParameters();
        try {
            listener_.Open(ListenerPort(loader.Parameter.Pop3Port));
        } catch (const std::exception& e) {
            service::LogError(std::string("cannot open the POP3 listener: ") + e.what());
            throw;
        }
    }
    // The service's own instance loads them too (a second compaction).
    maMain_.LoadParameters();
    loadedParameters_ = maMain_.AllParameters();
    listener_.Start([this](asio::ip::tcp::socket socket) { connections_.Start(std::move(socket)); });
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
    connections_.StopAll();
}

asio::awaitable<void> Pop3Service::Serve(asio::ip::tcp::socket socket) {
    service::LineConnection connection(std::move(socket), kIdleTimeout);
    Session session(root_);
    if (!co_await connection.Write(std::string(kGreeting) + "\r\n")) co_return;
    while (auto line = co_await connection.ReadLine()) {
        if (line->tooLong) {
            if (!co_await connection.Write("-ERR Line too long\r\n")) co_return;
            continue;
        }
        // The connection has a thread of its own: the store calls may block here.
        auto reply = session.Handle(line->text);
        if (!reply) continue;
        if (!reply->logNote.empty()) service::LogWarning(connection.PeerAddress() + ": " + reply->logNote);
        if (reply->after == Reply::After::kDrop) co_return;
        if (!co_await connection.Write(reply->Wire())) co_return;
        if (reply->after == Reply::After::kClose) co_return;
    }
}

}  // namespace orvex::pop3
