// Fuzzes the password cipher: the input is deciphered as a stored password under both
// keys, and a password (the input up to its first zero byte, as zero fill ends it) must
// come back from EncryptText as upper-case hex that DecryptText turns into it again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/cipher.h"
#include "tests/fuzz/require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::string_view key : {kMailboxKey, kSettingsKey}) {
        DecryptText(input, key);
        std::string_view password = input.substr(0, input.find('\0'));
        std::string cipher = EncryptText(password, key);
        fuzz::Require(cipher.size() == 16 * (password.empty() ? 1 : (password.size() + 7) / 8) &&
                          cipher.find_first_not_of("0123456789ABCDEF") == std::string::npos,
                      "a cipher text is 16 upper-case hex digits per block", cipher);
        fuzz::Require(DecryptText(cipher, key) == password, "a password deciphers to itself", password);
    }
    return 0;
}
