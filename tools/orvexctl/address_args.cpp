#include "tools/orvexctl/address_args.h"

#include "store/text_util.h"
#include "tools/orvexctl/command.h"

namespace orvexctl {

namespace {
bool Control(unsigned char c) { return c <= ' ' || c == 0x7F; }
}  // namespace

std::string CheckedDomain(std::string_view name) {
    std::string_view d = orvex::Trim(name);
    if (d.empty()) throw UsageError("the domain name is empty");
    for (unsigned char c : d)
        if (Control(c) || std::string_view("@\"'/\\<>").find(static_cast<char>(c)) != std::string_view::npos)
            throw UsageError("'" + std::string(d) + "' is not a domain name");
    if (d.front() == '.' || d.back() == '.' || d.find("..") != std::string_view::npos)
        throw UsageError("'" + std::string(d) + "' is not a domain name");
    return std::string(d);
}

Address CheckedAddress(std::string_view address) {
    std::string_view a = orvex::Trim(address);
    size_t at = a.find('@');
    if (at == std::string_view::npos || at == 0 || a.find('@', at + 1) != std::string_view::npos)
        throw UsageError("'" + std::string(a) + "' is not an address of the form name@domain");
    std::string_view box = a.substr(0, at);
    for (unsigned char c : box)
        if (Control(c) || std::string_view("\"(),:;<>[\\]/").find(static_cast<char>(c)) != std::string_view::npos)
            throw UsageError("'" + std::string(a) + "' is not a valid mailbox name");
    return {std::string(box), CheckedDomain(a.substr(at + 1))};
}

}  // namespace orvexctl
