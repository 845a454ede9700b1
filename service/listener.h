// A TCP listener on one port of every local address: IPv4 (0.0.0.0) and IPv6 (::, IPv6
// only), so an IPv4 client is always seen with its IPv4 address. Where the host has
// no IPv6 the IPv4 socket alone serves.
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orvex::service {

class ServiceHost;

class Listener {
public:
    // Receives each accepted connection; its socket's executor is a strand of its own,
    // so a session's reads, writes and timers never run at the same time.
    using Accepted = std::function<void(asio::ip::tcp::socket)>;

    explicit Listener(ServiceHost& host);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds and listens on port; throws std::system_error naming the address and port
    // ("bind 0.0.0.0:25: Permission denied") when the port cannot be had.
    // Connections wait in the backlog until Start.
    void Open(std::uint16_t port);
    void Start(Accepted onAccept);
    // A started listener moves to another port: the new one is bound first, so a port
    // that cannot be had throws and leaves the old one served. Call from outside the
    // host's I/O threads.
    void MoveTo(std::uint16_t port);
    // Stops accepting and releases the port; open connections are not touched. Safe to
    // call when not open. Call while the host's I/O threads run.
    void Close();
    bool IsOpen() const { return !acceptors_.empty(); }

private:
    std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> BindAll(std::uint16_t port);
    asio::awaitable<void> AcceptLoop(std::shared_ptr<asio::ip::tcp::acceptor> acceptor);

    ServiceHost& host_;
    asio::strand<asio::io_context::executor_type> strand_;
    std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> acceptors_;  // each accept loop holds one too
    Accepted onAccept_;
    std::uint16_t port_ = 0;
};

}  // namespace orvex::service
