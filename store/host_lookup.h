// How a client finds the addresses of a host it connects to, so that a program can
// give all its clients one resolver.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace orvex {

// Resolves a host name to its addresses (IP texts); throws an exception whose what()
// says why when there is none, or when stop is requested.
using HostLookup = std::function<std::vector<std::string>(const std::string& host, std::stop_token stop)>;

}  // namespace orvex
