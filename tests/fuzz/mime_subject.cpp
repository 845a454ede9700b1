// Fuzzes the subject reader: the input is a message (its header block decides), and
// once more a header value for the encoded-word decoder. A value without "=?" holds no
// encoded word and must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/mime_subject.h"
#include "tests/fuzz/require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    orvex::MessageSubject(input);
    std::string decoded = orvex::DecodeHeaderWords(input);
    if (input.find("=?") == std::string_view::npos)
        orvex::fuzz::Require(decoded == input, "a value without encoded words stays as it is", input);
    return 0;
}
