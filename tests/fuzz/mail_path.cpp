// Fuzzes the parser of the path in MAIL FROM: and RCPT TO:. The address it gives is a
// piece of the argument without a blank at either end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "smtp/mail_path.h"
#include "tests/fuzz/require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto address = smtp::ParseMailPath(input);
    if (!address) return 0;
    std::string_view value = *address;
    fuzz::Require(input.find(value) != std::string_view::npos, "the address is a piece of the argument", input);
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    fuzz::Require(value.empty() || (!blank(value.front()) && !blank(value.back())),
                  "the address has no blank at either end", input);
    return 0;
}
