/*
 * Wraps nettle's Base64 routines. Encoding writes the raw output with no line breaks, and decoding
 * sizes its buffer for the worst case, then shrinks it to what was decoded.
 */
#include "store/base64.h"

#include <nettle/base64.h>

namespace orvex {

std::string Base64Encode(std::string_view data) {
    std::string out(BASE64_ENCODE_RAW_LENGTH(data.size()), '\0');
    base64_encode_raw(reinterpret_cast<char*>(out.data()), data.size(),
                      reinterpret_cast<const std::uint8_t*>(data.data()));
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    std::string out(BASE64_DECODE_LENGTH(text.size()), '\0');
    std::size_t length = out.size();
    // When nettle rejects the text, the caller gets nullopt rather than the bytes decoded so far.
    if (!base64_decode_update(&ctx, &length, reinterpret_cast<std::uint8_t*>(out.data()), text.size(), text.data()))
        return std::nullopt;
    // base64_decode_final only reports missing padding; the whole bytes are decoded already.
    out.resize(length);
    return out;
}

}  // namespace orvex
