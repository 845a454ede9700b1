// SMTP load client for benchmarks that need STARTTLS, which smtp-source does not speak.
//
//   smtp_load PORT SESSIONS MESSAGES SIZE FROM TO [--starttls]
//       SESSIONS connections at once share MESSAGES messages of SIZE octets of body.
//       Each connection: greeting, EHLO, (STARTTLS, handshake, EHLO again), then
//       MAIL, RCPT, DATA, body, "." per message, each reply waited for, and QUIT.
//       Prints one line: messages seconds messages_per_second.
//
// Every reply code is checked; any failure ends the program with status 1. The
// server's certificate is not verified: both servers under test get the same one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Builds an error text from the oldest entry in this thread's OpenSSL error queue, e.g. "TLS
// handshake: …". ERR_get_error also removes that entry from the queue.
std::string TlsError(const char* what) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return std::string(what) + ": " + text;
}

// One client connection to the loopback port. It starts as plain TCP; after StartTls, Send and
// Line go through the SSL object instead of the socket. It cannot be copied because it owns both
// the descriptor and the SSL object.
class Connection {
public:
    explicit Connection(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        int one = 1;
        // Without TCP_NODELAY, Nagle's algorithm could hold back the short command lines, adding
        // delay to every round trip of this lock-step dialogue.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
    }
    // The SSL object is freed before its descriptor is closed. SSL_shutdown is never called, so
    // the server sees only the TCP close.
    ~Connection() {
        if (ssl_) SSL_free(ssl_);
        close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Call this right after the server's 220 reply to STARTTLS. Clearing the buffer discards any
    // plaintext read ahead, so it cannot be taken for a reply that arrived over TLS.
    void StartTls(SSL_CTX* context) {
        ssl_ = SSL_new(context);
        if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) throw std::runtime_error(TlsError("SSL_new"));
        if (SSL_connect(ssl_) != 1) throw std::runtime_error(TlsError("TLS handshake"));
        buffer_.clear();
        start_ = 0;
    }

    // Loops because send and SSL_write may write less than asked. A zero or negative return
    // throws. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE on the plain path.
    void Send(const std::string& text) {
        for (std::size_t sent = 0; sent < text.size();) {
            const char* data = text.data() + sent;
            std::size_t left = text.size() - sent;
            long n = ssl_ ? SSL_write(ssl_, data, static_cast<int>(left))
                          : send(fd_, data, left, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            sent += static_cast<std::size_t>(n);
        }
    }

    // Reads one reply (all its continuation lines) and checks its code.
    void Expect(const char* code) {
        for (;;) {
            std::string line = Line();
            // Each line must start with the expected three-digit code and be at least four
            // characters long, so a bare "250" throws.
            if (line.size() < 4 || line.compare(0, 3, code) != 0)
                throw std::runtime_error("expected " + std::string(code) + ", got: " + line);
            // A hyphen in the fourth position marks a continuation line. For an EHLO reply of
            // "250-host", "250-STARTTLS", "250 SIZE", this returns at the third line.
            if (line[3] == ' ') return;
        }
    }

    void Command(const std::string& line, const char* code) {
        // Callers pass the line without its CR LF.
        Send(line + "\r\n");
        Expect(code);
    }

private:
    // Returns the next line without its CR LF, with start_ marking the consumed part. The consumed
    // prefix is erased before each read so the buffer does not keep growing. Zero means end of
    // stream and negative means error; both throw.
    std::string Line() {
        for (;;) {
            std::size_t end = buffer_.find("\r\n", start_);
            if (end != std::string::npos) {
                std::string line = buffer_.substr(start_, end - start_);
                start_ = end + 2;
                return line;
            }
            buffer_.erase(0, start_);
            start_ = 0;
            char chunk[16384];
            long n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) throw std::runtime_error("connection closed");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;
    SSL* ssl_ = nullptr;
    std::string buffer_;
    std::size_t start_ = 0;
};

// A message of about `size` octets in 76-character lines, its From field the envelope
// sender (what signing servers sign for), ended by CR LF "." CR LF.
std::string Body(std::size_t size, const std::string& from) {
    // The header ends with a blank line. Each 78-octet line (76 x plus CR LF) is added until size
    // is reached, so the body can exceed size by up to 77 octets. No line starts with ".", so no
    // dot-stuffing is needed, and the trailing ".\r\n" ends the DATA.
    std::string body = "From: <" + from + ">\r\nSubject: load\r\n\r\n";
    const std::string line(76, 'x');
    while (body.size() < size) body += line + "\r\n";
    return body + ".\r\n";
}

// The parsed command line; it is shared read-only by every session thread.
struct Options {
    int port = 0;
    int sessions = 0;
    int messages = 0;
    std::size_t size = 0;
    std::string from, to;
    bool starttls = false;
};

// Runs one connection on its own thread. The shared counter splits MESSAGES among sessions:
// fetch_add returns the old value, so claims 0 to messages-1 each send one message. Each thread
// stops at its first claim beyond that. How many messages each session sends depends on its speed.
void Session(const Options& options, SSL_CTX* context, const std::string& body, std::atomic<int>& next,
             std::atomic<bool>& failed) {
    try {
        Connection connection(options.port);
        connection.Expect("220");
        connection.Command("EHLO load.example", "250");
        if (options.starttls) {
            connection.Command("STARTTLS", "220");
            connection.StartTls(context);
            connection.Command("EHLO load.example", "250");
        }
        // A failed session leaves this loop through the exception while the other sessions keep
        // claiming messages.
        while (next.fetch_add(1) < options.messages) {
            connection.Command("MAIL FROM:<" + options.from + ">", "250");
            connection.Command("RCPT TO:<" + options.to + ">", "250");
            connection.Command("DATA", "354");
            // The body already ends with the terminating ".", so it is sent as-is and a single 250
            // covers the whole message.
            connection.Send(body);
            connection.Expect("250");
        }
        connection.Command("QUIT", "221");
    } catch (const std::exception& e) {
        // exchange returns the previous value, so only the first failure across all threads is
        // printed.
        if (!failed.exchange(true)) std::fprintf(stderr, "smtp_load: %s\n", e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Accepts exactly six arguments, or seven when the seventh is exactly "--starttls".
    if (argc < 7 || argc > 8 || (argc == 8 && std::strcmp(argv[7], "--starttls") != 0)) {
        std::fprintf(stderr, "usage: smtp_load PORT SESSIONS MESSAGES SIZE FROM TO [--starttls]\n");
        return 2;
    }
    Options options;
    options.port = std::atoi(argv[1]);
    options.sessions = std::atoi(argv[2]);
    options.messages = std::atoi(argv[3]);
    options.size = static_cast<std::size_t>(std::atol(argv[4]));
    options.from = argv[5];
    options.to = argv[6];
    options.starttls = argc == 8;

    // One context is shared by all threads. It lives in main until after every thread has been
    // joined, then unique_ptr frees it.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) {
        std::fprintf(stderr, "smtp_load: %s\n", TlsError("SSL_CTX_new").c_str());
        return 1;
    }
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);

    const std::string body = Body(options.size, options.from);
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    // The clock starts before the threads are created, so connecting and TLS handshakes count in
    // the measured time.
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < options.sessions; ++i)
        threads.emplace_back(Session, std::cref(options), context.get(), std::cref(body), std::ref(next),
                             std::ref(failed));
    for (auto& thread : threads) thread.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // On any failure no result line is printed and the exit status is 1.
    if (failed) return 1;
    // This line is reached only when every session ended cleanly, so all MESSAGES were accepted.
    // For example, 1000 messages in 2.5 s prints "1000 2.500 400.0".
    std::printf("%d %.3f %.1f\n", options.messages, seconds, options.messages / seconds);
    return 0;
}
