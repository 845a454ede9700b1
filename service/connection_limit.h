// ConnectionLimit: how many connections a service serves at once, in all and from one
// client. A client is an IPv4 address, or an IPv6 address's /64 network (one machine
// can hold a whole /64). Each admitted connection holds a ticket; the count goes down
// when the ticket goes.
//
//   std::optional<ConnectionTicket> ticket = limit.Admit(peer);  // nullopt: at a cap
//
// The caps are the parameters <Service>MaxConnections and <Service>MaxConnectionsPerClient
// (SMTP: SmtpMaxConnections, ...); blank takes the default.
#pragma once

#include <asio.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvex {
class TvkMailServer;
}

namespace orvex::service {

struct ConnectionCaps {
    std::size_t total = 0;
    std::size_t perClient = 0;
};

// The caps of the service whose parameters begin with prefix ("Smtp", "Pop3"); a blank
// or invalid value takes the default (an invalid one is logged).
ConnectionCaps ReadConnectionCaps(TvkMailServer& store, std::string_view prefix, ConnectionCaps defaults);

// The key a client is counted under: the IPv4 address, or the IPv6 /64 ("2001:db8:1:2::/64").
std::string ClientKey(const asio::ip::address& address);

class ConnectionTicket {
public:
    ConnectionTicket(ConnectionTicket&&) noexcept = default;
    ConnectionTicket& operator=(ConnectionTicket&&) noexcept = default;
    ~ConnectionTicket();

private:
    friend class ConnectionLimit;
    struct Counts;
    ConnectionTicket(std::shared_ptr<Counts> counts, std::string client);
    std::shared_ptr<Counts> counts_;
    std::string client_;
};

// Serves work while holding the connection's ticket.
asio::awaitable<void> Holding(ConnectionTicket ticket, asio::awaitable<void> work);

class ConnectionLimit {
public:
    enum class Refusal { kNone, kTotal, kPerClient };

    explicit ConnectionLimit(ConnectionCaps caps);
    // New caps count from the next admission; connections over them are not ended.
    void SetCaps(ConnectionCaps caps);
    ConnectionCaps Caps() const;

    // A ticket for a new connection from client; nullopt, with why in *refusal, when
    // a cap is reached.
    std::optional<ConnectionTicket> Admit(const asio::ip::address& client, Refusal* refusal = nullptr);

private:
    std::shared_ptr<ConnectionTicket::Counts> counts_;
};

}  // namespace orvex::service
