/*
 * Checks the domain, mailbox and whole-address forms by scanning for refused characters and
 * malformed dots or "@" signs. Each check returns a readable reason, or an empty string when the
 * text passes, so callers test for emptiness.
 */
#include "store/address_form.h"

namespace orvex {

namespace {

// Space counts as a control character here, so any blank in a name is refused, along with every
// byte below it and DEL.
bool Control(unsigned char c) { return c <= ' ' || c == 0x7F; }

bool HasAnyOf(std::string_view text, std::string_view set) {
    for (unsigned char c : text)
        if (Control(c) || set.find(static_cast<char>(c)) != std::string_view::npos) return true;
    return false;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

std::string DomainNameFault(std::string_view domain) {
    if (domain.empty()) return "the domain name is empty";
    if (HasAnyOf(domain, "@\"'/\\<>") || domain.front() == '.' || domain.back() == '.' ||
        domain.find("..") != std::string_view::npos)
        return Quoted(domain) + " is not a domain name";
    return {};
}

std::string BoxNameFault(std::string_view box) {
    if (box.empty()) return "the mailbox name is empty";
    if (HasAnyOf(box, "\"(),:;<>[\\]/@")) return Quoted(box) + " is not a valid mailbox name";
    return {};
}

std::string AddressFault(std::string_view address) {
    size_t at = address.find('@');
    // There must be exactly one "@" with at least one character before it; "@b", "ab" and "a@b@c"
    // all fail here.
    if (at == std::string_view::npos || at == 0 || address.find('@', at + 1) != std::string_view::npos)
        return Quoted(address) + " is not an address of the form name@domain";
    // A bad mailbox part is reported with the whole address quoted, not just the part before "@".
    if (!BoxNameFault(address.substr(0, at)).empty()) return Quoted(address) + " is not a valid mailbox name";
    return DomainNameFault(address.substr(at + 1));
}

}  // namespace orvex
