#include "imap/imap_service.h"

#include <stdexcept>
#include <system_error>

#include "imap/command_parser.h"
#include "imap/session.h"
#include "service/log.h"
#include "service/reload_log.h"
#include "store/text_util.h"

namespace orvex::imap {

namespace {

// The caps when ImapMaxConnections and ImapMaxConnectionsPerClient are blank: each
// connection is a thread, and the unit's TasksMax leaves room for these.
constexpr service::ConnectionCaps kConnectionCaps{2000, 100};
// Long replies (FETCH of many messages) are written in pieces of about this size.
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr const char* kTooManyConnections = "* BYE [UNAVAILABLE] Too many connections, try again later\r\n";

std::int64_t AppendLimit(const TvkParameter& parameters) {
    auto limit = StrictToInt(Trim(parameters.SmtpMailLimit));
    return limit && *limit > 0 ? *limit : 10000000;
}

}  // namespace

std::uint16_t ListenerPort(std::string_view imapPort) {
    auto port = StrictToInt(Trim(imapPort));
    if (!port) return kDefaultPort;
    if (*port < 0 || *port > 65535)
        throw std::out_of_range("ImapPort " + std::to_string(*port) + " is not a TCP port");
    return static_cast<std::uint16_t>(*port);
}

ImapService::ImapService(service::ServiceHost& host, std::filesystem::path root)
    : root_(std::move(root)),
      maMain_(root_),
      snapshots_(std::make_shared<FolderSnapshots>(root_)),
      stores_(std::make_shared<service::StorePool>(root_, /*unflushedCommits=*/false)),
      listener_(host),
      tlsListener_(host),
      connections_(host, [this](asio::ip::tcp::socket socket) { return Serve(std::move(socket), false); }),
      tlsConnections_(host, [this](asio::ip::tcp::socket socket) { return Serve(std::move(socket), true); }) {}

void ImapService::StartAttempt(int) {
    // The IMAP tables of an older database are added first.
    maMain_.UpgradeDatabase();
    maMain_.ReadParameters();
    try {
        tls_.Load(root_);
        auto tls = tls_.Current();
        // One brake per install: SMTP, POP3 and IMAP count the same failures.
        brake_.SetTrusted(tls.settings.loginBrakeTrusted);
        brake_.ShareAt(root_);
        listener_.Open(ListenerPort(maMain_.GetPara("ImapPort")));
        if (tls.context && tls.settings.imapsPort != 0) tlsListener_.Open(tls.settings.imapsPort);
    } catch (const std::exception& e) {
        listener_.Close();
        service::LogError(std::string("cannot open the IMAP listener: ") + e.what());
        throw;
    }
    appendLimit_ = AppendLimit(maMain_.Parameter);
    loadedParameters_ = maMain_.AllParameters();
    limit_.SetCaps(service::ReadConnectionCaps(maMain_, "Imap", kConnectionCaps));
    listener_.Start([this](asio::ip::tcp::socket socket,
                           service::ConnectionTicket ticket) { connections_.Start(std::move(socket), std::move(ticket)); },
                    limit_, kTooManyConnections);
    service::LogInfo("IMAP listener on port " + std::to_string(listener_.Port()));
    if (tlsListener_.IsOpen()) {
        tlsListener_.Start(TlsAccepted(), limit_, kTooManyConnections);
        service::LogInfo("IMAP listener with implicit TLS on port " + std::to_string(tlsListener_.Port()));
    }
}

service::Listener::Accepted ImapService::TlsAccepted() {
    return [this](asio::ip::tcp::socket socket, service::ConnectionTicket ticket) {
        tlsConnections_.Start(std::move(socket), std::move(ticket));
    };
}

void ImapService::FollowTlsPort() {
    auto tls = tls_.Current();
    try {
        tlsListener_.Follow(tls.context ? tls.settings.imapsPort : 0, TlsAccepted(), limit_, kTooManyConnections);
    } catch (const std::exception& e) {
        service::LogError(std::string("reload: the implicit-TLS listener stays as it was: ") + e.what());
    }
}

void ImapService::Reload() {
    // TLS first and always: a renewed certificate changes no setting.
    if (tls_.Reload(root_)) {
        FollowTlsPort();
        brake_.SetTrusted(tls_.Current().settings.loginBrakeTrusted);
    }
    maMain_.ReadParameters();
    auto parameters = maMain_.AllParameters();
    if (service::LogParameterChanges(loadedParameters_, parameters).empty()) {
        service::LogInfo("reload: no setting changed");
        return;
    }
    listener_.MoveTo(ListenerPort(maMain_.GetPara("ImapPort")));
    appendLimit_ = AppendLimit(maMain_.Parameter);
    limit_.SetCaps(service::ReadConnectionCaps(maMain_, "Imap", kConnectionCaps));
    loadedParameters_ = std::move(parameters);
    service::LogInfo("reload: done; IMAP listener on port " + std::to_string(listener_.Port()));
}

void ImapService::Stop() {
    listener_.Close();
    tlsListener_.Close();
    watcher_.Stop();
    connections_.StopAll();
    tlsConnections_.StopAll();
}

asio::awaitable<std::optional<std::string>> ImapService::ReadCommand(service::LineConnection& connection,
                                                                     Session& session, service::SpooledData& message) {
    std::string command;
    int literals = 0;
    std::size_t lineOctets = 0;
    // An APPEND's literal goes to `message` as it comes, its mark ending the command so
    // far; spooledAt is where its octets would stand, should a line after it show it was
    // an argument before the message.
    std::optional<std::size_t> spooledAt;
    std::string refusal;  // the tagged NO the command gets once read to its end
    auto restart = [&] {
        command.clear();
        literals = 0;
        lineOctets = 0;
        spooledAt.reset();
        refusal.clear();
        message.Clear();
    };
    restart();
    for (;;) {
        auto line = co_await connection.ReadLine();
        if (!line) co_return std::nullopt;
        lineOctets += line->text.size();
        if (line->tooLong || lineOctets > kMaxCommandLine) {
            // The rest of a command whose line was cut cannot be told from a new one.
            co_await connection.Write("* BYE Command line too long\r\n");
            co_return std::nullopt;
        }
        if (spooledAt && !line->text.empty() && refusal.empty()) {
            // Held in the command as any other literal; a large one is no argument.
            if (message.Size() > kMaxLiteral) {
                refusal = "NO [TOOBIG] Literal too large";
            } else {
                try {
                    command.insert(*spooledAt, message.View());
                } catch (const std::system_error& e) {
                    service::LogError(connection.PeerAddress() + ": " + e.what());
                    refusal = "NO [SERVERBUG] Cannot keep the message now, try again later";
                }
            }
            message.Clear();
        }
        if (!line->text.empty()) spooledAt.reset();
        command += line->text;
        auto mark = LiteralAtEnd(line->text);
        if (!mark) {
            if (refusal.empty()) co_return command;
            // Read to its end, so the next command is read in step.
            std::string tag = CommandParser(command).Tag().value_or("*");
            if (!co_await connection.Write(tag + " " + refusal + "\r\n")) co_return std::nullopt;
            restart();
            continue;
        }
        if (++literals > kMaxLiterals || mark->size > session.LiteralLimit(command)) {
            if (mark->nonSync) {
                // Its octets are on their way already: the connection cannot go on.
                co_await connection.Write("* BYE [TOOBIG] Literal too large\r\n");
                co_return std::nullopt;
            }
            CommandParser parser(command);
            std::string tag = parser.Tag().value_or("*");
            if (!co_await connection.Write(tag + " NO [TOOBIG] Literal too large\r\n")) co_return std::nullopt;
            restart();
            continue;
        }
        if (!mark->nonSync && !co_await connection.Write("+ Ready for literal data\r\n")) co_return std::nullopt;
        command += "\r\n";
        const bool spool = session.SpoolsLiterals(command);
        if (spool) spooledAt = command.size();
        for (auto left = static_cast<std::size_t>(mark->size); left > 0;) {
            auto some = co_await connection.ReadSome(left);
            if (!some) co_return std::nullopt;
            left -= some->size();
            if (!spool) {
                command += *some;
            } else if (refusal.empty()) {
                try {
                    message.Append(*some);
                } catch (const std::system_error& e) {
                    // The spool is full or failing: the literal is still read to its
                    // end, then the command refused, and the session goes on.
                    service::LogError(connection.PeerAddress() + ": cannot keep an APPEND's message: " + e.what());
                    refusal = "NO [SERVERBUG] Cannot keep the message now, try again later";
                    message.Clear();
                }
            }
        }
    }
}

asio::awaitable<bool> ImapService::Idle(service::LineConnection& connection, Session& session) {
    // A second coroutine on the connection's thread writes what changes while this one
    // waits for DONE; the watcher wakes it after each commit to the database. It is let
    // finish before the session goes on.
    struct Poll {
        explicit Poll(const asio::any_io_executor& ex) : timer(ex) {}
        asio::steady_timer timer;
        bool changed = true;  // look once at the start: a change may have come before
        bool done = false;
        bool finished = false;
    };
    auto executor = co_await asio::this_coro::executor;
    auto poll = std::make_shared<Poll>(executor);
    auto registration = watcher_.Register([executor, poll] {
        asio::post(executor, [poll] {
            poll->changed = true;
            poll->timer.cancel();
        });
    });
    asio::co_spawn(
        executor,
        [&connection, &session, poll]() -> asio::awaitable<void> {
            while (!poll->done) {
                if (!poll->changed) {
                    poll->timer.expires_after(kAutoLogout);
                    std::error_code ignored;
                    co_await poll->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
                    if (poll->done) break;
                    if (!poll->changed) continue;
                }
                poll->changed = false;
                std::string updates = session.IdleUpdates();
                if (!updates.empty() && !co_await connection.Write(updates)) break;
            }
            poll->finished = true;
        },
        asio::detached);
    auto line = co_await connection.ReadLine();
    registration.reset();
    poll->done = true;
    poll->timer.cancel();
    while (!poll->finished) {
        asio::steady_timer wait(executor, std::chrono::milliseconds(5));
        std::error_code ignored;
        co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (!line || line->tooLong) co_return false;
    co_return co_await connection.Write(session.IdleEnd(line->text).text);
}

// GCC 12 takes asio's recycling coroutine-frame allocator for a mismatched new and
// delete in this function (a false positive: both are asio's own operators).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<void> ImapService::Serve(asio::ip::tcp::socket socket, bool implicitTls) {
    // A reply goes out as soon as it is complete, never held back for the client's
    // acknowledgement of the one before (Nagle's rule would add its delayed ACK to each).
    std::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    service::LineConnection connection(std::move(socket), kAutoLogout);
    const service::ServerTls::Setup tls = tls_.Current();
    if (implicitTls && (!tls.context || !co_await connection.StartTls(*tls.context))) co_return;
    const std::string& peer = connection.PeerAddress();
    Session session(root_, {.tlsOffered = tls.context != nullptr,
                            .secure = implicitTls,
                            .loginNeedsTls = tls.settings.loginNeedsTls,
                            .loopbackPeer = service::IsLoopbackAddress(peer),
                            .appendLimit = appendLimit_,
                            .snapshots = snapshots_,
                            .stores = stores_});
    if (!co_await connection.Write(session.Greeting())) co_return;
    // An APPEND's message past a small buffer waits in a temporary file.
    service::SpooledData message(root_);
    while (auto command = co_await ReadCommand(connection, session, message)) {
        // A trusted webmail's checks count under the address it names for its user.
        const std::string client = brake_.ClientFor(peer, session.originatingIp());
        if (session.ChecksPassword(*command)) co_await service::Pause(brake_.Turn(client));
        // The connection has a thread of its own: the store calls may block here.
        Reply reply = session.Handle(*command, &message);
        message.Clear();
        if (!reply.logNote.empty()) service::LogWarning(peer + ": " + reply.logNote);
        // The brake writes the failure's log line.
        if (reply.loginFailed) co_await service::Pause(brake_.Failed(client, reply.loginUser));
        // The pieces of a long reply go out in writes of up to kWriteChunk bytes.
        std::string out = std::move(reply.text);
        if (reply.more)
            while (auto piece = reply.more()) {
                out += *piece;
                if (out.size() < kWriteChunk) continue;
                if (!co_await connection.Write(out)) co_return;
                out.clear();
            }
        if (!out.empty() && !co_await connection.Write(out)) co_return;
        switch (reply.after) {
            case Reply::After::kClose:
                co_await connection.Finish();
                co_return;
            case Reply::After::kDrop: co_return;
            case Reply::After::kStartTls:
                if (!co_await connection.StartTls(*tls.context)) co_return;
                session.TlsStarted();
                break;
            case Reply::After::kIdle:
                if (!co_await Idle(connection, session)) co_return;
                break;
            case Reply::After::kContinue:
            case Reply::After::kSasl: break;
        }
    }
    if (connection.TimedOut()) co_await connection.Write("* BYE Autologout; idle for too long\r\n");
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace orvex::imap
