// One SMTP connection: reads lines, feeds the session, writes its replies. Store calls
// run off the I/O threads: lookups (RCPT, AUTH) on the host's blocking pool, message
// deliveries on a pool of their own. A delivery waiting for the database's write lock
// holds up no other session, and deliveries that all wait cannot stall the lookups,
// which a write lock does not block.
#pragma once

#include <asio.hpp>

#include <memory>

#include "service/service_host.h"
#include "smtp/session_settings.h"

namespace orvex::smtp {

asio::awaitable<void> ServeSmtpConnection(service::ServiceHost& host, service::BlockingPool& deliveries,
                                          asio::ip::tcp::socket socket, std::shared_ptr<const SessionSettings> settings);

}  // namespace orvex::smtp
