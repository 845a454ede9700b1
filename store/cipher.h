// Password cipher: DES (FIPS 46) in ECB mode with zero fill, written as upper-case hex.
// Stored passwords stay interchangeable with every other program of the system.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvex {

// The two key strings of the system. Mailbox passwords (aLocalBox, aInetBox) use the
// mailbox key; passwords kept as server parameters use the settings key.
inline constexpr std::string_view kMailboxKey = "qzv";
inline constexpr std::string_view kSettingsKey = "jqx";

using CipherKey = std::array<std::uint8_t, 8>;

// Folds a key string into 8 bytes: character p (from 1) is added to byte p mod 8.
CipherKey MakeCipherKey(std::string_view keyString);

// Enciphers: 16 hex digits per started 8-byte block, one block for the empty text.
std::string EncryptText(std::string_view plain, std::string_view keyString);

// Deciphers; the empty text on any error (empty input, a non-hex character).
std::string DecryptText(std::string_view cipher, std::string_view keyString);

}  // namespace orvex
