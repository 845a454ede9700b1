// Builds the message data from the pieces of the DATA lines: CR LF "." CR LF ends it,
// a line that begins with ".." loses its first period, every line is kept with CR LF.
// A line starts only after CR LF: a lone LF is kept as a line end of the text but never
// starts a "." line, so a client cannot end the data with LF "." LF and have the rest
// read as commands of a transaction it did not authenticate. Octets beyond the keep
// limit are counted but not held, and what is held goes to a temporary file past a
// small buffer (SpooledData), so a session's memory stays small whatever it sends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "service/line_connection.h"
#include "smtp/message_acceptance.h"

namespace orvex::smtp {

class MessageAssembler {
public:
    // keepLimit: the most octets held; nullopt holds none. spoolDir: where the data
    // goes past SpooledData's memory part (empty: it stays in memory).
    explicit MessageAssembler(std::optional<std::int64_t> keepLimit, std::filesystem::path spoolDir = {})
        : keepLimit_(keepLimit) {
        message_.data = service::SpooledData(std::move(spoolDir));
    }

    // Adds the next piece; true once the end of the data has been read.
    bool Add(const service::LineConnection::Piece& piece);
    ReceivedData Take() { return std::move(message_); }
    // The octets of memory the data holds now.
    std::size_t MemoryHeld() const { return message_.data.MemoryHeld(); }

private:
    void Append(std::string_view octets);

    std::optional<std::int64_t> keepLimit_;
    ReceivedData message_;
    bool atLineStart_ = true;  // the last line end was CR LF (or the data just began)
};

}  // namespace orvex::smtp
