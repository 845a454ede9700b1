/*
 * Wraps one TCP socket, upgraded in place to TLS when asked, together with a read buffer and an
 * idle watchdog. The socket, TLS stream, timer and deadline live in a Shared block held by
 * shared_ptr, which the watchdog's handlers also hold. Reads add 4096-octet chunks to buffer_ and
 * hand out whole lines, bounded pieces or raw bytes; consumed_ counts the octets already handed
 * out. Each read, write and handshake moves the deadline, and Finish ends TLS within a time bound
 * before closing.
 */
#include "service/line_connection.h"

#include "service/log.h"

namespace orvex::service {

namespace {
constexpr std::size_t kReadChunk = 4096;
}

struct LineConnection::Shared {
    Shared(asio::ip::tcp::socket s, std::chrono::steady_clock::duration idle)
        : plain(std::move(s)), watchdog(plain.get_executor()), idle(idle) {}

    // The TCP socket: the plain one, or the one under TLS once it started.
    asio::ip::tcp::socket& Socket() { return tls ? tls->next_layer() : plain; }

    // Errors are ignored because the socket may already be reset or closed, and both the watchdog
    // and a failed handshake call this.
    void Shut() {
        std::error_code ignored;
        Socket().shutdown(asio::socket_base::shutdown_both, ignored);
        Socket().close(ignored);
    }

    // The watchdog sleeps until the deadline; reads and writes only move the deadline.
    static void Watch(const std::shared_ptr<Shared>& self) {
        self->watchdog.expires_at(self->deadline);
        self->watchdog.async_wait([self](const std::error_code& ec) {
            // An error means Close cancelled the wait; a closed socket needs no more watching.
            if (ec || !self->Socket().is_open()) return;
            if (std::chrono::steady_clock::now() >= self->deadline) {
                // Lets the owner tell an idle timeout apart from the peer closing.
                self->timedOut = true;
                self->Shut();
                return;
            }
            Watch(self);
        });
    }

    asio::ip::tcp::socket plain;
    std::optional<asio::ssl::stream<asio::ip::tcp::socket>> tls;  // holds the socket once TLS started
    asio::steady_timer watchdog;
    std::chrono::steady_clock::duration idle;
    std::chrono::steady_clock::time_point deadline;
    bool timedOut = false;
};

std::string AddressText(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

bool IsLoopbackAddress(std::string_view text) {
    std::error_code ec;
    // Text that does not parse, such as the "unknown" the constructor can set, counts as not
    // loopback.
    auto address = asio::ip::make_address(std::string(text), ec);
    return !ec && address.is_loopback();
}

LineConnection::LineConnection(asio::ip::tcp::socket socket, std::chrono::steady_clock::duration idleTimeout)
    : shared_(std::make_shared<Shared>(std::move(socket), idleTimeout)) {
    std::error_code ec;
    auto endpoint = shared_->plain.remote_endpoint(ec);
    peer_ = ec ? std::string("unknown") : AddressText(endpoint.address());
    // The deadline must be set before the first Watch, because Watch arms the timer at it.
    Touch();
    Shared::Watch(shared_);
}

LineConnection::~LineConnection() { Close(); }

void LineConnection::Close() {
    std::error_code ignored;
    // Cancelling makes the pending wait end with an error, so its handler returns without
    // re-arming.
    shared_->watchdog.cancel();
    shared_->Socket().close(ignored);
}

bool LineConnection::Secure() const { return shared_->tls.has_value(); }

bool LineConnection::TimedOut() const { return shared_->timedOut; }

void LineConnection::Touch() { shared_->deadline = std::chrono::steady_clock::now() + shared_->idle; }

asio::awaitable<bool> LineConnection::Fill() {
    // Handed-out octets are erased here rather than when handed out, so views from ReadPiece and
    // ReadSome stay valid until the buffer is next filled.
    if (consumed_ > 0) {
        buffer_.erase(0, consumed_);
        consumed_ = 0;
    }
    if (!shared_->Socket().is_open()) co_return false;
    std::size_t kept = buffer_.size();
    // Room is made for a full chunk, then the buffer shrinks back to what actually arrived; the
    // kept octets are an unfinished line.
    buffer_.resize(kept + kReadChunk);
    Touch();
    std::error_code ec;
    auto into = asio::buffer(buffer_.data() + kept, kReadChunk);
    auto done = asio::redirect_error(asio::use_awaitable, ec);
    std::size_t n = shared_->tls ? co_await shared_->tls->async_read_some(into, done)
                                 : co_await shared_->plain.async_read_some(into, done);
    buffer_.resize(kept + n);
    // End of stream (0 octets) or an error gives false, and the read methods then return nullopt.
    co_return !ec && n > 0;
}

asio::awaitable<std::optional<LineConnection::Line>> LineConnection::ReadLine() {
    for (;;) {
        std::string_view pending = Pending();
        std::size_t end = pending.find('\n');
        if (end != std::string_view::npos) {
            std::string_view text = pending.substr(0, end);
            // A bare LF also ends a line; the CR is dropped only when present.
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            Line line;
            // A line that overflowed earlier stays tooLong with empty text, even when its last
            // part is short.
            line.tooLong = discarding_ || text.size() > kMaxLine;
            if (!line.tooLong) line.text = std::string(text);
            consumed_ += end + 1;
            discarding_ = false;
            co_return line;
        }
        // No line end yet: once more than a full line (and its CR) waits, the line is too
        // long; drop what came so far and keep reading to its end.
        if (discarding_ || pending.size() > kMaxLine + 1) {
            discarding_ = true;
            // Everything buffered is dropped, so while a long line is being discarded the buffer
            // stays under kMaxLine + 1 + kReadChunk octets.
            consumed_ = buffer_.size();
        }
        if (!co_await Fill()) co_return std::nullopt;
    }
}

asio::awaitable<std::optional<LineConnection::Piece>> LineConnection::ReadPiece() {
    for (;;) {
        std::string_view pending = Pending();
        // Only the first kMaxLine + 2 octets are searched: room for a full line plus its CR LF.
        std::size_t end = pending.substr(0, kMaxLine + 2).find('\n');
        if (end != std::string_view::npos && end <= kMaxLine + 1) {
            std::string_view text = pending.substr(0, end);
            bool crlf = !text.empty() && text.back() == '\r';
            if (crlf) text.remove_suffix(1);
            // A line of kMaxLine + 1 octets ended by a bare LF fails this test and is cut below as
            // a long line.
            if (text.size() <= kMaxLine) {
                Piece piece{text, true, !crlf};
                consumed_ += end + 1;
                co_return piece;
            }
        }
        if (pending.size() > kMaxLine) {
            // A long line: hand over its first kMaxLine octets, but never split a CR LF.
            std::size_t size = kMaxLine;
            // When the cut would end on a CR, that CR is left for the next piece, so a CR LF is
            // never split across pieces.
            if (pending[size - 1] == '\r') --size;
            Piece piece{pending.substr(0, size), false};
            consumed_ += size;
            co_return piece;
        }
        if (!co_await Fill()) co_return std::nullopt;
    }
}

asio::awaitable<std::optional<std::string_view>> LineConnection::ReadSome(std::size_t most) {
    while (Pending().empty())
        if (!co_await Fill()) co_return std::nullopt;
    // Returns at most `most` octets, maybe fewer; it reads from the socket only when nothing is
    // buffered.
    std::string_view some = Pending().substr(0, most);
    consumed_ += some.size();
    co_return some;
}

asio::awaitable<bool> LineConnection::Write(std::string_view text) {
    // Writing fails once the socket is closed, for example by the watchdog.
    if (!shared_->Socket().is_open()) co_return false;
    Touch();
    std::error_code ec;
    auto from = asio::buffer(text.data(), text.size());
    auto done = asio::redirect_error(asio::use_awaitable, ec);
    if (shared_->tls)
        co_await asio::async_write(*shared_->tls, from, done);
    else
        co_await asio::async_write(shared_->plain, from, done);
    co_return !ec;
}

asio::awaitable<bool> LineConnection::StartTls(asio::ssl::context& context) {
    // Plain text that came behind the command is no part of the TLS dialogue.
    buffer_.clear();
    consumed_ = 0;
    discarding_ = false;
    // The buffer is cleared even when TLS is refused here.
    if (shared_->tls || !shared_->plain.is_open()) co_return false;
    // The plain socket moves into the stream; from here on Socket() reaches it through next_layer.
    shared_->tls.emplace(std::move(shared_->plain), context);
    Touch();
    std::error_code ec;
    co_await shared_->tls->async_handshake(asio::ssl::stream_base::server,
                                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        // The administrator learns why a client could not start TLS (an old protocol
        // version, no shared cipher).
        LogInfo("TLS handshake with " + peer_ + " failed: " + ec.message());
        shared_->Shut();
        co_return false;
    }
    co_return true;
}

asio::awaitable<void> LineConnection::Finish() {
    if (shared_->tls && shared_->Socket().is_open()) {
        // A peer that never answers the close alert is not waited for long.
        asio::steady_timer limit(shared_->Socket().get_executor(), std::chrono::seconds(2));
        // The handler holds its own reference to Shared; when it fires it shuts the socket, which
        // makes the pending async_shutdown finish. When it is cancelled, ec is set and nothing is
        // shut.
        limit.async_wait([shared = shared_](const std::error_code& ec) {
            if (!ec) shared->Shut();
        });
        std::error_code ignored;
        co_await shared_->tls->async_shutdown(asio::redirect_error(asio::use_awaitable, ignored));
        limit.cancel();
    }
    // Close also cancels the watchdog, which ends its hold on Shared.
    Close();
}

}  // namespace orvex::service
