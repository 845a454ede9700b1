// One SMTP connection: reads lines, feeds the session, writes its replies. Store calls
// run on the host's blocking pool, so a session waiting for the database holds up no
// other session.
#pragma once

#include <asio.hpp>

#include <memory>

#include "service/service_host.h"
#include "smtp/session_settings.h"

namespace orvex::smtp {

asio::awaitable<void> ServeSmtpConnection(service::ServiceHost& host, asio::ip::tcp::socket socket,
                                          std::shared_ptr<const SessionSettings> settings);

}  // namespace orvex::smtp
