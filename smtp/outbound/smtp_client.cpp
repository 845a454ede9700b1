/*
 * Sends one message to one recipient over SMTP. SendMail resolves the host, then a Dialogue
 * connects to the first address that accepts and greets with EHLO or HELO. It upgrades to TLS when
 * the options ask for it, logs in if asked, and sends the envelope and the dot-stuffed text. Each
 * network step arms a deadline that a watchdog coroutine enforces by closing the socket, and a
 * stop request closes it too. Failures surface as DeliveryError with a FailureKind.
 */
#include "smtp/outbound/smtp_client.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl.hpp>
#include <exception>
#include <optional>

#include "smtp/outbound/dns_client.h"
#include "smtp/outbound/smtp_reply_reader.h"
#include "store/base64.h"
#include "store/text_util.h"

namespace orvex {

namespace {

using asio::awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// With as_tuple an operation's error comes back as a value, not an exception, so each step maps it
// to its own DeliveryError.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// The longest reply line kept.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// Codes not listed, such as the host_not_found that Connect reports when no address parses, map to
// Other.
FailureKind KindOf(const std::error_code& ec) {
    if (ec == asio::error::connection_refused) return FailureKind::Refused;
    if (ec == asio::error::connection_reset || ec == asio::error::broken_pipe) return FailureKind::Reset;
    if (ec == asio::error::connection_aborted) return FailureKind::Aborted;
    if (ec == asio::error::timed_out) return FailureKind::TimedOut;
    return FailureKind::Other;
}

using Reply = SmtpReply;
using Extensions = SmtpExtensions;

bool IsAddressLiteral(const std::string& host) {
    std::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// One dialogue on its own io_context. A watchdog closes the socket when the current
// operation's deadline passes; a stop request closes it at once.
class Dialogue {
public:
    Dialogue(const std::string& host, const SmtpClientOptions& options) : host_(host), options_(options) {}

    // Both coroutines share one io_context run on this thread. run returns once Converse has
    // finished, when its handler cancels the timer and the woken watchdog sees finished_.
    void Run(const std::vector<std::string>& addresses, const SmtpLogin& login, const std::string& sender,
             const std::string& recipient, const std::vector<std::string>& lines, std::stop_token stop) {
        std::exception_ptr failure;
        asio::co_spawn(ctx_, Converse(addresses, login, sender, recipient, lines),
                       [&](std::exception_ptr e) {
                           failure = e;
                           finished_ = true;
                           timer_.cancel();
                       });
        asio::co_spawn(ctx_, Watchdog(), asio::detached);
        // The callback may run on the stopping thread, or at once if stop was already requested,
        // so it only posts the close to the context's thread.
        std::stop_callback onStop(stop, [this] {
            asio::post(ctx_, [this] {
                cancelled_ = true;
                std::error_code ignored;
                Socket().close(ignored);
                timer_.cancel();
            });
        });
        ctx_.run();
        // Cancellation is checked first: the close made by a stop can make Converse fail with an
        // I/O error that would otherwise hide it.
        if (cancelled_) throw DeliveryError(FailureKind::Cancelled, "delivery stopped");
        if (failure) std::rethrow_exception(failure);
    }

private:
    awaitable<void> Converse(std::vector<std::string> addresses, SmtpLogin login, std::string sender,
                             std::string recipient, const std::vector<std::string>& lines) {
        co_await Connect(addresses);
        Reply greeting = co_await ReadReply();
        Expect(greeting, 220);
        const std::string name = HeloName(sender);
        Extensions offered = co_await Greet(name);
        // Required always enters; Opportunistic enters only when EHLO offered STARTTLS, so the
        // throw below can fire only for Required.
        if (options_.tls == TlsUse::Required || (options_.tls == TlsUse::Opportunistic && offered.startTls)) {
            if (!offered.startTls) throw DeliveryError(FailureKind::Tls, host_ + ": the server does not offer STARTTLS");
            co_await Write("STARTTLS\r\n");
            Reply reply = co_await ReadReply();
            if (reply.code == 220) {
                co_await StartTls();
                // Everything learnt before TLS is forgotten (RFC 3207 4.2).
                co_await Write("EHLO " + name + "\r\n");
                Reply ehlo = co_await ReadReply();
                Expect(ehlo, 250);
                offered = ParseEhlo(ehlo.text);
            } else if (options_.tls == TlsUse::Required) {
                throw DeliveryError(FailureKind::Tls, host_ + ": STARTTLS refused: " + std::string(Trim(reply.text)));
            }
            // An opportunistic STARTTLS the server then refuses: the dialogue goes on in
            // the clear.
        }
        // Any reply to RSET and to Quit is accepted.
        co_await Command("RSET", 0);
        // Login uses the extensions of the latest EHLO, the one after TLS when TLS was set up.
        if (login.use) co_await Authenticate(login, offered);
        co_await Command("MAIL FROM:<" + sender + ">", 250);
        co_await Command("RCPT TO:<" + recipient + ">", 250);
        co_await Command("Data", 354);
        co_await Write(DataPayload(lines));
        co_await Command(".", 250);
        co_await Command("Quit", 0);
        std::error_code ignored;
        Socket().shutdown(tcp::socket::shutdown_both, ignored);
        Socket().close(ignored);
    }

    // EHLO, or HELO when the server refuses EHLO with a 5xx code (RFC 5321 4.1.4).
    awaitable<Extensions> Greet(const std::string& name) {
        co_await Write("EHLO " + name + "\r\n");
        Reply ehlo = co_await ReadReply();
        if (ehlo.code == 250) co_return ParseEhlo(ehlo.text);
        // For example, a 421 throws a Reply failure with code 421. A 502 falls through to HELO,
        // whose empty extensions make Authenticate use LOGIN.
        if (ehlo.code / 100 != 5) Expect(ehlo, 250);  // fails: only a 5xx refusal means "try HELO"
        co_await Command("Helo " + name, 250);
        co_return Extensions{};
    }

    // PLAIN (RFC 4616) when the server offers it; else LOGIN, which servers that
    // advertise nothing (after HELO) have always taken.
    awaitable<void> Authenticate(const SmtpLogin& login, const Extensions& offered) {
        const std::string password(Trim(login.password));
        // User "a" and password "b" give "\0a\0b", sent as "AUTH PLAIN AGEAYg==". The password is
        // trimmed; the user is not.
        if (offered.auth.contains("PLAIN")) {
            std::string credentials;
            credentials += '\0';
            credentials += login.user;
            credentials += '\0';
            credentials += password;
            co_await Command("AUTH PLAIN " + Base64Encode(credentials), 235);
            co_return;
        }
        co_await Command("AUTH LOGIN", 334);
        co_await Command(Base64Encode(login.user), 334);
        co_await Command(Base64Encode(password), 235);
    }

    // The TLS handshake on the connected socket. Required TLS verifies the server's
    // certificate chain and that it names the host; opportunistic TLS takes any.
    awaitable<void> StartTls() {
        // Bytes that came behind the 220 arrived in the clear: reading them as replies
        // over TLS would let anyone on the path answer for the server.
        if (buffer_.size() != 0)
            throw DeliveryError(FailureKind::Other,
                                host_ + ": the server sent more after its 220 to STARTTLS; the dialogue is ended");
        // Made only for a dialogue that uses TLS.
        tlsContext_.emplace(asio::ssl::context::tls_client);
        SSL_CTX* context = tlsContext_->native_handle();
        // Handshakes below TLS 1.2 are refused, whether or not the certificate is verified.
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        const bool verify = options_.tls == TlsUse::Required;
        if (verify) {
            std::error_code ec;
            // Without a caFile the default verify paths are loaded. A load error ends the dialogue
            // before any handshake.
            if (options_.caFile.empty())
                tlsContext_->set_default_verify_paths(ec);
            else
                tlsContext_->load_verify_file(options_.caFile, ec);
            if (ec)
                throw DeliveryError(FailureKind::Tls, host_ + ": cannot load the CA certificates" +
                                                          (options_.caFile.empty() ? "" : " " + options_.caFile) +
                                                          ": " + ec.message());
            tlsContext_->set_verify_mode(asio::ssl::verify_peer);
        } else {
            tlsContext_->set_verify_mode(asio::ssl::verify_none);
        }
        // The plain socket moves into the TLS stream. From here Socket() returns its next layer,
        // and reads and writes go through tls_.
        tls_.emplace(std::move(socket_), *tlsContext_);
        SSL* ssl = tls_->native_handle();
        const bool literal = IsAddressLiteral(host_);
        // SNI is sent only for host names; an address literal is not a valid server name there.
        if (!literal) SSL_set_tlsext_host_name(ssl, host_.c_str());
        if (verify) {
            X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
            // Partial wildcards such as "mx*.example.com" are refused. Names are matched with
            // set1_host, address literals with set1_ip_asc.
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str()) != 1
                        : X509_VERIFY_PARAM_set1_host(param, host_.c_str(), 0) != 1)
                throw DeliveryError(FailureKind::Tls, host_ + ": cannot check the certificate against this name");
        }
        // The handshake gets the reply timeout; an expiry closes the socket and is reported as
        // "timed out".
        Arm(options_.replyTimeout);
        auto [ec] = co_await tls_->async_handshake(asio::ssl::stream_base::client, kNoThrow);
        if (!ec) co_return;
        // A handshake that hangs is a failed one: not repeated like a lost connection.
        std::string reason = expired_ ? "timed out" : ec.message();
        // With verification on, OpenSSL's text for the chain's verify result is appended to the
        // reason.
        if (long result = SSL_get_verify_result(ssl); verify && result != X509_V_OK)
            reason += " (" + std::string(X509_verify_cert_error_string(result)) + ")";
        throw DeliveryError(FailureKind::Tls, host_ + ": TLS handshake failed: " + reason);
    }

    awaitable<void> Connect(const std::vector<std::string>& addresses) {
        std::error_code last = asio::error::host_not_found;
        for (const auto& text : addresses) {
            std::error_code ec;
            auto address = asio::ip::make_address(text, ec);
            if (ec) continue;
            std::error_code ignored;
            // Closing before each attempt gives it a fresh socket, whatever the previous attempt
            // left behind.
            socket_.close(ignored);
            Arm(options_.connectTimeout);
            auto [error] = co_await socket_.async_connect(tcp::endpoint(address, static_cast<unsigned short>(options_.port)),
                                                          kNoThrow);
            if (!error) {
                // Commands wait for their replies anyway; the DATA payload and its "." must
                // not wait for a delayed acknowledgement.
                socket_.set_option(tcp::no_delay(true), error);
                co_return;
            }
            // A connect the watchdog cut short fails with some other error, so expired_ turns it
            // into timed_out. Resetting expired_ lets the next address's failure be judged on its
            // own.
            last = expired_ ? asio::error::timed_out : error;
            expired_ = false;
        }
        throw DeliveryError(KindOf(last), host_ + ": " + last.message());
    }

    awaitable<Reply> ReadReply() {
        SmtpReplyReader reader;
        for (;;) {
            // Each line gets its own full reply timeout, so a slow multi-line reply is not cut
            // short by an earlier line's deadline.
            Arm(options_.replyTimeout);
            auto [ec, length] = tls_ ? co_await asio::async_read_until(*tls_, buffer_, "\r\n", kNoThrow)
                                     : co_await asio::async_read_until(socket_, buffer_, "\r\n", kNoThrow);
            if (ec) Fail(ec, "reading the server's reply");
            // length counts through the "\r\n", so length - 2 drops it; bytes read past it stay in
            // buffer_ for the next line.
            std::string line(asio::buffers_begin(buffer_.data()), asio::buffers_begin(buffer_.data()) + length - 2);
            buffer_.consume(length);
            switch (reader.Add(line)) {
                case SmtpReplyReader::Step::kMore:
                    break;
                case SmtpReplyReader::Step::kDone:
                    co_return reader.Take();
                case SmtpReplyReader::Step::kMalformed:
                    throw DeliveryError(FailureKind::Other, host_ + ": malformed reply \"" + line + "\"");
                case SmtpReplyReader::Step::kTooLong:
                    throw DeliveryError(FailureKind::Other, host_ + ": reply too long");
            }
        }
    }

    awaitable<void> Write(std::string bytes) {
        Arm(options_.replyTimeout);
        auto [ec, written] = tls_ ? co_await asio::async_write(*tls_, asio::buffer(bytes), kNoThrow)
                                  : co_await asio::async_write(socket_, asio::buffer(bytes), kNoThrow);
        (void)written;
        if (ec) Fail(ec, "sending to the server");
    }

    // Sends one command line and checks the reply's code (0 accepts every code).
    awaitable<void> Command(std::string line, int expected) {
        co_await Write(line + "\r\n");
        Reply reply = co_await ReadReply();
        if (expected != 0) Expect(reply, expected);
    }

    static void Expect(const Reply& reply, int code) {
        if (reply.code != code) throw DeliveryError(FailureKind::Reply, reply.text, reply.code);
    }

    [[noreturn]] void Fail(const std::error_code& ec, const char* doing) {
        // A watchdog close makes the pending operation fail with an unrelated error, so expired_
        // is checked first to report a timeout.
        if (expired_) throw DeliveryError(FailureKind::Other, host_ + ": timed out " + doing);
        if (ec == asio::error::eof) throw DeliveryError(FailureKind::Other, host_ + ": connection closed by the server");
        if (ec == asio::error::not_found) throw DeliveryError(FailureKind::Other, host_ + ": reply line too long");
        throw DeliveryError(KindOf(ec), host_ + ": " + ec.message());
    }

    void Arm(std::chrono::milliseconds timeout) {
        // Cancelling the timer wakes the watchdog, which then waits for the new deadline.
        deadline_ = Clock::now() + timeout;
        timer_.cancel();
    }

    awaitable<void> Watchdog() {
        while (!finished_ && !cancelled_) {
            timer_.expires_at(deadline_);
            co_await timer_.async_wait(kNoThrow);
            // The deadline test tells a real expiry from a wake-up by Arm. After an expiry the
            // deadline is parked at max, so the socket is closed once and the watchdog sleeps
            // until the next Arm or the end.
            if (!finished_ && !cancelled_ && deadline_ <= Clock::now()) {
                expired_ = true;
                std::error_code ignored;
                Socket().close(ignored);
                deadline_ = Clock::time_point::max();
            }
        }
    }

    // The TCP connection, under TLS once it is up.
    tcp::socket& Socket() { return tls_ ? tls_->next_layer() : socket_; }

    std::string host_;
    // A reference: the options must outlive the dialogue, as they do in SendMail, where the
    // dialogue lasts only for the call.
    const SmtpClientOptions& options_;
    asio::io_context ctx_{1};
    tcp::socket socket_{ctx_};
    std::optional<asio::ssl::context> tlsContext_;
    std::optional<asio::ssl::stream<tcp::socket>> tls_;
    asio::steady_timer timer_{ctx_};
    asio::streambuf buffer_{kMaxReplyBytes};
    Clock::time_point deadline_ = Clock::time_point::max();
    bool finished_ = false;
    bool cancelled_ = false;
    bool expired_ = false;
};

}  // namespace

std::string HeloName(std::string_view sender) {
    size_t at = sender.find('@');
    return "mail." + std::string(at == std::string_view::npos ? sender : sender.substr(at + 1));
}

std::string DataPayload(const std::vector<std::string>& lines) {
    std::string out;
    size_t total = 0;
    // Three extra bytes per line cover the line end and a possible stuffing dot.
    for (const auto& line : lines) total += line.size() + 3;
    out.reserve(total);
    auto append = [&out](std::string_view line) {
        // Dot-stuffing: a line starting with "." gets a second one, so the server does not take it
        // for the end of the data.
        if (!line.empty() && line.front() == '.') out += '.';
        out += line;
        out += "\r\n";
    };
    for (size_t i = 0; i + 1 < lines.size(); ++i) append(lines[i]);
    if (!lines.empty()) {
        // A last line that is "." after trimming is dropped, because the "." command sends the
        // terminator; any other last line is sent trimmed. {"Hi", ".x", "."} gives
        // "Hi\r\n..x\r\n".
        std::string_view last = Trim(lines.back());
        if (last != ".") append(last);
    }
    return out;
}

void SendMail(const std::string& host, const SmtpLogin& login, const std::string& sender, const std::string& recipient,
              const std::vector<std::string>& lines, const SmtpClientOptions& options, std::stop_token stop) {
    std::vector<std::string> addresses;
    try {
        addresses = LookupHost(host, options.dnsServers, options.dnsTimeout, stop);
    } catch (const HostNotFound& e) {
        // A lookup cut short by a stop request reports a cancellation, not an unknown host.
        if (stop.stop_requested()) throw DeliveryError(FailureKind::Cancelled, "delivery stopped");
        throw DeliveryError(FailureKind::HostNotFound, e.what());
    }
    Dialogue(host, options).Run(addresses, login, sender, recipient, lines, stop);
}

}  // namespace orvex
