// JSON output of orvexctl. Texts from the database may be in any single-byte charset;
// a byte sequence that is not UTF-8 is written as U+FFFD, so the output always parses.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace orvexctl {

// Fields keep the order they are written in.
using Json = nlohmann::ordered_json;

// The value as one line of JSON text.
inline std::string JsonText(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace orvexctl
