// Service logging: every line goes to standard error and to syslog (facility mail);
// under systemd (standard error is the journal's stream) to standard error only.
// What the services report as errors of the service itself (failed start attempts,
// unhandled errors) is written here; protocol failures go to the client instead.
#pragma once

#include <string_view>

namespace orvex::service {

// Names the program in every line and opens syslog under that name. Call once, early.
void LogInit(std::string_view program);

void LogInfo(std::string_view text);
void LogWarning(std::string_view text);
void LogError(std::string_view text);

}  // namespace orvex::service
