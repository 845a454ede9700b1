/*
 * Splits the fuzz input from the front of rest_ the way the services' connections split a stream,
 * each call consuming what it returns.
 */
#include "tests/fuzz/line_reader.h"

#include "service/line_connection.h"

namespace orvex::fuzz {

namespace {
constexpr std::size_t kMaxLine = service::LineConnection::kMaxLine;
}

std::optional<LineReader::Line> LineReader::NextLine() {
    std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view text = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // The over-long line is still consumed through its LF, so the next call starts after it.
    if (text.size() > kMaxLine) return Line{{}, true};
    return Line{text, false};
}

std::optional<LineReader::Piece> LineReader::NextPiece() {
    // Looking at most kMaxLine + 2 octets ahead finds only an LF that ends a short enough line, CR
    // included.
    std::size_t end = rest_.substr(0, kMaxLine + 2).find('\n');
    if (end != std::string_view::npos) {
        std::string_view text = rest_.substr(0, end);
        bool crlf = !text.empty() && text.back() == '\r';
        if (crlf) text.remove_suffix(1);
        if (text.size() <= kMaxLine) {
            rest_.remove_prefix(end + 1);
            return Piece{text, true, !crlf};
        }
    }
    if (rest_.size() <= kMaxLine) return std::nullopt;
    // When the piece's last octet would be a CR, that CR is left for the next piece, so a CR LF is
    // never split.
    std::size_t size = rest_[kMaxLine - 1] == '\r' ? kMaxLine - 1 : kMaxLine;
    Piece piece{rest_.substr(0, size), false};
    rest_.remove_prefix(size);
    return piece;
}

}  // namespace orvex::fuzz
