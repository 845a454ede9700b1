// One SMTP connection: reads lines, feeds the session, writes its replies. A store call
// runs on the session's I/O thread while another I/O thread is left free to serve
// (InlineSlots); otherwise lookups (RCPT, AUTH) run on the host's blocking pool and
// message deliveries on a pool of their own. A delivery waiting for the database's
// write lock holds up no other session, and deliveries that all wait cannot stall the
// lookups, which a write lock does not block.
// TLS starts at once on a port of implicit TLS (implicitTls), or after STARTTLS. A
// password check waits for the login brake's turn, and a failed AUTH's reply for the
// brake's delay: on a timer, so the thread serves other sessions meanwhile.
#pragma once

#include <asio.hpp>

#include <memory>

#include "service/service_host.h"
#include "smtp/session.h"
#include "smtp/session_settings.h"

namespace orvex::smtp {

asio::awaitable<void> ServeSmtpConnection(service::ServiceHost& host, service::BlockingPool& deliveries,
                                          asio::ip::tcp::socket socket, std::shared_ptr<const SessionSettings> settings,
                                          bool implicitTls = false,
                                          SmtpSession::Port port = SmtpSession::Port::kMail);

}  // namespace orvex::smtp
