#include "pop3/message_lines.h"

#include <algorithm>
#include <cstring>

namespace orvex::pop3 {

namespace {

// The head of TOP ends at the first blank line that is at least this line number.
constexpr std::size_t kFirstHeadEnd = 10;

bool AllBlank(std::string_view octets) {
    return std::all_of(octets.begin(), octets.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

}  // namespace

bool LineStuffer::Add(std::string_view text, std::string& out) {
    while (!text.empty() && !headDone_) {
        if (afterCr_) {
            afterCr_ = false;
            if (text.front() == '\n') {
                text.remove_prefix(1);
                continue;
            }
        }
        // The line's octets run to the next CR or LF; every RETR goes through here, so
        // the ends are found with memchr: the LF first, then a CR before it.
        const char* lf = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
        std::size_t end = lf ? static_cast<std::size_t>(lf - text.data()) : text.size();
        if (const void* cr = std::memchr(text.data(), '\r', end)) end = static_cast<const char*>(cr) - text.data();
        std::string_view run = text.substr(0, end);
        if (!run.empty()) {
            if (atLineStart_ && run.front() == '.') out += '.';
            out += run;
            atLineStart_ = false;
            if (mode_ == Mode::kHead && lineBlank_) lineBlank_ = AllBlank(run);
        }
        if (end == text.size()) break;  // the line goes on in the next piece
        out += "\r\n";
        afterCr_ = text[end] == '\r';
        text.remove_prefix(end + 1);
        EndLine();
    }
    return !headDone_;
}

void LineStuffer::EndLine() {
    if (mode_ == Mode::kHead && lineNumber_ >= kFirstHeadEnd && lineBlank_) headDone_ = true;
    ++lineNumber_;
    atLineStart_ = true;
    lineBlank_ = true;
}

void LineStuffer::Finish(std::string& out) {
    if (!atLineStart_) {
        out += "\r\n";
        EndLine();
    }
    if (mode_ == Mode::kHead) out += "\r\n";
}

std::string StuffedLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 8);
    LineStuffer stuffer;
    stuffer.Add(text, out);
    stuffer.Finish(out);
    return out;
}

std::string TopLines(std::string_view text) {
    std::string out;
    LineStuffer stuffer(LineStuffer::Mode::kHead);
    stuffer.Add(text, out);
    stuffer.Finish(out);
    return out;
}

}  // namespace orvex::pop3
