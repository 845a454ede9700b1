// Folder names on the wire: IMAP4rev1 writes those beyond ASCII in modified UTF-7 ("&"
// and a base64 run of UTF-16, ending "-"; "&" itself as "&-"), IMAP4rev2 in UTF-8. The
// store keeps the IMAP4rev1 form, so sessions of both revisions name the same folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvex::imap {

// nullopt when the text is not UTF-8.
std::optional<std::string> Utf8ToModifiedUtf7(std::string_view utf8);
// nullopt when the text is not modified UTF-7.
std::optional<std::string> ModifiedUtf7ToUtf8(std::string_view name);

}  // namespace orvex::imap
