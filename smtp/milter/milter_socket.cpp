/*
 * Opens a non-blocking stream socket to a filter and moves whole packets over it, waiting in poll
 * until the socket is ready or a deadline passes. The constructor parses the address and connects
 * within the connect time-out. Send writes a frame within the command time-out. Receive reads the
 * 4-octet length and then the code and data, using the end-of-body time-out when asked. Any
 * failure, time-out or closed peer is thrown as MilterDown.
 */
#include "smtp/milter/milter_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "store/text_util.h"

namespace orvex::smtp::milter {

namespace {
using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A passed deadline gives 0, so poll checks without waiting; the cap of 2^30 ms keeps the
    // count inside poll's int.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until fd is ready for events; false when the deadline passed.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        // An interrupted poll is retried with whatever time is then left; any other error counts
        // as not ready.
        if (errno != EINTR) return false;
    }
}

// Starts a non-blocking connect and waits for it.
bool ConnectWithin(int fd, const sockaddr* address, socklen_t length, Clock::time_point deadline) {
    if (::connect(fd, address, length) == 0) return true;
    // EINPROGRESS means the non-blocking connect goes on; the socket turning writable marks its
    // end, and SO_ERROR tells whether it succeeded.
    if (errno != EINPROGRESS) return false;
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}
}  // namespace

MilterSocket::MilterSocket(std::string_view address, const MilterTimeouts& timeouts)
    : timeouts_(timeouts), address_(address) {
    auto deadline = Clock::now() + timeouts.connect;
    if (StartsWithNoCase(address, "unix:") || StartsWithNoCase(address, "local:")) {
        // The path is everything after the first colon, so unix:/run/f.sock gives /run/f.sock.
        std::string path(address.substr(address.find(':') + 1));
        sockaddr_un un{};
        // The size limit keeps at least one zero byte of the value-initialised sun_path as the
        // path's terminator.
        if (path.empty() || path.size() >= sizeof un.sun_path) throw MilterDown("bad socket path " + address_);
        un.sun_family = AF_UNIX;
        std::memcpy(un.sun_path, path.data(), path.size());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0 || !ConnectWithin(fd_, reinterpret_cast<sockaddr*>(&un), sizeof un, deadline)) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
            throw MilterDown("cannot connect to " + address_);
        }
        return;
    }
    if (!StartsWithNoCase(address, "inet:") && !StartsWithNoCase(address, "inet6:"))
        throw MilterDown("unknown address form " + address_ + " (inet:HOST:PORT or unix:PATH)");
    // The port is split off at the last colon so an IPv6 host keeps its colons: inet6:[::1]:8890
    // gives host [::1] and port 8890, and the brackets are then stripped.
    std::string_view rest = address.substr(address.find(':') + 1);
    auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) throw MilterDown("no port in " + address_);
    std::string host(rest.substr(0, colon)), port(rest.substr(colon + 1));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        throw MilterDown("cannot resolve " + address_);
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    // Each resolved address is tried in turn under the one deadline, so later addresses get only
    // the time left.
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd_ = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0) continue;
        if (ConnectWithin(fd_, a->ai_addr, a->ai_addrlen, deadline)) {
            // Each step is a few small packets and then a wait for the reply: without
            // this, the second packet waits for the peer's delayed acknowledgement.
            int on = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return;
        }
        ::close(fd_);
        fd_ = -1;
    }
    throw MilterDown("cannot connect to " + address_);
}

MilterSocket::~MilterSocket() {
    if (fd_ >= 0) ::close(fd_);
}

void MilterSocket::Send(std::string_view frame) {
    auto deadline = Clock::now() + timeouts_.command;
    while (!frame.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
        ssize_t n = ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
        if (n > 0) {
            frame.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full send buffer waits for writability; the deadline is set once per frame, not once
        // per chunk.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd_, POLLOUT, deadline)) continue;
        throw MilterDown("cannot write to " + address_);
    }
}

void MilterSocket::ReadExactly(char* out, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        ssize_t n = ::recv(fd_, out, size, 0);
        if (n > 0) {
            out += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        // recv returning 0 means the peer closed before all the requested octets came.
        if (n == 0) throw MilterDown(address_ + " closed the connection");
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitFor(fd_, POLLIN, deadline)) continue;
            throw MilterDown(address_ + " did not answer in time");
        }
        throw MilterDown("cannot read from " + address_);
    }
}

Packet MilterSocket::Receive(Wait wait) {
    // One deadline covers both the length and the rest of the packet.
    auto deadline = Clock::now() + (wait == Wait::kEndOfBody ? timeouts_.endOfBody : timeouts_.command);
    char head[4];
    ReadExactly(head, sizeof head, deadline);
    std::uint32_t length = ReadUint32(std::string_view(head, sizeof head));
    // A length of 0 would leave no code octet; the bound stops a peer from forcing a huge
    // allocation.
    if (length == 0 || length > kMaxPacket) throw MilterDown(address_ + " sent a packet of length " + std::to_string(length));
    std::string body(length, '\0');
    ReadExactly(body.data(), length, deadline);
    // The first octet is the code, and the remaining length-1 octets are the data.
    return {body[0], body.substr(1)};
}

}  // namespace orvex::smtp::milter
