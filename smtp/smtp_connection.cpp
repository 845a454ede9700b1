/*
 * Serves one SMTP connection as a coroutine. On implicit TLS it shakes hands before the greeting,
 * then writes the session's opening and loops. It reads a whole message when the session expects
 * data, or a command line otherwise. Lines that consult the store run on the host's blocking pool,
 * and messages run on the deliveries pool. Each reply is written, then the reply's flags decide
 * whether the connection closes or moves to TLS.
 */
#include "smtp/smtp_connection.h"

#include "service/line_connection.h"
#include "smtp/message_assembler.h"
#include "smtp/session.h"

namespace orvex::smtp {

namespace {
// Reads the data up to its "." line; nullopt when the connection ended first.
asio::awaitable<std::optional<ReceivedData>> ReadMessage(service::LineConnection& conn,
                                                         std::optional<std::int64_t> keepLimit,
                                                         const std::filesystem::path& spoolDir) {
    // Add returns true once a piece ends the data, and only then does Take hand the message over.
    MessageAssembler message(keepLimit, spoolDir);
    for (;;) {
        auto piece = co_await conn.ReadPiece();
        // The peer left mid-data, so the caller gets nullopt and stores nothing.
        if (!piece) co_return std::nullopt;
        if (message.Add(*piece)) co_return message.Take();
    }
}
}  // namespace

// GCC 12 takes asio's recycling coroutine-frame allocator for a mismatched new and
// delete in this function (a false positive: both are asio's own operators).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<void> ServeSmtpConnection(service::ServiceHost& host, service::BlockingPool& deliveries,
                                          asio::ip::tcp::socket socket, std::shared_ptr<const SessionSettings> settings,
                                          bool implicitTls, SmtpSession::Port port) {
    service::LineConnection conn(std::move(socket));
    // A failed handshake ends the coroutine before any reply is written.
    if (implicitTls && !co_await conn.StartTls(*settings->tls)) co_return;
    SmtpSession session(settings, conn.PeerAddress(), implicitTls, port);
    service::LoginBrake& brake = *settings->brake;
    if (!co_await conn.Write(session.Opening().wire)) co_return;
    for (;;) {
        Reply reply;
        if (session.Expecting() == SmtpSession::Expect::kData) {
            auto message = co_await ReadMessage(conn, session.DataKeepLimit(), settings->spoolDir);
            if (!message) co_return;  // nothing of an unfinished transaction is stored
            // The lambda holds session and message by reference; the coroutine frame keeps both
            // alive until the pool's run returns.
            reply = co_await deliveries.Run([&] { return session.OnMessage(std::move(*message)); });
        } else {
            auto line = co_await conn.ReadLine();
            if (!line) co_return;
            // Only a line of normal length can carry a password, so only it waits for the brake's
            // turn.
            if (!line->tooLong && session.ChecksPassword(line->text))
                co_await service::Pause(brake.Turn(conn.PeerAddress()));
            if (line->tooLong)
                reply = session.OnLineTooLong();
            else if (session.NeedsStore(line->text))
                reply = co_await host.Blocking([&] { return session.OnLine(line->text); });
            else
                reply = session.OnLine(line->text);
        }
        // The brake delay is keyed on the peer address and the latest AUTH user name, and the
        // reply waits for it.
        if (reply.loginFailed) co_await service::Pause(brake.Failed(conn.PeerAddress(), session.LoginName()));
        if (!co_await conn.Write(reply.wire)) co_return;
        if (reply.close) {
            co_await conn.Finish();
            co_return;
        }
        // The STARTTLS reply goes out in plain text first, then the handshake runs, and only after
        // it does the session start over.
        if (reply.startTls) {
            if (!co_await conn.StartTls(*settings->tls)) co_return;
            session.TlsStarted();
        }
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace orvex::smtp
