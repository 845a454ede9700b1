#include "smtp/message_assembler.h"

#include <system_error>

namespace orvex::smtp {

bool MessageAssembler::Add(const service::LineConnection::Piece& piece) {
    std::string_view text = piece.text;
    if (atLineStart_) {
        if (piece.lineEnd && !piece.bareLf && text == ".") return true;
        if (text.substr(0, 2) == "..") text.remove_prefix(1);
    }
    Append(text);
    if (piece.lineEnd) Append("\r\n");
    atLineStart_ = piece.lineEnd && !piece.bareLf;
    return false;
}

void MessageAssembler::Append(std::string_view octets) {
    message_.size += static_cast<std::int64_t>(octets.size());
    if (!message_.kept) return;
    if (!keepLimit_ || message_.size > *keepLimit_) {
        message_.kept = false;
        message_.data.Clear();
        return;
    }
    try {
        message_.data.Append(octets);
    } catch (const std::system_error& e) {
        // The spool is full or failing: the rest of the data is still read to its end,
        // so the reply comes in step and the session goes on; the message is refused.
        message_.kept = false;
        message_.lostReason = e.what();
        message_.data.Clear();
    }
}

}  // namespace orvex::smtp
