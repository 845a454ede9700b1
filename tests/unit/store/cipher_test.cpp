#include <gtest/gtest.h>

#include "store/cipher.h"

namespace orvex {
namespace {

// A key string whose folding gives exactly these 8 DES key bytes: character p goes
// to byte p mod 8, so the eighth character lands in byte 0.
std::string KeyStringFor(const CipherKey& key) {
    std::string s;
    for (int p = 1; p <= 8; ++p) s.push_back(static_cast<char>(key[p % 8]));
    return s;
}

TEST(Cipher, FipsVectors) {
    struct Case {
        CipherKey key;
        std::string plain;
        std::string cipher;
    };
    const Case cases[] = {
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "Now is t", "3FA40E8A984D4815"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "Now is the time for all ",
         "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
        {{0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1},
         std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8), "85E813540F0AB405"},
    };
    for (const auto& c : cases) {
        std::string keyString = KeyStringFor(c.key);
        ASSERT_EQ(MakeCipherKey(keyString), c.key);
        EXPECT_EQ(EncryptText(c.plain, keyString), c.cipher);
        EXPECT_EQ(DecryptText(c.cipher, keyString), c.plain);
    }
}

TEST(Cipher, KeyFolding) {
    EXPECT_EQ(MakeCipherKey("qzv"), (CipherKey{0, 'q', 'z', 'v', 0, 0, 0, 0}));
    // The ninth character is added to the byte of the first, modulo 256.
    CipherKey nine = MakeCipherKey("abcdefghi");
    EXPECT_EQ(nine[1], static_cast<std::uint8_t>('a' + 'i'));
    EXPECT_EQ(nine[0], 'h');
    EXPECT_EQ(MakeCipherKey(""), CipherKey{});
}

TEST(Cipher, LengthsAndRoundTrips) {
    struct Case {
        std::string plain;
        size_t digits;
    };
    const Case cases[] = {{"", 16}, {"a", 16}, {"12345678", 16}, {"123456789", 32}, {"pa ss'word\"", 32}};
    for (auto key : {kMailboxKey, kSettingsKey}) {
        for (const auto& c : cases) {
            std::string text = EncryptText(c.plain, key);
            EXPECT_EQ(text.size(), c.digits) << c.plain;
            EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
            EXPECT_EQ(DecryptText(text, key), c.plain);
            EXPECT_EQ(EncryptText(c.plain, key), text) << "no random element";
        }
    }
    EXPECT_NE(EncryptText("secret", kMailboxKey), EncryptText("secret", kSettingsKey));
}

TEST(Cipher, DecryptErrorsGiveEmptyText) {
    std::string good = EncryptText("secret", kMailboxKey);
    std::string lower = good;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(DecryptText(lower, kMailboxKey), "secret");
    EXPECT_EQ(DecryptText("", kMailboxKey), "");
    EXPECT_EQ(DecryptText("12G4567890ABCDEF", kMailboxKey), "");
    EXPECT_EQ(DecryptText(good.substr(0, 15) + " ", kMailboxKey), "");
    // An odd final digit is converted alone and the short block zero-filled: no error.
    EXPECT_NO_THROW(DecryptText(good.substr(0, 15), kMailboxKey));
}

}  // namespace
}  // namespace orvex
