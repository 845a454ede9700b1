// POP3 load client for benchmarks, light enough not to be what is measured.
//
//   pop3_load fetch PORT USER PASS SESSIONS
//       SESSIONS sessions at once, each: greeting, USER, PASS, STAT, LIST, RETR of every
//       message, QUIT. Prints one line: messages bytes seconds messages_per_second.
//   pop3_load probe PORT USER PASS REPEAT COMMAND...
//       One session; each COMMAND (e.g. "STAT", "RETR 1") is sent REPEAT times. Prints
//       "COMMAND<TAB>microseconds per command" per command. With REPEAT above 1 one
//       untimed command goes first.
//
// Every reply is checked ("+OK", a multi-line reply read to its final "."); any
// failure ends the program with status 1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class Connection {
public:
    explicit Connection(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
    }
    ~Connection() { close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void Send(const std::string& line) {
        std::string out = line + "\r\n";
        for (std::size_t sent = 0; sent < out.size();) {
            ssize_t n = send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            sent += static_cast<std::size_t>(n);
        }
    }

    std::string Line() {
        for (;;) {
            std::size_t end = buffer_.find("\r\n", start_);
            if (end != std::string::npos) {
                std::string line = buffer_.substr(start_, end - start_);
                start_ = end + 2;
                received_ += line.size() + 2;
                return line;
            }
            buffer_.erase(0, start_);
            start_ = 0;
            char chunk[65536];
            ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) throw std::runtime_error("connection closed");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    std::string Status() {
        std::string line = Line();
        if (line.rfind("+OK", 0) != 0) throw std::runtime_error("reply: " + line);
        return line;
    }

    // A multi-line reply after its status line: reads up to the final ".".
    std::size_t Body() {
        std::size_t lines = 0;
        while (Line() != ".") ++lines;
        return lines;
    }

    std::string Ask(const std::string& line) {
        Send(line);
        return Status();
    }

    void Login(const std::string& user, const std::string& pass) {
        Status();  // greeting
        Ask("USER " + user);
        Ask("PASS " + pass);
    }

    std::size_t Received() const { return received_; }

private:
    int fd_ = -1;
    std::string buffer_;
    std::size_t start_ = 0;
    std::size_t received_ = 0;
};

bool Multiline(const std::string& command) {
    return command.rfind("RETR", 0) == 0 || command.rfind("TOP", 0) == 0 || command == "LIST" || command == "UIDL";
}

int Fetch(int port, const std::string& user, const std::string& pass, int sessions) {
    std::atomic<long> messages{0}, bytes{0};
    std::atomic<int> ready{0}, failed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int s = 0; s < sessions; ++s) {
        threads.emplace_back([&] {
            try {
                ++ready;
                while (!go) std::this_thread::yield();
                Connection c(port);
                c.Login(user, pass);
                long count = std::stol(c.Ask("STAT").substr(4));
                c.Ask("LIST");
                c.Body();
                for (long i = 1; i <= count; ++i) {
                    c.Ask("RETR " + std::to_string(i));
                    c.Body();
                }
                c.Ask("QUIT");
                messages += count;
                bytes += static_cast<long>(c.Received());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "session failed: %s\n", e.what());
                ++failed;
            }
        });
    }
    while (ready < sessions) std::this_thread::yield();
    auto started = Clock::now();
    go = true;
    for (auto& t : threads) t.join();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (failed) return 1;
    std::printf("%ld %ld %.3f %.0f\n", messages.load(), bytes.load(), seconds, messages / seconds);
    return 0;
}

int Probe(int port, const std::string& user, const std::string& pass, int repeat,
          const std::vector<std::string>& commands) {
    Connection c(port);
    c.Login(user, pass);
    // The first command of a session reads the mailbox list: measured on its own by
    // probing with REPEAT 1; here it is sent before the timing starts.
    if (repeat > 1) c.Ask("STAT");
    for (const auto& command : commands) {
        auto started = Clock::now();
        for (int i = 0; i < repeat; ++i) {
            c.Ask(command);
            if (Multiline(command)) c.Body();
        }
        double micros = std::chrono::duration<double, std::micro>(Clock::now() - started).count() / repeat;
        std::printf("%s\t%.1f\n", command.c_str(), micros);
    }
    c.Ask("QUIT");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    try {
        if (a.size() == 5 && a[0] == "fetch") return Fetch(std::stoi(a[1]), a[2], a[3], std::stoi(a[4]));
        if (a.size() >= 6 && a[0] == "probe")
            return Probe(std::stoi(a[1]), a[2], a[3], std::stoi(a[4]), {a.begin() + 5, a.end()});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pop3_load: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: pop3_load fetch PORT USER PASS SESSIONS\n"
                 "       pop3_load probe PORT USER PASS REPEAT COMMAND...\n");
    return 2;
}
