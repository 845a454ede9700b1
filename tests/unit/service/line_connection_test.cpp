// A small line service on loopback, run by the real host, listener and connection.
#include "service/line_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>
#include <thread>

#include "service/listener.h"
#include "service/service_host.h"

namespace orvex::service {
namespace {

using asio::ip::tcp;

// Replies to each line: "LINE <text> FROM <peer>", "TOO LONG", or for "SLOW" a reply
// after a blocking call of one second; "DATA" reads pieces until a line ".".
class LineService {
public:
    // Runs the real host and listener on a thread of their own and returns once the listener has a
    // port; caps are {100, 100} unless a test gives its own.
    explicit LineService(std::chrono::milliseconds idle, ConnectionCaps caps = {100, 100})
        : host_("service-test", HostOptions{2, 4, {1, std::chrono::milliseconds(0)}}),
          limit_(caps),
          listener_(host_),
          idle_(idle) {
        // The promise carries the port from the host's thread to this one, so Port() is set before
        // any client connects.
        std::promise<std::uint16_t> opened;
        auto port = opened.get_future();
        // The first callback opens and starts the listener; the second closes it. Run returns only
        // after RequestStop, which is why the destructor stops the host before it joins.
        thread_ = std::thread([this, &opened] {
            host_.Run(
                [this, &opened](int) {
                    // Port 0 lets the system pick a free port, which Port() reads back below.
                    listener_.Open(0);
                    // The handler gets each admitted socket with its ticket; at a cap the listener
                    // sends "BUSY\r\n" and closes instead, as ConnectionsBeyondACapAreRefused
                    // shows.
                    listener_.Start(
                        [this](tcp::socket socket, ConnectionTicket ticket) {
                            // What a thread that cannot be had does to a connection.
                            if (failures_ > 0 && failures_-- > 0)
                                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                                        "no thread for the connection");
                            // The ticket travels with Serve, so the connection keeps its place in
                            // limit_ until Serve ends. When the throw above fires, the listener
                            // drops that socket and goes on accepting.
                            auto ex = socket.get_executor();
                            host_.Spawn(ex, Holding(std::move(ticket), Serve(std::move(socket))));
                        },
                        limit_, "BUSY\r\n");
                    opened.set_value(listener_.Port());
                },
                [this] { listener_.Close(); });
        });
        // After 30 s without a port the test fails here instead of hanging, and port_ stays 0.
        if (port.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the line service did not start";
            return;
        }
        port_ = port.get();
    }
    // The next n connections fail as they are handed over.
    void FailNext(int n) { failures_ = n; }
    // RequestStop must come first; otherwise Run never returns and join waits forever.
    ~LineService() {
        host_.RequestStop();
        thread_.join();
    }
    std::uint16_t Port() const { return port_; }

private:
    // One coroutine per connection. It ends when ReadLine yields nothing (the peer closed or the
    // idle time ran out) or when a write fails.
    asio::awaitable<void> Serve(tcp::socket socket) {
        LineConnection conn(std::move(socket), idle_);
        while (auto line = co_await conn.ReadLine()) {
            std::string reply;
            // A line over kMaxLine only gets this reply; the connection reads on from the next
            // line.
            if (line->tooLong) {
                reply = "TOO LONG\r\n";
            } else if (line->text == "SLOW") {
                // Blocking keeps the one-second sleep off the I/O thread, so other connections are
                // still served meanwhile.
                co_await host_.Blocking([] { std::this_thread::sleep_for(std::chrono::seconds(1)); });
                reply = "SLOW DONE\r\n";
            } else if (line->text == "DATA") {
                // Each piece is at most kMaxLine bytes, and lineEnd marks a line's last piece. A
                // line of 2*kMaxLine+5 bytes is reported as "max+ max+ 5$ ".
                while (auto piece = co_await conn.ReadPiece()) {
                    // Only a whole line "." ends the data. A piece "." cut from a longer line has
                    // no lineEnd.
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

    // Declared before listener_, which is built from it, and stopped before thread_ is joined.
    ServiceHost host_;
    ConnectionLimit limit_;
    Listener listener_;
    std::chrono::milliseconds idle_;
    // Atomic because FailNext runs on the test thread while the handler reads and decrements it on
    // the host's thread.
    std::atomic<int> failures_{0};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A blocking client with its own io_context. Reads give up after 10 s, so a missing reply fails
// the test instead of hanging it.
class Client {
public:
    // source: the address to connect from (any when unspecified).
    explicit Client(std::uint16_t port, const asio::ip::address& address = asio::ip::address_v4::loopback(),
                    const asio::ip::address& source = {})
        : socket_(io_) {
        if (!source.is_unspecified()) {
            socket_.open(tcp::v4());
            socket_.bind({source, 0});
        }
        socket_.connect({address, port});
        timeval limit{10, 0};
        setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    void Send(const std::string& text) { asio::write(socket_, asio::buffer(text)); }
    // True when a reply has come and not been read yet.
    bool HasReply() {
        // read_until may have read past the last line, so a reply can already sit in buffer_
        // without anything left on the socket.
        if (!buffer_.empty()) return true;
        char byte;
        // MSG_PEEK leaves the byte for ReadLine, and MSG_DONTWAIT returns at once. Both "nothing
        // yet" (-1) and "closed" (0) give false.
        return ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    // The next reply line with its CR LF; "" when the server closed the connection.
    std::string ReadLine() {
        std::error_code ec;
        // Bytes read after the CR LF stay in buffer_ for the next call. A close or the 10 s
        // timeout sets ec and yields "".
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

// The rest of an overlong line is skipped up to its line end. The line after it is answered
// normally, even when it ends with a bare LF.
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

// The replies come only once the CR LF is complete. "bare\n" ends a line by itself, so the "\r\n"
// after it is an empty line and gets "LINE  FROM".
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

// Connecting to ::1 throws system_error where the machine has no IPv6 loopback, and the test is
// then skipped.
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

// busy sends every 100 ms, under the 300 ms idle limit, and stays open. idle sends nothing for 500
// ms and is closed.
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

// With three one-second sleeps running, quick still gets all 20 replies, and HasReply shows no
// slow reply had come yet.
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

// A connection that fails as it is handed over (no thread, no memory) is dropped;
// the listener goes on accepting and serving.
TEST(Listener, AFailedConnectionIsDroppedAndTheNextServed) {
    // Each of the first three connections is closed without a byte, so ReadLine yields "".
    LineService service(std::chrono::seconds(30));
    service.FailNext(3);
    for (int i = 0; i < 3; ++i) {
        Client dropped(service.Port());
        EXPECT_EQ(dropped.ReadLine(), "") << i;
    }
    Client served(service.Port());
    served.Send("after\r\n");
    EXPECT_EQ(served.ReadLine(), "LINE after FROM 127.0.0.1\r\n");
}

// At a cap a connection gets the refusal line and is closed; a connection that ends
// makes room again. IPv4 clients count by address.
TEST(Listener, ConnectionsBeyondACapAreRefused) {
    // Caps {3, 2} allow three connections in all and two per client. The refused thirdFromOne does
    // not count, so fromTwo is the third one and fromThree the fourth.
    LineService service(std::chrono::seconds(30), {3, 2});
    const auto one = asio::ip::make_address("127.0.0.1"), two = asio::ip::make_address("127.0.0.2"),
               three = asio::ip::make_address("127.0.0.3");
    auto served = [&](Client& client, const asio::ip::address& from) {
        client.Send("hi\r\n");
        return client.ReadLine() == "LINE hi FROM " + from.to_string() + "\r\n";
    };
    auto first = std::make_unique<Client>(service.Port(), one, one);
    Client second(service.Port(), one, one);
    ASSERT_TRUE(served(*first, one));
    ASSERT_TRUE(served(second, one));
    Client thirdFromOne(service.Port(), one, one);
    EXPECT_EQ(thirdFromOne.ReadLine(), "BUSY\r\n");
    EXPECT_EQ(thirdFromOne.ReadLine(), "");
    Client fromTwo(service.Port(), one, two);
    ASSERT_TRUE(served(fromTwo, two));
    Client fromThree(service.Port(), one, three);  // the service's cap of 3
    EXPECT_EQ(fromThree.ReadLine(), "BUSY\r\n");

    // The slot is freed only after the server has read the close, so the loop retries for up to 10
    // s.
    first.reset();  // its ticket comes back once the server has seen the end
    bool again = false;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !again && std::chrono::steady_clock::now() < deadline;) {
        Client next(service.Port(), one, one);
        again = served(next, one);
        if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(again);
}

// ConnectionLimit is tested without sockets. While a and b are held, a third address in
// 2001:db8:1:2::/64 is refused per client, and 2001:db8:1:3::/64 is a new client. A v4-mapped
// address is keyed as plain IPv4.
TEST(ConnectionLimit, IPv6ClientsCountByTheirSlash64) {
    ConnectionLimit limit({10, 2});
    auto a = limit.Admit(asio::ip::make_address("2001:db8:1:2::1"));
    auto b = limit.Admit(asio::ip::make_address("2001:db8:1:2:ffff::9"));
    ConnectionLimit::Refusal why{};
    EXPECT_TRUE(a && b);
    EXPECT_FALSE(limit.Admit(asio::ip::make_address("2001:db8:1:2:abcd::1"), &why));
    EXPECT_EQ(why, ConnectionLimit::Refusal::kPerClient);
    EXPECT_TRUE(limit.Admit(asio::ip::make_address("2001:db8:1:3::1")));  // another /64
    EXPECT_EQ(ClientKey(asio::ip::make_address("::ffff:192.0.2.7")), "192.0.2.7");
    EXPECT_EQ(ClientKey(asio::ip::make_address("2001:db8:1:2:3:4:5:6")), "2001:db8:1:2::/64");
}

}  // namespace
}  // namespace orvex::service
