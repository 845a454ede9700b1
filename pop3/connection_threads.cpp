/*
 * Gives each accepted connection an io_context and a thread of its own: Start moves the socket
 * onto the new context, spawns the served coroutine there holding the ticket, and runs the context
 * on a new thread until the coroutine ends. Finished threads are joined at the next Start, under
 * mutex_, while StopAll stops every context and joins every thread.
 */
#include "pop3/connection_threads.h"

#include <atomic>
#include <thread>

#include "service/service_host.h"

namespace orvex::pop3 {

struct ConnectionThreads::Connection {
    asio::io_context io{1};
    std::thread thread;
    // Set by the connection's own thread once run returns and read by JoinFinished on another
    // thread, hence atomic.
    std::atomic<bool> finished{false};
};

ConnectionThreads::ConnectionThreads(service::ServiceHost& host, Serve serve)
    : host_(host), serve_(std::move(serve)) {}

ConnectionThreads::~ConnectionThreads() { StopAll(); }

void ConnectionThreads::Start(asio::ip::tcp::socket accepted, service::ConnectionTicket ticket) {
    auto connection = std::make_unique<Connection>();
    std::error_code ec;
    auto protocol = accepted.local_endpoint(ec).protocol();
    if (ec) return;  // the peer is already gone
    // release hands over the native handle, so the socket is served by this connection's
    // io_context, not the acceptor's.
    asio::ip::tcp::socket own(connection->io, protocol, accepted.release());
    host_.Spawn(connection->io.get_executor(), service::Holding(std::move(ticket), serve_(std::move(own))));
    Connection& c = *connection;
    // Capturing c by reference holds: the Connection is on the heap and only its unique_ptr moves
    // into the list.
    c.thread = std::thread([&c] {
        c.io.run();
        c.finished = true;
    });
    std::lock_guard lock(mutex_);
    JoinFinished();
    connections_.push_back(std::move(connection));
}

void ConnectionThreads::StopAll() {
    std::lock_guard lock(mutex_);
    for (auto& c : connections_) c->io.stop();
    for (auto& c : connections_) c->thread.join();
    connections_.clear();
}

void ConnectionThreads::JoinFinished() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace orvex::pop3
