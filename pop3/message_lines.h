// A stored message as the lines of a multi-line POP3 reply.
#pragma once

#include <string>
#include <string_view>

namespace orvex::pop3 {

// Every line of the text (ended by CR LF, CR or LF), each sent with CR LF; a line that
// begins with "." gets one more "." in front, so that only the final "." ends the reply.
std::string StuffedLines(std::string_view text);

// The head lines of TOP: the lines up to and including the first blank line (empty or
// blanks only) that is the tenth line or a later one, all lines when there is none,
// stuffed as above and followed by one empty line.
std::string TopLines(std::string_view text);

}  // namespace orvex::pop3
