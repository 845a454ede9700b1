// A stored message sent as the lines of a multi-line reply, read from its file a
// piece at a time as the connection takes them: a session holds a few dozen KB of a
// message, whatever its size and however slowly the client reads.
#pragma once

#include <fstream>
#include <string>

#include "pop3/message_lines.h"

namespace orvex::pop3 {

class MessageStream {
public:
    static constexpr std::size_t kPieceSize = 64 * 1024;

    MessageStream(std::ifstream file, LineStuffer::Mode mode) : file_(std::move(file)), stuffer_(mode) {}

    // Appends the lines of the next piece of the file to out; false once they were the
    // last (so that the reply's end goes out with them, not in a write of its own).
    bool Next(std::string& out);

private:
    std::ifstream file_;
    LineStuffer stuffer_;
    bool finished_ = false;
};

}  // namespace orvex::pop3
