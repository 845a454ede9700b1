/*
 * Implements the POP3 client over a private Connection that runs asio operations synchronously.
 * Each operation is started asynchronously and then driven by RunFor until it completes or its
 * time-out passes. ReceiveMail logs in through ConnectAndLogin and reads the count from STAT. It
 * then calls ReceiveOne for each number, which checks LIST and UIDL, fetches with RETR into a
 * SpoolFile, then deletes the message or keeps its UIDL, and finally hands the file to OnPopMail.
 * Abort may run on another thread: it sets a flag and posts a socket close that ends the pending
 * operation.
 */
#include "store/collect/pop_mail.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex {

namespace {
// A CAPA reply longer than this is no list of capabilities.
constexpr std::size_t kMaxCapabilityLines = 100;
}  // namespace

// A blocking, line-oriented TCP connection with a time-out on every operation. Only
// Abort may be called from another thread.
class TvkPopMail::Connection {
public:
    void Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                 const HostLookup& lookup) {
        CheckAborted();
        // would_block marks an unfinished operation: RunFor polls until a handler overwrites it,
        // and a handler's error code (or success) replaces it.
        asio::error_code result = asio::error::would_block;
        asio::ip::tcp::resolver resolver(io_);
        if (lookup) {
            std::vector<asio::ip::tcp::endpoint> endpoints;
            try {
                // A custom lookup returns address texts; any text that does not parse as an IP
                // address is skipped, and every endpoint gets the requested port.
                for (const auto& text : lookup(host, stop_.get_token())) {
                    asio::error_code ec;
                    auto address = asio::ip::make_address(text, ec);
                    if (!ec) endpoints.emplace_back(address, port);
                }
            } catch (const std::exception& e) {
                // When a stop request made the lookup throw, the stop is reported in place of the
                // lookup's own error.
                CheckAborted();
                throw PopMailError(e.what());
            }
            CheckAborted();
            asio::async_connect(socket_, endpoints,
                                [&](const asio::error_code& connectEc, const auto&) { result = connectEc; });
        } else {
            resolver.async_resolve(host, std::to_string(port), [&](const asio::error_code& ec, auto endpoints) {
                if (ec) {
                    result = ec;
                    return;
                }
                asio::async_connect(socket_, endpoints,
                                    [&](const asio::error_code& connectEc, const auto&) { result = connectEc; });
            });
        }
        // The handlers capture the local result by reference, so on a time-out Finish closes the
        // socket and drains io_ so that they run before this frame returns.
        if (!RunFor(timeout, result)) {
            resolver.cancel();
            Finish();
            throw PopMailError("Connect Timeout");
        }
        CheckAborted();
        if (result) {
            Close();
            throw PopMailError(result.message());
        }
        connected_ = true;
    }

    void WriteLine(std::string_view line, std::chrono::milliseconds timeout) {
        CheckAborted();
        if (!connected_) throw PopMailError(std::string(kPopNotConnected));
        // out is a local that async_write reads from; it stays alive because RunFor (or Finish)
        // completes the write before the function returns.
        std::string out(line);
        out += "\r\n";
        asio::error_code result = asio::error::would_block;
        OnStream([&](auto& stream) {
            asio::async_write(stream, asio::buffer(out), [&](const asio::error_code& ec, std::size_t) { result = ec; });
        });
        if (!RunFor(timeout, result)) {
            Finish();
            throw PopMailError("Write Timeout");
        }
        CheckAborted();
        if (result) {
            Close();
            throw PopMailError(result.message());
        }
    }

    // One line without its CR LF (a bare LF also ends a line).
    std::string ReadLine(std::chrono::milliseconds timeout) {
        CheckAborted();
        if (!connected_) throw PopMailError(std::string(kPopNotConnected));
        asio::error_code result = asio::error::would_block;
        std::size_t length = 0;
        OnStream([&](auto& stream) {
            // The buffer's limit is kMaxLineLength + 2 so that a line of kMaxLineLength bytes
            // still fits with its CR LF; a longer line makes the read fail with not_found.
            asio::async_read_until(stream, asio::dynamic_buffer(buffer_, kMaxLineLength + 2), '\n',
                                   [&](const asio::error_code& ec, std::size_t n) {
                                       result = ec;
                                       length = n;
                                   });
        });
        if (!RunFor(timeout, result)) {
            // The connection stays usable: what arrived so far stays in the buffer.
            asio::error_code ignored;
            // Cancelling completes the read with an error, and run() executes that handler now, so
            // it cannot write to the dead locals later.
            socket_.cancel(ignored);
            io_.restart();
            io_.run();
            throw PopMailError("Read Timeout");
        }
        CheckAborted();
        if (result == asio::error::not_found) {
            Close();
            throw PopMailError("Line too long");
        }
        // A plain EOF and a TLS stream cut off without close_notify both mean the server went
        // away.
        if (result == asio::error::eof || result == asio::ssl::error::stream_truncated) {
            Close();
            throw PopMailError("Connection closed by the server");
        }
        if (result) {
            Close();
            throw PopMailError(result.message());
        }
        // bytesRead_ counts raw bytes, terminators included; ReadMessage reports it as progress
        // against the size from LIST.
        bytesRead_ += static_cast<std::int64_t>(length);
        // length runs through the '\n'. For example, "+OK\r\n" gives n = 5, substr gives "+OK\r",
        // and the CR is popped below. Bytes after the LF stay in buffer_ for the next read.
        std::string line = buffer_.substr(0, length - 1);
        buffer_.erase(0, length);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

    // After Close, connected_ is false, so every later WriteLine, ReadLine or StartTls throws
    // kPopNotConnected. Unread buffered bytes are discarded.
    void Close() noexcept {
        asio::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        tls_.reset();
        connected_ = false;
        buffer_.clear();
    }

    // The TLS handshake on the connected socket; the server's certificate must chain to
    // a trusted CA (caFile, or the system's store) and name the host.
    void StartTls(const std::string& host, const std::string& caFile, std::chrono::milliseconds timeout) {
        CheckAborted();
        if (!connected_) throw PopMailError(std::string(kPopNotConnected));
        // Text the server sent ahead of the handshake would be taken as protected.
        if (!buffer_.empty()) {
            Close();
            throw PopMailError("The server sent data before the TLS handshake");
        }
        // A fresh context is built on each handshake, and protocol versions below TLS 1.2 are
        // refused.
        tlsContext_.emplace(asio::ssl::context::tls_client);
        SSL_CTX_set_min_proto_version(tlsContext_->native_handle(), TLS1_2_VERSION);
        asio::error_code ec;
        if (caFile.empty())
            tlsContext_->set_default_verify_paths(ec);
        else
            tlsContext_->load_verify_file(caFile, ec);
        if (ec) {
            Close();
            throw PopMailError("Cannot load the CA certificates" + (caFile.empty() ? "" : " " + caFile) + ": " +
                               ec.message());
        }
        tlsContext_->set_verify_mode(asio::ssl::verify_peer);
        tls_.emplace(socket_, *tlsContext_);
        SSL* ssl = tls_->native_handle();
        // Parsing the host as an address decides how it is checked. For a name, notAddress is set:
        // SNI is sent and the certificate must carry the name. For an IP literal, no SNI is sent
        // and the certificate must carry that IP.
        asio::error_code notAddress;
        asio::ip::make_address(host, notAddress);
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (notAddress) SSL_set_tlsext_host_name(ssl, host.c_str());
        if (notAddress ? X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) != 1
                       : X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
            Close();
            throw PopMailError("Cannot check the certificate against " + host);
        }
        asio::error_code result = asio::error::would_block;
        tls_->async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& e) { result = e; });
        if (!RunFor(timeout, result)) {
            Finish();
            throw PopMailError("TLS Timeout");
        }
        CheckAborted();
        if (result) {
            std::string reason = "TLS handshake failed: " + result.message();
            // The verify result adds the certificate reason (for example an untrusted chain or a
            // wrong name) to the generic handshake error.
            if (long verify = SSL_get_verify_result(ssl); verify != X509_V_OK)
                reason += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
            Close();
            throw PopMailError(reason);
        }
    }

    // aborted_ is atomic because the connection thread reads it in CheckAborted. The posted close
    // runs inside that thread's io_.run, so the pending operation completes with an error, and the
    // CheckAborted after RunFor turns it into "The collection was stopped".
    void Abort() {
        aborted_ = true;
        stop_.request_stop();  // ends a host lookup under way
        // Runs on the connection's own thread, cancelling the operation under way.
        asio::post(io_, [this] {
            asio::error_code ignored;
            socket_.close(ignored);
        });
    }

    bool Connected() const { return connected_; }
    std::int64_t BytesRead() const { return bytesRead_; }
    void ResetBytesRead() { bytesRead_ = 0; }

private:
    // Starts an operation on the TLS stream once there is one, else on the socket.
    template <class Start>
    void OnStream(Start start) {
        if (tls_)
            start(*tls_);
        else
            start(socket_);
    }

    // Runs the pending operation; false when it did not complete within the time-out.
    bool RunFor(std::chrono::milliseconds timeout, const asio::error_code& result) {
        // restart is needed because an io_context stops once it runs out of work. run_one_until
        // returns 0 at the deadline or when no work is left; in the latter case it stops and the
        // loop breaks.
        io_.restart();
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (result == asio::error::would_block && std::chrono::steady_clock::now() < deadline) {
            if (io_.run_one_until(deadline) == 0 && io_.stopped()) break;
        }
        return result != asio::error::would_block;
    }

    void CheckAborted() {
        if (!aborted_) return;
        Close();
        throw PopMailError("The collection was stopped");
    }

    // Abandons a timed-out operation: closing the socket cancels it, then its handler runs.
    void Finish() noexcept {
        // Closing the socket completes the abandoned handler with an error; run() then executes it
        // and returns once no work is left.
        Close();
        io_.restart();
        io_.run();
    }

    asio::io_context io_;
    asio::ip::tcp::socket socket_{io_};
    std::optional<asio::ssl::context> tlsContext_;
    // The stream holds a reference to socket_. Being declared later, tls_ is destroyed before
    // socket_.
    std::optional<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
    // Bytes already read beyond the last returned line.
    std::string buffer_;
    bool connected_ = false;
    std::int64_t bytesRead_ = 0;
    std::atomic<bool> aborted_{false};
    // Its token is passed to the host lookup so that Abort can end a lookup under way.
    std::stop_source stop_;
};

namespace {

std::string Number(std::int64_t n) { return std::to_string(n); }

// A fetched message while it is read: a hidden temporary file in the spool directory
// (the message directory's sweep removes one a crash left behind), removed when this
// goes out of scope; by then the store has linked it under its own names.
class SpoolFile {
public:
    // mkostemp replaces XXXXXX in place, so pattern then holds the real path. The mode is widened
    // to 0640 after creation.
    explicit SpoolFile(const std::filesystem::path& dir) {
        std::string pattern = (dir / (std::string(kTempMsgPrefix) + "XXXXXX")).string();
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) throw PopMailError("cannot create a message file in " + dir.string() + ": " + std::strerror(errno));
        path_ = pattern;
        ::fchmod(fd_, 0640);
    }
    // The file is unlinked unconditionally, so the message handler must have linked or copied it
    // before ReceiveOne returns.
    ~SpoolFile() {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
    }
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // Bytes collect in memory and are written in chunks of at least kFlushAt (64 KiB); the rest is
    // written by Finish.
    void Append(std::string_view bytes) {
        out_ += bytes;
        if (out_.size() >= kFlushAt) Flush();
    }
    // Writes what is buffered and flushes the file to disk.
    void Finish() {
        Flush();
        if (::fsync(fd_) != 0) Fail("cannot flush");
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    static constexpr std::size_t kFlushAt = 65536;

    void Flush() {
        std::string_view rest = out_;
        // write may store fewer bytes than asked, so the loop continues from where the last call
        // stopped until everything is written.
        while (!rest.empty()) {
            ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) Fail("cannot write");
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        out_.clear();
    }
    [[noreturn]] void Fail(const char* what) {
        throw PopMailError(std::string(what) + " message file " + path_.string() + ": " + std::strerror(errno));
    }

    int fd_ = -1;
    std::filesystem::path path_;
    std::string out_;
};

}  // namespace

// Trims the text, then splits off a port. "[::1]:110" gives host "::1" and port 110. "host:995"
// gives "host" and 995. "fe80::1" has several colons and stays the host with the default port. A
// "[" without "]" returns the whole trimmed text with the default port.
HostPort SplitHostPort(std::string_view text, std::uint16_t defaultPort) {
    text = Trim(text);
    HostPort result{std::string(text), defaultPort};
    std::string_view host = text;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos) return result;
        host = text.substr(1, close - 1);
        if (close + 1 < text.size() && text[close + 1] == ':') port = text.substr(close + 2);
    } else if (auto colon = text.rfind(':'); colon != std::string_view::npos && text.find(':') == colon) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    result.host = std::string(host);
    // The default port stays unless the port text converts to a value from 1 to 65535.
    if (auto value = StrictToInt(port); value && *value > 0 && *value <= 65535)
        result.port = static_cast<std::uint16_t>(*value);
    return result;
}

TvkPopMail::TvkPopMail() : conn_(std::make_unique<Connection>()) {}
TvkPopMail::~TvkPopMail() = default;

void TvkPopMail::Abort() { conn_->Abort(); }

// ProcessEvents lets the progress window repaint and handle Cancel during this synchronous run.
void TvkPopMail::Status(std::string_view text) {
    if (!Showing()) return;
    View->SetInfo(text);
    View->ProcessEvents();
}

void TvkPopMail::Drop() noexcept { conn_->Close(); }

std::string TvkPopMail::CheckReply() { return PopReplyText(conn_->ReadLine(ReadTimeout)); }

std::string TvkPopMail::Command(std::string_view line) {
    conn_->WriteLine(line, ReadTimeout);
    return CheckReply();
}

// When the CAPA reply is an error but the connection is still up, STLS is treated as not offered;
// an error that dropped the connection is rethrown. The capability list is read up to its "."
// line, but only kMaxCapabilityLines lines are accepted.
bool TvkPopMail::OffersStls() {
    conn_->WriteLine("CAPA", ReadTimeout);
    try {
        CheckReply();
    } catch (const PopMailError&) {
        if (!conn_->Connected()) throw;
        return false;  // a server without CAPA offers no STLS either
    }
    bool stls = false;
    for (std::size_t lines = 0;; ++lines) {
        std::string line = conn_->ReadLine(ReadTimeout);
        if (line == ".") return stls;
        if (lines >= kMaxCapabilityLines) {
            Drop();
            throw PopMailError("The CAPA reply does not end");
        }
        stls = stls || PopCapabilityIsStls(line);
    }
}

// An existing connection is reused as is. With implicit TLS the handshake comes before the
// greeting is read; otherwise the greeting is read in clear and STLS follows the CAPA check. With
// Auto, port 995 means implicit TLS, and any other port means STLS only when offered. Any failure
// drops the connection and closes the view before rethrowing.
void TvkPopMail::ConnectAndLogin(std::string_view host, std::uint16_t port, std::string_view user,
                                 std::string_view password) {
    if (conn_->Connected()) return;
    try {
        Status("Connecting");
        const std::string hostName(host);
        conn_->Connect(hostName, port, ConnectTimeout, ResolveHost);
        const bool implicit = Tls == PopTls::Implicit || (Tls == PopTls::Auto && port == kPop3TlsPort);
        if (implicit) conn_->StartTls(hostName, CaFile, ReadTimeout);
        Status("Logining");
        CheckReply();
        if (!implicit) {
            // Once the server offers STLS the log-in goes over TLS or not at all.
            if (OffersStls()) {
                Command("STLS");
                conn_->StartTls(hostName, CaFile, ReadTimeout);
            } else if (Tls == PopTls::Stls) {
                throw PopMailError("The server does not offer STLS");
            }
        }
        Command("USER " + std::string(user));
        Command("PASS " + std::string(password));
        Status("Connected");
    } catch (...) {
        Drop();
        if (Showing()) View->Close();
        throw;
    }
}

// ReadMessage undoes dot-stuffing, so "..x" is stored as ".x". It stores each line with CR LF and
// counts size from the stored bytes, so the limit applies to what lands on disk.
FetchedMessage TvkPopMail::ReadMessage(const std::function<void(std::string_view)>& append) {
    conn_->ResetBytesRead();
    FetchedMessage message;
    bool inHead = true;
    for (;;) {
        std::string line = conn_->ReadLine(ReadTimeout);
        if (line == ".") return message;
        if (!line.empty() && line.front() == '.') line.erase(0, 1);
        if (inHead) {
            // Header collection ends at the first empty line or after kMaxHeadLines lines, and
            // once it has ended it never starts again.
            inHead = !line.empty() && message.head.size() < kMaxHeadLines;
            if (inHead) message.head.push_back(line.substr(0, kMaxHeadLineLength));
        }
        line += "\r\n";
        std::string stored = NormalizeCrLf(std::move(line));
        message.size += static_cast<std::int64_t>(stored.size());
        if (MaxMessageSize > 0 && message.size > MaxMessageSize) {
            Drop();
            throw PopMailError("The message is larger than " + Number(MaxMessageSize) +
                               " bytes, the largest one taken; it stays at the server");
        }
        append(stored);
        if (Showing()) {
            View->SetProgress(conn_->BytesRead());
            View->ProcessEvents();
            // When the user closed the window, the connection is dropped; the next ReadLine then
            // throws kPopNotConnected and ends the run.
            if (!View->IsVisible()) Drop();
        }
    }
}

void TvkPopMail::ReceiveOne(std::int64_t number, std::string_view localBox) {
    if (Showing()) View->SetProgress(0);
    Status("Receving " + Number(number) + "th Mail," + "Total Mail Count " + Number(totalCount_));

    // The size from LIST feeds the progress bar and both refusal checks below.
    std::int64_t size = PopListSize(Command("LIST " + Number(number)));
    if (Showing() && size > 0) View->SetProgressMax(size);

    std::string uidl;
    if (ReserveMailOnServer) {
        uidl = PopUidl(Command("UIDL " + Number(number)));
        // A UIDL already in PriorUIDL (compared after trimming) is carried into CurUIDL so that it
        // stays known, and the message is not fetched again.
        bool known = std::any_of(PriorUIDL.begin(), PriorUIDL.end(),
                                 [&uidl](const std::string& prior) { return Trim(prior) == uidl; });
        if (known) {
            CurUIDL.push_back(uidl);
            return;
        }
    }

    // A message too large for the limit or for the mailbox stays at the server.
    std::string refusal;
    if (MaxMessageSize > 0 && size > MaxMessageSize)
        refusal = "The message (" + Number(size) + " bytes) is larger than " + Number(MaxMessageSize) +
                  " bytes, the largest one taken; it stays at the server";
    else if (CheckRoom)
        refusal = CheckRoom(std::max<std::int64_t>(size, 0), std::string(localBox));
    if (!refusal.empty()) {
        if (OnLeftAtServer) OnLeftAtServer(number, refusal);
        return;
    }

    Command("RETR " + Number(number));
    SpoolFile file(SpoolDir.empty() ? std::filesystem::temp_directory_path() : SpoolDir);
    FetchedMessage message = ReadMessage([&file](std::string_view bytes) { file.Append(bytes); });
    if (!conn_->Connected()) throw PopMailError(std::string(kPopNotConnected));
    file.Finish();
    message.file = file.Path();
    message.uidl = uidl;

    // In keep mode only the UIDL is recorded. Otherwise DELE is sent, and its failure does not
    // throw here: the reason is kept in lostReason_ for ReceiveMail, which ends the run if the
    // connection is gone.
    if (ReserveMailOnServer) {
        CurUIDL.push_back(uidl);
    } else {
        try {
            Command("DELE " + Number(number));
        } catch (const std::exception& e) {
            lostReason_ = e.what();
            // A server may follow a refused DELE with more text: read one line briefly
            // and ignore it, then go back to the normal time-out.
            try {
                if (conn_->Connected()) conn_->ReadLine(std::chrono::milliseconds(500));
            } catch (const std::exception& readError) {
                lostReason_ = readError.what();
            }
        }
    }

    // The handler runs while file still exists; the spool file is unlinked when file goes out of
    // scope at the end of this call.
    if (OnPopMail) OnPopMail(message, std::string(localBox));
    Status("Mail No. " + Number(number) + " Received");
}

// Messages are numbered from 1 to the STAT count. QUIT, which commits the deletions, is sent only
// after every message succeeded and when QuitOnFinish is set; an error in its reply is ignored.
// With a view, a failure is recorded in runError_ and shown in the message box instead of being
// thrown.
void TvkPopMail::ReceiveMail(std::string_view host, std::string_view user, std::uint16_t port,
                             std::string_view localBox, std::string_view password) {
    runError_.clear();
    if (Showing()) View->Open(user, host);
    try {
        ConnectAndLogin(host, port, user, password);
        totalCount_ = PopStatCount(Command("STAT"));
        if (Showing()) View->SetInfo("Mails count " + Number(totalCount_));

        for (std::int64_t i = 1; i <= totalCount_; ++i) {
            lostReason_.clear();
            ReceiveOne(i, localBox);
            // A lost connection ends the run with what broke it: no later command could
            // be answered.
            if (!conn_->Connected())
                throw PopMailError(lostReason_.empty() ? std::string(kPopNotConnected) : lostReason_);
            if (Showing()) View->ProcessEvents();
        }

        if (QuitOnFinish) {
            conn_->WriteLine("QUIT", ReadTimeout);
            try {
                conn_->ReadLine(ReadTimeout);
            } catch (const std::exception&) {
            }
        }
        Drop();
        if (Showing()) View->Close();
    } catch (const std::exception& e) {
        runError_ = e.what();
        Drop();
        if (!Showing()) throw;
        View->Close();
        View->ShowMessage(e.what());
    }
}

// The connection is always dropped without QUIT. The result box appears whenever View is set, even
// when ShowProgress is false.
std::string TvkPopMail::TestLogin(std::string_view host, std::string_view user, std::uint16_t port,
                                  std::string_view password) {
    if (Showing()) View->Open(user, host);
    std::string result = "Test Passed";
    try {
        ConnectAndLogin(host, port, user, password);
    } catch (const std::exception& e) {
        result = std::string("Test Failed! Please check your setting\nFailed reason:") + e.what();
    }
    Drop();
    if (Showing()) View->Close();
    if (View) View->ShowMessage(result);
    return result;
}

}  // namespace orvex
