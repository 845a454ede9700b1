#include "store/collect/pop_mail.h"

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <optional>

#include "store/text_util.h"

namespace orvex {

// A blocking, line-oriented TCP connection with a time-out on every operation. Only
// Abort may be called from another thread.
class TvkPopMail::Connection {
public:
    void Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                 const HostLookup& lookup) {
        CheckAborted();
        asio::error_code result = asio::error::would_block;
        asio::ip::tcp::resolver resolver(io_);
        if (lookup) {
            std::vector<asio::ip::tcp::endpoint> endpoints;
            try {
                for (const auto& text : lookup(host, stop_.get_token())) {
                    asio::error_code ec;
                    auto address = asio::ip::make_address(text, ec);
                    if (!ec) endpoints.emplace_back(address, port);
                }
            } catch (const std::exception& e) {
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
        std::string out(line);
        out += "\r\n";
        asio::error_code result = asio::error::would_block;
        asio::async_write(socket_, asio::buffer(out), [&](const asio::error_code& ec, std::size_t) { result = ec; });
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
        asio::async_read_until(socket_, asio::dynamic_buffer(buffer_, kMaxLineLength + 2), '\n',
                               [&](const asio::error_code& ec, std::size_t n) {
                                   result = ec;
                                   length = n;
                               });
        if (!RunFor(timeout, result)) {
            // The connection stays usable: what arrived so far stays in the buffer.
            asio::error_code ignored;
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
        if (result == asio::error::eof) {
            Close();
            throw PopMailError("Connection closed by the server");
        }
        if (result) {
            Close();
            throw PopMailError(result.message());
        }
        bytesRead_ += static_cast<std::int64_t>(length);
        std::string line = buffer_.substr(0, length - 1);
        buffer_.erase(0, length);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

    void Close() noexcept {
        asio::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        connected_ = false;
        buffer_.clear();
    }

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
    // Runs the pending operation; false when it did not complete within the time-out.
    bool RunFor(std::chrono::milliseconds timeout, const asio::error_code& result) {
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
        Close();
        io_.restart();
        io_.run();
    }

    asio::io_context io_;
    asio::ip::tcp::socket socket_{io_};
    std::string buffer_;
    bool connected_ = false;
    std::int64_t bytesRead_ = 0;
    std::atomic<bool> aborted_{false};
    std::stop_source stop_;
};

namespace {

std::string Number(std::int64_t n) { return std::to_string(n); }

// The text after the first blank; empty when there is none.
std::string_view AfterFirstBlank(std::string_view text) {
    auto blank = text.find(' ');
    return blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
}

std::optional<std::int64_t> WholeNumber(std::string_view text) {
    auto value = StrictToInt(Trim(text));
    if (!value || *value < 0) return std::nullopt;
    return value;
}

}  // namespace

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
    if (auto value = StrictToInt(port); value && *value > 0 && *value <= 65535)
        result.port = static_cast<std::uint16_t>(*value);
    return result;
}

TvkPopMail::TvkPopMail() : conn_(std::make_unique<Connection>()) {}
TvkPopMail::~TvkPopMail() = default;

void TvkPopMail::Abort() { conn_->Abort(); }

void TvkPopMail::Status(std::string_view text) {
    if (!Showing()) return;
    View->SetInfo(text);
    View->ProcessEvents();
}

void TvkPopMail::Drop() noexcept { conn_->Close(); }

std::string TvkPopMail::CheckReply() {
    std::string line = conn_->ReadLine(ReadTimeout);
    std::string status(Trim(std::string_view(line).substr(0, std::min<std::size_t>(4, line.size()))));
    std::string text = line.size() > 4 ? line.substr(4) : std::string();
    if (EqualsNoCase(status, "+OK")) return text;
    if (EqualsNoCase(status, "-ERR")) throw PopMailError(std::string(Trim(text)));
    throw PopMailError("Unrecognized POP3 Response Header:\n\"" + text + "\"");
}

std::string TvkPopMail::Command(std::string_view line) {
    conn_->WriteLine(line, ReadTimeout);
    return CheckReply();
}

void TvkPopMail::ConnectAndLogin(std::string_view host, std::uint16_t port, std::string_view user,
                                 std::string_view password) {
    if (conn_->Connected()) return;
    try {
        Status("Connecting");
        conn_->Connect(std::string(host), port, ConnectTimeout, ResolveHost);
        Status("Logining");
        CheckReply();
        Command("USER " + std::string(user));
        Command("PASS " + std::string(password));
        Status("Connected");
    } catch (...) {
        Drop();
        if (Showing()) View->Close();
        throw;
    }
}

void TvkPopMail::ReadMessageLines() {
    conn_->ResetBytesRead();
    for (;;) {
        std::string line = conn_->ReadLine(ReadTimeout);
        if (line == ".") return;
        if (!line.empty() && line.front() == '.') line.erase(0, 1);
        mailMsg_.push_back(std::move(line));
        if (Showing()) {
            View->SetProgress(conn_->BytesRead());
            View->ProcessEvents();
            if (!View->IsVisible()) Drop();
        }
    }
}

void TvkPopMail::ReceiveOne(std::int64_t number, std::string_view localBox) {
    if (Showing()) View->SetProgress(0);
    mailMsg_.clear();
    Status("Receving " + Number(number) + "th Mail," + "Total Mail Count " + Number(totalCount_));

    std::string listed = Command("LIST " + Number(number));
    std::int64_t size = WholeNumber(AfterFirstBlank(listed)).value_or(-1);
    if (Showing() && size > 0) View->SetProgressMax(size);

    std::string uidl;
    if (ReserveMailOnServer) {
        uidl = std::string(Trim(AfterFirstBlank(Command("UIDL " + Number(number)))));
        bool known = std::any_of(PriorUIDL.begin(), PriorUIDL.end(),
                                 [&uidl](const std::string& prior) { return Trim(prior) == uidl; });
        if (known) {
            CurUIDL.push_back(uidl);
            return;
        }
    }

    Command("RETR " + Number(number));
    ReadMessageLines();

    if (ReserveMailOnServer) {
        CurUIDL.push_back(uidl);
    } else {
        try {
            Command("DELE " + Number(number));
        } catch (const std::exception&) {
            // A server may follow a refused DELE with more text: read one line briefly
            // and ignore it, then go back to the normal time-out.
            try {
                if (conn_->Connected()) conn_->ReadLine(std::chrono::milliseconds(500));
            } catch (const std::exception&) {
            }
        }
    }

    if (OnPopMail) OnPopMail(mailMsg_, std::string(localBox));
    Status("Mail No. " + Number(number) + " Received");
}

void TvkPopMail::ReceiveMail(std::string_view host, std::string_view user, std::uint16_t port,
                             std::string_view localBox, std::string_view password) {
    runError_.clear();
    if (Showing()) View->Open(user, host);
    try {
        ConnectAndLogin(host, port, user, password);
        std::string stat = Command("STAT");
        std::string_view countText = Trim(stat);
        countText = countText.substr(0, countText.find(' '));
        auto count = countText.empty() ? std::optional<std::int64_t>(0) : WholeNumber(countText);
        if (!count) throw PopMailError("Unrecognized STAT reply: \"" + stat + "\"");
        totalCount_ = *count;
        if (Showing()) View->SetInfo("Mails count " + Number(totalCount_));

        for (std::int64_t i = 1; i <= totalCount_; ++i) {
            try {
                ReceiveOne(i, localBox);
            } catch (const std::exception& e) {
                if (e.what() != kPopNotConnected) throw;
            }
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
