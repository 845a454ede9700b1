// What a reload found changed in the server parameters, written to the service log.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvex::service {

using ParameterRows = std::vector<std::pair<std::string, std::string>>;

// Logs one line per parameter added, removed or changed between before and after
// ("reload: SmtpMailLimit: 10000000 -> 1000"; passwords only as "changed") and returns
// the names of those parameters. Names compare without regard to case.
std::vector<std::string> LogParameterChanges(const ParameterRows& before, const ParameterRows& after);

}  // namespace orvex::service
