/*
 * Binds one port on the IPv4 and IPv6 wildcard addresses and runs one accept coroutine per
 * acceptor on the listener's strand. Each accepted socket gets a strand of its own and goes to
 * Take, which asks the connection limit for a ticket and then hands both to the session callback.
 * Open with Start, MoveTo and Follow replace the acceptor set. Close closes the acceptors on the
 * strand and blocks until that has run, and a closed acceptor ends its loop. The refusal-log and
 * drop counters are touched only from Take, on the strand.
 */
#include "service/listener.h"

#include <future>
#include <string>

#include "service/log.h"
#include "service/service_host.h"

namespace orvex::service {

namespace {
// Every failure names what was asked for: "bind 0.0.0.0:25: Permission denied".
std::shared_ptr<asio::ip::tcp::acceptor> Bind(asio::strand<asio::io_context::executor_type>& strand,
                                              const asio::ip::tcp::endpoint& endpoint) {
    auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(strand);
    bool v6 = endpoint.address().is_v6();
    // An IPv6 address is bracketed so the port after the colon stays readable, as in "[::]:25".
    std::string where = (v6 ? "[" + endpoint.address().to_string() + "]" : endpoint.address().to_string()) + ":" +
                        std::to_string(endpoint.port());
    // step records which call was running, so the rethrown error names it, as in "listen [::]:110:
    // ...".
    const char* step = "open";
    try {
        acceptor->open(endpoint.protocol());
        acceptor->set_option(asio::socket_base::reuse_address(true));
        // Without v6_only the IPv6 socket would also take IPv4 peers as mapped addresses and clash
        // with the IPv4 socket on the same port.
        if (v6) acceptor->set_option(asio::ip::v6_only(true));
        step = "bind";
        acceptor->bind(endpoint);
        step = "listen";
        acceptor->listen(asio::socket_base::max_listen_connections);
    } catch (const std::system_error& e) {
        // The original error code is kept, so NoIpv6 can still test it after the rethrow.
        throw std::system_error(e.code(), std::string(step) + " " + where);
    }
    return acceptor;
}

// The errors that mean the host has no IPv6; any other error on the IPv6 socket still fails
// BindAll.
bool NoIpv6(const std::system_error& e) {
    return e.code() == asio::error::address_family_not_supported || e.code() == std::errc::address_not_available;
}
}  // namespace

Listener::Listener(ServiceHost& host) : host_(host), strand_(asio::make_strand(host.Io())) {}

Listener::~Listener() {
    // Without running I/O threads nothing else touches the acceptors any more.
    for (auto& a : acceptors_) {
        std::error_code ignored;
        a->close(ignored);
    }
}

std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> Listener::BindAll(std::uint16_t port) {
    std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> opened;
    // IPv4 is bound first: when it fails, the exception leaves nothing bound.
    opened.push_back(Bind(strand_, {asio::ip::address_v4::any(), port}));
    // With port 0 the system picks one, say 40123, for IPv4; IPv6 then asks for 40123 too, so both
    // serve one port.
    port = opened.front()->local_endpoint().port();  // the one taken when port was 0
    try {
        opened.push_back(Bind(strand_, {asio::ip::address_v6::any(), port}));
    } catch (const std::system_error& e) {
        if (!NoIpv6(e)) throw;
    }
    return opened;
}

void Listener::Open(std::uint16_t port) {
    Close();
    acceptors_ = BindAll(port);
    // requested_ keeps 0 while port_ keeps the port taken, so a later MoveTo(0) on such a listener
    // changes nothing.
    requested_ = port;
    port_ = acceptors_.front()->local_endpoint().port();
}

void Listener::MoveTo(std::uint16_t port) {
    if (port == requested_ && IsOpen()) return;
    auto opened = BindAll(port);  // throws with the old port still served
    Close();
    acceptors_ = std::move(opened);
    requested_ = port;
    port_ = acceptors_.front()->local_endpoint().port();
    // The new acceptors get their own loops, which use the callback, limit and refusal of the
    // earlier Start; the old loops end because their acceptors are closed.
    for (auto& a : acceptors_) host_.Spawn(strand_, AcceptLoop(a));
}

void Listener::Start(Accepted onAccept, ConnectionLimit& limit, std::string refusal) {
    onAccept_ = std::move(onAccept);
    limit_ = &limit;
    refusal_ = std::move(refusal);
    for (auto& a : acceptors_) host_.Spawn(strand_, AcceptLoop(a));
}

void Listener::Follow(std::uint16_t port, Accepted onAccept, ConnectionLimit& limit, std::string refusal) {
    // The callback, limit and refusal are used only when a closed listener opens; an open one
    // keeps those of its Start.
    if (port == 0) {
        Close();
    } else if (IsOpen()) {
        MoveTo(port);
    } else {
        Open(port);
        Start(std::move(onAccept), limit, std::move(refusal));
    }
}

void Listener::Close() {
    if (acceptors_.empty()) return;
    // The accept loops run on the strand: close there, and wait until it is done.
    asio::post(strand_, asio::use_future([this] {
                   for (auto& a : acceptors_) {
                       std::error_code ignored;
                       a->close(ignored);
                   }
               }))
        .get();
    acceptors_.clear();
}

// Taking the shared_ptr by value keeps the acceptor alive for the whole loop, even after Close
// clears acceptors_.
asio::awaitable<void> Listener::AcceptLoop(std::shared_ptr<asio::ip::tcp::acceptor> acceptorRef) {
    asio::ip::tcp::acceptor& acceptor = *acceptorRef;
    for (;;) {
        std::error_code ec;
        // A fresh strand per socket lets sessions run apart from one another and from the accept
        // loop.
        auto socket = co_await acceptor.async_accept(asio::make_strand(host_.Io()),
                                                     asio::redirect_error(asio::use_awaitable, ec));
        // Close makes a pending accept finish with operation_aborted; the is_open test also ends a
        // loop whose accept completed just before the close.
        if (!acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
        if (ec) {
            // Out of descriptors or memory: say so, give the system a moment, go on.
            LogWarning("accept failed: " + ec.message());
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::use_awaitable);
            continue;
        }
        Take(asio::ip::tcp::socket(std::move(socket)));
    }
}

namespace {
// The refusal, then the connection's end; the line fits the socket's empty send buffer.
asio::awaitable<void> Refuse(asio::ip::tcp::socket socket, std::string line) {
    std::error_code ec;
    co_await asio::async_write(socket, asio::buffer(line), asio::redirect_error(asio::use_awaitable, ec));
    // The line is sent, then a FIN, so the client reads the refusal and then the end; errors are
    // ignored and the socket is closed either way.
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    socket.close(ec);
}
}  // namespace

void Listener::Take(asio::ip::tcp::socket socket) {
    try {
        std::error_code ec;
        auto peer = socket.remote_endpoint(ec);
        // The socket is dropped here and closed by its destructor.
        if (ec) return;  // the client is gone already
        ConnectionLimit::Refusal why = ConnectionLimit::Refusal::kNone;
        auto ticket = limit_->Admit(peer.address(), &why);
        if (!ticket) {
            LogRefusal(peer.address(), why);
            auto executor = socket.get_executor();
            // The refusal is written on the socket's own strand, so a slow client never holds up
            // the accept loop.
            host_.Spawn(executor, Refuse(std::move(socket), refusal_));
            return;
        }
        onAccept_(std::move(socket), std::move(*ticket));
        // The count is reset only after a hand-over succeeds, so the next run of drops is logged
        // again.
        if (dropped_ != 0) {
            LogInfo("serving connections again after " + std::to_string(dropped_) + " dropped");
            dropped_ = 0;
        }
    } catch (const std::exception& e) {
        // Only the first drop of a run is logged; the rest are counted and reported when a
        // connection is served again.
        if (dropped_++ == 0)
            LogError(std::string("a connection was dropped, the others are served: ") + e.what());
    }
}

void Listener::LogRefusal(const asio::ip::address& client, ConnectionLimit::Refusal why) {
    auto now = std::chrono::steady_clock::now();
    // A default time_point means nothing has been logged yet, so the first refusal always logs;
    // later ones within a minute of the last logged line are only counted.
    if (lastRefusalLog_ != std::chrono::steady_clock::time_point{} && now - lastRefusalLog_ < std::chrono::minutes(1)) {
        ++refusalsUnlogged_;
        return;
    }
    ConnectionCaps caps = limit_->Caps();
    std::string text = why == ConnectionLimit::Refusal::kTotal
                           ? "connection refused: the service serves its most connections (" +
                                 std::to_string(caps.total) + ")"
                           : "connection refused: " + ClientKey(client) + " holds its most connections (" +
                                 std::to_string(caps.perClient) + ")";
    // For example, 37 refusals counted since the previous logged line add "; 37 more refused in
    // the last minute".
    if (refusalsUnlogged_ != 0) text += "; " + std::to_string(refusalsUnlogged_) + " more refused in the last minute";
    LogWarning(text);
    lastRefusalLog_ = now;
    refusalsUnlogged_ = 0;
}

}  // namespace orvex::service
