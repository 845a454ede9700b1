// The fuzz input read as a client's stream, the way the services' connections read it
// (service::LineConnection): lines end with LF, a CR right before it is dropped (message
// data tells a CR LF end from a lone LF), and a line longer than kMaxLine is reported
// as too long. Text after the last LF is an
// unfinished line: the peer closed, so it is never read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "service/line_connection.h"

namespace orvex::fuzz {

class LineReader {
public:
    explicit LineReader(std::span<const std::uint8_t> input)
        : rest_(reinterpret_cast<const char*>(input.data()), input.size()) {}

    struct Line {
        std::string_view text;
        bool tooLong = false;
    };
    std::optional<Line> NextLine();

    // Message data: a line in pieces of at most kMaxLine octets, never splitting a CR LF.
    using Piece = service::LineConnection::Piece;
    std::optional<Piece> NextPiece();

private:
    std::string_view rest_;
};

}  // namespace orvex::fuzz
