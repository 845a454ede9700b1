// The forms a name must have to stand in a mail address, checked before the directory
// stores one: the console and orvexctl refuse what would make an address that mail can
// never reach. Each check takes the trimmed text and returns why it is refused, or an
// empty text when it is fine.
#pragma once

#include <string>
#include <string_view>

namespace orvex {

// A domain name: not empty, no blank, control character, "@", quote, slash or angle
// bracket, and no empty label (leading, trailing or doubled dot).
std::string DomainNameFault(std::string_view domain);

// The part of an address before "@": not empty, no blank, control character or any of
// the characters that end an address or open a comment ("(),:;<>[\]/@ and the double
// quote).
std::string BoxNameFault(std::string_view box);

// A whole address box@domain, its two parts checked as above.
std::string AddressFault(std::string_view address);

}  // namespace orvex
