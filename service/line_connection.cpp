#include "service/line_connection.h"

namespace orvex::service {

namespace {
constexpr std::size_t kReadChunk = 4096;
}

struct LineConnection::Shared {
    Shared(asio::ip::tcp::socket s, std::chrono::steady_clock::duration idle)
        : socket(std::move(s)), watchdog(socket.get_executor()), idle(idle) {}

    // The watchdog sleeps until the deadline; reads and writes only move the deadline.
    static void Watch(const std::shared_ptr<Shared>& self) {
        self->watchdog.expires_at(self->deadline);
        self->watchdog.async_wait([self](const std::error_code& ec) {
            if (ec || !self->socket.is_open()) return;
            if (std::chrono::steady_clock::now() >= self->deadline) {
                self->timedOut = true;
                std::error_code ignored;
                self->socket.shutdown(asio::socket_base::shutdown_both, ignored);
                self->socket.close(ignored);
                return;
            }
            Watch(self);
        });
    }

    asio::ip::tcp::socket socket;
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

LineConnection::LineConnection(asio::ip::tcp::socket socket, std::chrono::steady_clock::duration idleTimeout)
    : shared_(std::make_shared<Shared>(std::move(socket), idleTimeout)) {
    std::error_code ec;
    auto endpoint = shared_->socket.remote_endpoint(ec);
    peer_ = ec ? std::string("unknown") : AddressText(endpoint.address());
    Touch();
    Shared::Watch(shared_);
}

LineConnection::~LineConnection() { Close(); }

void LineConnection::Close() {
    std::error_code ignored;
    shared_->watchdog.cancel();
    shared_->socket.close(ignored);
}

bool LineConnection::TimedOut() const { return shared_->timedOut; }

void LineConnection::Touch() { shared_->deadline = std::chrono::steady_clock::now() + shared_->idle; }

asio::awaitable<bool> LineConnection::Fill() {
    if (consumed_ > 0) {
        buffer_.erase(0, consumed_);
        consumed_ = 0;
    }
    if (!shared_->socket.is_open()) co_return false;
    std::size_t kept = buffer_.size();
    buffer_.resize(kept + kReadChunk);
    Touch();
    std::error_code ec;
    std::size_t n = co_await shared_->socket.async_read_some(asio::buffer(buffer_.data() + kept, kReadChunk),
                                                             asio::redirect_error(asio::use_awaitable, ec));
    buffer_.resize(kept + n);
    co_return !ec && n > 0;
}

asio::awaitable<std::optional<LineConnection::Line>> LineConnection::ReadLine() {
    for (;;) {
        std::string_view pending = Pending();
        std::size_t end = pending.find('\n');
        if (end != std::string_view::npos) {
            std::string_view text = pending.substr(0, end);
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            Line line;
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
            consumed_ = buffer_.size();
        }
        if (!co_await Fill()) co_return std::nullopt;
    }
}

asio::awaitable<std::optional<LineConnection::Piece>> LineConnection::ReadPiece() {
    for (;;) {
        std::string_view pending = Pending();
        std::size_t end = pending.substr(0, kMaxLine + 2).find('\n');
        if (end != std::string_view::npos && end <= kMaxLine + 1) {
            std::string_view text = pending.substr(0, end);
            bool crlf = !text.empty() && text.back() == '\r';
            if (crlf) text.remove_suffix(1);
            if (text.size() <= kMaxLine) {
                Piece piece{text, true, !crlf};
                consumed_ += end + 1;
                co_return piece;
            }
        }
        if (pending.size() > kMaxLine) {
            // A long line: hand over its first kMaxLine octets, but never split a CR LF.
            std::size_t size = kMaxLine;
            if (pending[size - 1] == '\r') --size;
            Piece piece{pending.substr(0, size), false};
            consumed_ += size;
            co_return piece;
        }
        if (!co_await Fill()) co_return std::nullopt;
    }
}

asio::awaitable<bool> LineConnection::Write(std::string_view text) {
    if (!shared_->socket.is_open()) co_return false;
    Touch();
    std::error_code ec;
    co_await asio::async_write(shared_->socket, asio::buffer(text.data(), text.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

}  // namespace orvex::service
