/*
 * Server's port accessors each resolve the install directory anew and hand the work to a
 * TvqMailServer built on it, so every call opens the store again.
 */
#include "automation/objects.h"
#include "automation/tvq_mail_server.h"

namespace orvex::automation {

std::int32_t Server::GetSmtpPort() const { return TvqMailServer(Root()).GetSmtpPort(); }
void Server::SetSmtpPort(std::int32_t port) const { TvqMailServer(Root()).SetSmtpPort(port); }
std::int32_t Server::GetPop3Port() const { return TvqMailServer(Root()).GetPop3Port(); }
void Server::SetPop3Port(std::int32_t port) const { TvqMailServer(Root()).SetPop3Port(port); }

}  // namespace orvex::automation
