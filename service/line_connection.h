// LineConnection: one accepted TCP connection read as lines, for the services'
// text protocols.
//
// - Lines end with LF; a CR right before it is dropped. A command line may carry at
//   most kMaxLine (4096) octets before its line end: a longer one is read to its end
//   and discarded, and ReadLine reports it as too long.
// - ReadSome reads a counted number of octets (IMAP's literals), whatever they hold.
// - ReadPiece reads message data, where lines of any length are kept: it returns a
//   line in pieces of at most kMaxLine octets, so nothing is held past what the caller
//   keeps. A piece points into the connection's buffer and is valid until the next read.
//   It tells a CR LF line end from a lone LF, since only CR LF "." CR LF ends the data.
// - Idle timeout: when a read or a write makes no progress for the idle time (5
//   minutes unless told otherwise), the connection is closed and the pending read or
//   write reports failure.
// - TLS: StartTls turns the connection into a TLS server connection (STARTTLS, STLS or
//   a port of implicit TLS). Whatever the peer sent in the clear and has not been read
//   yet is discarded first: a command pipelined behind STARTTLS must never be taken as
//   if it had come over TLS.
// - Use from one coroutine running on the socket's executor (a strand: see Listener).
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::service {

class LineConnection {
public:
    static constexpr std::size_t kMaxLine = 4096;
    static constexpr std::chrono::seconds kIdleTimeout{300};

    explicit LineConnection(asio::ip::tcp::socket socket,
                            std::chrono::steady_clock::duration idleTimeout = kIdleTimeout);
    ~LineConnection();
    LineConnection(const LineConnection&) = delete;
    LineConnection& operator=(const LineConnection&) = delete;

    struct Line {
        std::string text;      // without the line end; empty when tooLong
        bool tooLong = false;  // the line was longer than kMaxLine and has been discarded
    };
    // The next line; nullopt when the peer closed, the idle time ran out or reading failed.
    asio::awaitable<std::optional<Line>> ReadLine();

    struct Piece {
        std::string_view text;  // at most kMaxLine octets, no line end; valid until the next read
        bool lineEnd = false;   // the line ends after this piece
        bool bareLf = false;    // that line end was a lone LF, not CR LF
    };
    asio::awaitable<std::optional<Piece>> ReadPiece();

    // Octets as they come, at least one and at most `most` (IMAP's literals, which are
    // counted, not lines); nullopt when the peer closed or the idle time ran out. The
    // text points into the connection's buffer and is valid until the next read.
    asio::awaitable<std::optional<std::string_view>> ReadSome(std::size_t most);

    // Writes text as it is; false when the connection failed or timed out.
    asio::awaitable<bool> Write(std::string_view text);

    // Drops the unread plain text and runs the server side of a TLS handshake; false
    // (and the connection closed) when it fails.
    asio::awaitable<bool> StartTls(asio::ssl::context& context);
    bool Secure() const;
    // Ends a TLS connection with its close alert, waiting a little for the peer's; a
    // plain connection is just closed.
    asio::awaitable<void> Finish();

    // The peer's address as text; an IPv4 peer is named by its IPv4 address.
    const std::string& PeerAddress() const { return peer_; }
    bool TimedOut() const;
    void Close();

private:
    struct Shared;
    asio::awaitable<bool> Fill();
    void Touch();
    std::string_view Pending() const { return std::string_view(buffer_).substr(consumed_); }

    std::shared_ptr<Shared> shared_;  // socket and idle watchdog; the watchdog holds it too
    std::string buffer_;
    std::size_t consumed_ = 0;
    bool discarding_ = false;
    std::string peer_;
};

// The text form of an address: IPv4-mapped IPv6 addresses are written as IPv4.
std::string AddressText(const asio::ip::address& address);
// Whether an address in that text form is a loopback address (127.0.0.0/8, ::1).
bool IsLoopbackAddress(std::string_view text);

}  // namespace orvex::service
