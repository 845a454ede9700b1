#include "smtp/smtp_connection.h"

#include "service/line_connection.h"
#include "smtp/message_assembler.h"
#include "smtp/session.h"

namespace orvex::smtp {

namespace {
// Reads the data up to its "." line; nullopt when the connection ended first.
asio::awaitable<std::optional<ReceivedData>> ReadMessage(service::LineConnection& conn,
                                                         std::optional<std::int64_t> keepLimit) {
    MessageAssembler message(keepLimit);
    for (;;) {
        auto piece = co_await conn.ReadPiece();
        if (!piece) co_return std::nullopt;
        if (message.Add(*piece)) co_return message.Take();
    }
}
}  // namespace

asio::awaitable<void> ServeSmtpConnection(service::ServiceHost& host, service::BlockingPool& deliveries,
                                          asio::ip::tcp::socket socket, std::shared_ptr<const SessionSettings> settings) {
    service::LineConnection conn(std::move(socket));
    SmtpSession session(std::move(settings), conn.PeerAddress());
    if (!co_await conn.Write(SmtpSession::Greeting().wire)) co_return;
    for (;;) {
        Reply reply;
        if (session.Expecting() == SmtpSession::Expect::kData) {
            auto message = co_await ReadMessage(conn, session.DataKeepLimit());
            if (!message) co_return;  // nothing of an unfinished transaction is stored
            reply = co_await deliveries.Run([&] { return session.OnMessage(*message); });
        } else {
            auto line = co_await conn.ReadLine();
            if (!line) co_return;
            if (line->tooLong)
                reply = session.OnLineTooLong();
            else if (session.NeedsStore(line->text))
                reply = co_await host.Blocking([&] { return session.OnLine(line->text); });
            else
                reply = session.OnLine(line->text);
        }
        if (!co_await conn.Write(reply.wire) || reply.close) co_return;
    }
}

}  // namespace orvex::smtp
