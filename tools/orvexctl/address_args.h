// Checks of the domain names and addresses given on orvexctl's command line.
#pragma once

#include <string>
#include <string_view>

namespace orvexctl {

// The trimmed domain name; UsageError when it is empty or holds a blank, a control
// character, "@", a quote, a slash, or starts or ends with a dot.
std::string CheckedDomain(std::string_view name);

struct Address {
    std::string box, domain;
    std::string Full() const { return box + "@" + domain; }
};

// The trimmed address split at its "@"; UsageError unless it is box@domain with a box
// name free of blanks, control characters and the characters that end an address.
Address CheckedAddress(std::string_view address);

}  // namespace orvexctl
