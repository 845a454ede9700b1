/*
 * Enciphers and deciphers short texts with DES, one 8-byte block at a time. A key string is folded
 * into an 8-byte key, the text is zero-filled to whole blocks, and each output byte is written as
 * two upper-case hex digits. Deciphering reverses these steps and stops at the first zero byte, so
 * the fill is dropped.
 */
#include "store/cipher.h"

#include <nettle/des.h>

#include <optional>
#include <vector>

namespace orvex {

namespace {

des_ctx PrepareKey(std::string_view keyString) {
    CipherKey key = MakeCipherKey(keyString);
    des_ctx ctx;
    // The return value only reports a weak key; the schedule is set either way.
    (void)des_set_key(&ctx, key.data());
    return ctx;
}

std::optional<std::uint8_t> HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return std::nullopt;
}

}  // namespace

CipherKey MakeCipherKey(std::string_view keyString) {
    CipherKey key{};
    for (size_t i = 0; i < keyString.size(); ++i) {
        size_t position = i + 1;
        // Character i is added with wrap-around to byte (i+1) mod 8. A 3-character key fills bytes
        // 1 to 3 and leaves the rest 0, and a ninth character is added onto byte 1 again.
        key[position % 8] = static_cast<std::uint8_t>(key[position % 8] + static_cast<std::uint8_t>(keyString[i]));
    }
    return key;
}

std::string EncryptText(std::string_view plain, std::string_view keyString) {
    des_ctx ctx = PrepareKey(keyString);
    // Five characters give one block (16 hex digits) and nine give two (32), while the empty text
    // still gives one all-zero block.
    size_t blocks = plain.empty() ? 1 : (plain.size() + 7) / 8;
    std::vector<std::uint8_t> data(blocks * 8, 0);
    for (size_t i = 0; i < plain.size(); ++i) data[i] = static_cast<std::uint8_t>(plain[i]);
    std::vector<std::uint8_t> out(data.size());
    des_encrypt(&ctx, data.size(), out.data(), data.data());

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(out.size() * 2);
    for (auto b : out) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0x0F]);
    }
    return text;
}

std::string DecryptText(std::string_view cipher, std::string_view keyString) {
    if (cipher.empty()) return {};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(cipher.size() / 2 + 8);
    for (size_t i = 0; i < cipher.size(); i += 2) {
        auto high = HexDigit(cipher[i]);
        if (!high) return {};
        // With an odd number of digits, the last one becomes a whole byte with a value from 0 to
        // 15.
        if (i + 1 == cipher.size()) {  // a final single digit is a byte of its own
            bytes.push_back(*high);
            break;
        }
        auto low = HexDigit(cipher[i + 1]);
        if (!low) return {};
        bytes.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    // des_decrypt works only on whole blocks, so the bytes are zero-filled to a multiple of 8.
    bytes.resize((bytes.size() + 7) / 8 * 8, 0);

    des_ctx ctx = PrepareKey(keyString);
    std::vector<std::uint8_t> plain(bytes.size());
    des_decrypt(&ctx, bytes.size(), plain.data(), bytes.data());

    std::string result;
    for (auto b : plain) {
        if (b == 0) break;
        result.push_back(static_cast<char>(b));
    }
    return result;
}

}  // namespace orvex
