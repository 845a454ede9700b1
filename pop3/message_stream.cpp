#include "pop3/message_stream.h"

namespace orvex::pop3 {

bool MessageStream::Next(std::string& out) {
    if (finished_) return false;
    char buffer[kPieceSize];
    file_.read(buffer, sizeof buffer);
    auto got = static_cast<std::size_t>(file_.gcount());
    // A read error ends the message where it stands: its status line has been sent.
    bool more = stuffer_.Add(std::string_view(buffer, got), out) && got == sizeof buffer && file_.good();
    if (!more) {
        stuffer_.Finish(out);
        finished_ = true;
    }
    return !finished_;
}

}  // namespace orvex::pop3
