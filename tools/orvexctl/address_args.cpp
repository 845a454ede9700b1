/*
 * Turns command-line domain and address text into checked values: each is trimmed, passed to the
 * store's fault function, and a non-empty fault text is thrown as a UsageError.
 */
#include "tools/orvexctl/address_args.h"

#include "store/address_form.h"
#include "store/text_util.h"
#include "tools/orvexctl/command.h"

namespace orvexctl {

std::string CheckedDomain(std::string_view name) {
    std::string_view d = orvex::Trim(name);
    if (std::string fault = orvex::DomainNameFault(d); !fault.empty()) throw UsageError(fault);
    return std::string(d);
}

Address CheckedAddress(std::string_view address) {
    std::string_view a = orvex::Trim(address);
    if (std::string fault = orvex::AddressFault(a); !fault.empty()) throw UsageError(fault);
    // Splits at the first '@'.
    size_t at = a.find('@');
    return {std::string(a.substr(0, at)), std::string(a.substr(at + 1))};
}

}  // namespace orvexctl
