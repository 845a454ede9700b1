// DKIM's "relaxed" canonicalization of header fields and of the body, and the split of
// a message into its header fields and its body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// One header field as it stands in the message: its name and every line of it
// (continuation lines included) with their CR LF.
struct HeaderField {
    std::string_view name;
    std::string_view raw;  // "Name: value\r\n\tmore\r\n"
};

// The header fields of a CR LF message, in order, and where its body starts (after the
// empty line; the text's end when there is none). A line that is no field and no
// continuation ends the header, as it does for readers of the message.
struct MessageParts {
    std::vector<HeaderField> fields;
    std::string_view body;
};
MessageParts SplitMessage(std::string_view text);

// "name:value\r\n": the name in lower case, the field unfolded, runs of blanks made one
// space, blanks at the end of the value and around the colon removed.
std::string RelaxedHeader(std::string_view raw);

// Every line with its runs of blanks made one space and its trailing blanks removed,
// the empty lines at the end removed, and a non-empty body ending with CR LF. A lone LF
// ends a line as CR LF does.
std::string RelaxedBody(std::string_view body);

}  // namespace orvex
