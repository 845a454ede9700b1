// ConnectionThreads: every POP3 connection runs on a thread of its own, with an
// io_context of its own. Its reads, writes and store calls all happen on that thread,
// so a store call that waits (for the disk, for a database lock) holds up only its own
// session, and a command costs no hand-over between threads.
#pragma once

#include <asio.hpp>

#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "service/connection_limit.h"

namespace orvex::service {
class ServiceHost;
}

namespace orvex::pop3 {

class ConnectionThreads {
public:
    using Serve = std::function<asio::awaitable<void>(asio::ip::tcp::socket)>;

    ConnectionThreads(service::ServiceHost& host, Serve serve);
    ~ConnectionThreads();
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    // Moves an accepted connection onto a new thread and serves it there, holding its
    // ticket. Throws std::system_error when no thread can be had: the connection is
    // closed and its ticket given back.
    void Start(asio::ip::tcp::socket accepted, service::ConnectionTicket ticket);
    // Ends every connection (a store call under way is let finish) and joins the threads.
    void StopAll();

private:
    struct Connection;
    void JoinFinished();  // with mutex_ held

    service::ServiceHost& host_;
    Serve serve_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace orvex::pop3
