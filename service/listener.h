// A TCP listener on one port of every local address: IPv4 (0.0.0.0) and IPv6 (::, IPv6
// only), so an IPv4 client is always seen with its IPv4 address. Where the host has
// no IPv6 the IPv4 socket alone serves.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/connection_limit.h"

namespace orvex::service {

class ServiceHost;

class Listener {
public:
    // Receives each accepted connection and its ticket, to be held as long as the
    // connection is served; the socket's executor is a strand of its own, so a
    // session's reads, writes and timers never run at the same time. An exception
    // escaping it (no thread to be had, no memory) drops that connection only: it is
    // logged and the listener goes on accepting.
    using Accepted = std::function<void(asio::ip::tcp::socket, ConnectionTicket)>;

    explicit Listener(ServiceHost& host);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds and listens on port; throws std::system_error naming the address and port
    // ("bind 0.0.0.0:25: Permission denied") when the port cannot be had. Port 0 takes
    // a free port (the same on IPv4 and IPv6), which Port() tells.
    // Connections wait in the backlog until Start.
    void Open(std::uint16_t port);
    // Accepts from now on. A connection the limit refuses gets refusal (a whole reply
    // line with its CR LF) and is closed; limit is shared by the service's listeners
    // and outlives them.
    void Start(Accepted onAccept, ConnectionLimit& limit, std::string refusal);
    // A started listener moves to another port: the new one is bound first, so a port
    // that cannot be had throws and leaves the old one served. Call from outside the
    // host's I/O threads.
    void MoveTo(std::uint16_t port);
    // For a listener a setting may open or close: port 0 closes it; an open one moves
    // to port (as MoveTo); a closed one opens there and accepts as Start does.
    void Follow(std::uint16_t port, Accepted onAccept, ConnectionLimit& limit, std::string refusal);
    // Stops accepting and releases the port; open connections are not touched. Safe to
    // call when not open. Call while the host's I/O threads run.
    void Close();
    bool IsOpen() const { return !acceptors_.empty(); }
    // The port listened on.
    std::uint16_t Port() const { return port_; }

private:
    std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> BindAll(std::uint16_t port);
    asio::awaitable<void> AcceptLoop(std::shared_ptr<asio::ip::tcp::acceptor> acceptor);
    // On the strand: admits the connection or refuses it; never throws.
    void Take(asio::ip::tcp::socket socket);
    void LogRefusal(const asio::ip::address& client, ConnectionLimit::Refusal why);

    ServiceHost& host_;
    asio::strand<asio::io_context::executor_type> strand_;
    std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> acceptors_;  // each accept loop holds one too
    Accepted onAccept_;
    ConnectionLimit* limit_ = nullptr;
    std::string refusal_;
    std::uint16_t requested_ = 0;  // as asked for: 0 takes any
    std::uint16_t port_ = 0;       // as taken
    // Log lines under a flood: refusals at most once a minute with a count, dropped
    // connections once until one is served again. Touched on the strand only.
    std::chrono::steady_clock::time_point lastRefusalLog_{};
    std::size_t refusalsUnlogged_ = 0;
    std::size_t dropped_ = 0;
};

}  // namespace orvex::service
