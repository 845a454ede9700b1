// A stored message as the lines of a multi-line POP3 reply.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvex::pop3 {

// Turns message text into reply lines a piece at a time, so a message is never held
// whole: every line of the text (ended by CR LF, CR or LF) is sent with CR LF, and a
// line that begins with "." gets one more "." in front, so that only the final "."
// ends the reply. A line end split between two pieces is still one line end.
//
// In head mode (TOP) the lines end after the first blank line (empty or blanks only)
// that is the tenth line or a later one, or with the text when there is none, and one
// empty line follows them.
class LineStuffer {
public:
    enum class Mode { kWhole, kHead };
    explicit LineStuffer(Mode mode = Mode::kWhole) : mode_(mode) {}

    // Appends the lines of the next octets of the text to out; false once the head is
    // complete and no more text is wanted.
    bool Add(std::string_view text, std::string& out);
    // Ends the text: a last line without a line end gets one, and the head its empty line.
    void Finish(std::string& out);

private:
    void EndLine();

    Mode mode_;
    bool atLineStart_ = true;  // nothing of the current line has been sent
    bool afterCr_ = false;     // the last line end was a CR: an LF right after it belongs to it
    bool lineBlank_ = true;    // the current line holds blanks only so far
    std::size_t lineNumber_ = 1;
    bool headDone_ = false;
};

// The whole text, stuffed as above.
std::string StuffedLines(std::string_view text);

// The head lines of TOP, stuffed as above and followed by one empty line.
std::string TopLines(std::string_view text);

}  // namespace orvex::pop3
