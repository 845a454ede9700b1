// A small line service on loopback, run by the real host, listener and connection.
#include "service/line_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <memory>
#include <vector>
#include <thread>

#include "service/listener.h"
#include "service/service_host.h"

namespace orvex::service {
namespace {

using asio::ip::tcp;

std::uint16_t FreePort() {
    asio::io_context io;
    tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
}

// Replies to each line: "LINE <text> FROM <peer>", "TOO LONG", or for "SLOW" a reply
// after a blocking call of one second; "DATA" reads pieces until a line ".".
class LineService {
public:
    explicit LineService(std::chrono::milliseconds idle)
        : host_("service-test", HostOptions{2, 4, {1, std::chrono::milliseconds(0)}}), listener_(host_), idle_(idle) {
        port_ = FreePort();
        thread_ = std::thread([this] {
            host_.Run(
                [this](int) {
                    listener_.Open(port_);
                    listener_.Start([this](tcp::socket socket) {
                        auto ex = socket.get_executor();
                        host_.Spawn(ex, Serve(std::move(socket)));
                    });
                },
                [this] { listener_.Close(); });
        });
        for (int i = 0; i < 500; ++i) {
            try {
                asio::io_context io;
                tcp::socket probe(io);
                probe.connect({asio::ip::address_v4::loopback(), port_});
                return;
            } catch (const std::system_error&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ADD_FAILURE() << "the line service did not start";
    }
    ~LineService() {
        host_.RequestStop();
        thread_.join();
    }
    std::uint16_t Port() const { return port_; }

private:
    asio::awaitable<void> Serve(tcp::socket socket) {
        LineConnection conn(std::move(socket), idle_);
        while (auto line = co_await conn.ReadLine()) {
            std::string reply;
            if (line->tooLong) {
                reply = "TOO LONG\r\n";
            } else if (line->text == "SLOW") {
                co_await host_.Blocking([] { std::this_thread::sleep_for(std::chrono::seconds(1)); });
                reply = "SLOW DONE\r\n";
            } else if (line->text == "DATA") {
                while (auto piece = co_await conn.ReadPiece()) {
                    if (piece->lineEnd && piece->text == ".") break;
                    reply += std::to_string(piece->text.size()) + (piece->lineEnd ? "$ " : "+ ");
                }
                reply += "\r\n";
            } else {
                reply = "LINE " + line->text + " FROM " + conn.PeerAddress() + "\r\n";
            }
            if (!co_await conn.Write(reply)) break;
        }
    }

    ServiceHost host_;
    Listener listener_;
    std::chrono::milliseconds idle_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

class Client {
public:
    explicit Client(std::uint16_t port, const asio::ip::address& address = asio::ip::address_v4::loopback())
        : socket_(io_) {
        socket_.connect({address, port});
        timeval limit{10, 0};
        setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    void Send(const std::string& text) { asio::write(socket_, asio::buffer(text)); }
    // True when a reply has come and not been read yet.
    bool HasReply() {
        if (!buffer_.empty()) return true;
        char byte;
        return ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    // The next reply line with its CR LF; "" when the server closed the connection.
    std::string ReadLine() {
        std::error_code ec;
        std::size_t n = asio::read_until(socket_, asio::dynamic_buffer(buffer_), "\r\n", ec);
        if (ec) return {};
        std::string line = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return line;
    }

private:
    asio::io_context io_;
    tcp::socket socket_;
    std::string buffer_;
};

TEST(LineConnection, CommandLinesUpToTheLimitPassLongerOnesAreDiscarded) {
    LineService service(std::chrono::seconds(30));
    Client client(service.Port());
    const std::string atLimit(LineConnection::kMaxLine, 'a');
    const std::string overLimit(LineConnection::kMaxLine + 1, 'b');
    const std::string huge(100000, 'c');
    client.Send(atLimit + "\r\n");
    EXPECT_EQ(client.ReadLine(), "LINE " + atLimit + " FROM 127.0.0.1\r\n");
    client.Send(overLimit + "\r\nnext\r\n");
    EXPECT_EQ(client.ReadLine(), "TOO LONG\r\n");
    EXPECT_EQ(client.ReadLine(), "LINE next FROM 127.0.0.1\r\n");
    client.Send(huge + "\r\nafter\n");
    EXPECT_EQ(client.ReadLine(), "TOO LONG\r\n");
    EXPECT_EQ(client.ReadLine(), "LINE after FROM 127.0.0.1\r\n");
}

TEST(LineConnection, LineEndsSplitAcrossWritesAndBareLineFeeds) {
    LineService service(std::chrono::seconds(30));
    Client client(service.Port());
    client.Send("NO");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.Send("OP\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.Send("\nbare\n\r\n");
    EXPECT_EQ(client.ReadLine(), "LINE NOOP FROM 127.0.0.1\r\n");
    EXPECT_EQ(client.ReadLine(), "LINE bare FROM 127.0.0.1\r\n");
    EXPECT_EQ(client.ReadLine(), "LINE  FROM 127.0.0.1\r\n");
}

TEST(LineConnection, DataLinesOfAnyLengthArriveInPieces) {
    LineService service(std::chrono::seconds(30));
    Client client(service.Port());
    const std::size_t max = LineConnection::kMaxLine;
    // A CR at the cut must not be taken apart from its LF.
    std::string crAtCut = std::string(max - 1, 'x') + "\r\n";
    client.Send("DATA\r\nshort\r\n" + std::string(max, 'y') + "\r\n" + std::string(2 * max + 5, 'z') + "\r\n" +
                crAtCut + "\r\n.\r\n");
    EXPECT_EQ(client.ReadLine(), "5$ " + std::to_string(max) + "$ " + std::to_string(max) + "+ " +
                                     std::to_string(max) + "+ 5$ " + std::to_string(max - 1) + "$ 0$ \r\n");
}

TEST(LineConnection, ClientsAreNamedByTheirOwnAddressFamily) {
    LineService service(std::chrono::seconds(30));
    Client v4(service.Port());
    v4.Send("hi\r\n");
    EXPECT_EQ(v4.ReadLine(), "LINE hi FROM 127.0.0.1\r\n");
    try {
        Client v6(service.Port(), asio::ip::address_v6::loopback());
        v6.Send("hi\r\n");
        EXPECT_EQ(v6.ReadLine(), "LINE hi FROM ::1\r\n");
    } catch (const std::system_error& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
}

TEST(LineConnection, AnIdleConnectionIsClosed) {
    LineService service(std::chrono::milliseconds(300));
    Client idle(service.Port());
    Client busy(service.Port());
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        busy.Send("still here\r\n");
        EXPECT_EQ(busy.ReadLine(), "LINE still here FROM 127.0.0.1\r\n");
    }
    EXPECT_EQ(idle.ReadLine(), "");  // closed by the server, long before the client's 10 s
}

TEST(ServiceHost, ABlockingCallDoesNotHoldUpOtherConnections) {
    LineService service(std::chrono::seconds(30));
    Client slow(service.Port());
    Client quick(service.Port());
    slow.Send("SLOW\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 20; ++i) {
        quick.Send("ping\r\n");
        EXPECT_EQ(quick.ReadLine(), "LINE ping FROM 127.0.0.1\r\n");
    }
    EXPECT_EQ(slow.ReadLine(), "SLOW DONE\r\n");
}

TEST(ServiceHost, BlockingCallsOnEveryConnectionLeaveAnIoThreadServing) {
    // Two I/O threads: one may run a blocking call itself, the other must not.
    LineService service(std::chrono::seconds(30));
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < 3; ++i) {
        slow.push_back(std::make_unique<Client>(service.Port()));
        slow.back()->Send("SLOW\r\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Client quick(service.Port());
    for (int i = 0; i < 20; ++i) {
        quick.Send("ping\r\n");
        EXPECT_EQ(quick.ReadLine(), "LINE ping FROM 127.0.0.1\r\n");
    }
    // The quick replies came while every slow call was still running.
    for (auto& client : slow) EXPECT_FALSE(client->HasReply());
    for (auto& client : slow) EXPECT_EQ(client->ReadLine(), "SLOW DONE\r\n");
}

}  // namespace
}  // namespace orvex::service
