// orvexctl cipher: the password cipher, for scripts.
#include <iostream>

#include "store/cipher.h"
#include "tools/orvexctl/command.h"

namespace orvexctl {
namespace {

constexpr const char* kUsage =
    "usage: orvexctl cipher encrypt|decrypt --key mailbox|settings [TEXT]\n\n"
    "Without TEXT the first line of standard input is used, so a password need not\n"
    "appear on a command line. The mailbox key serves mailbox passwords, the settings\n"
    "key the password parameters.\n";

int RunCipher(const Context& ctx) {
    const auto& a = ctx.args;
    if (WantsHelp(a)) {
        std::cout << kUsage;
        return 0;
    }
    // Accepts exactly: verb, --key, key name, and optionally the text, so three or four words.
    if (a.size() < 3 || a.size() > 4 || a[1] != "--key") throw UsageError("bad arguments; see 'orvexctl cipher --help'");
    std::string_view key;
    if (a[2] == "mailbox") key = orvex::kMailboxKey;
    else if (a[2] == "settings") key = orvex::kSettingsKey;
    else throw UsageError("--key must be mailbox or settings");
    // Without a fourth word the text is read through ReadSecretLine with a "Text: " prompt.
    std::string text = a.size() == 4 ? a[3] : ReadSecretLine("Text: ");
    // The verb is checked only after the text is read, so a bad verb is reported after the user
    // has already typed the text.
    if (a[0] == "encrypt") std::cout << orvex::EncryptText(text, key) << '\n';
    else if (a[0] == "decrypt") std::cout << orvex::DecryptText(text, key) << '\n';
    else throw UsageError("first word must be encrypt or decrypt");
    return 0;
}

const Registration reg{{"cipher", "encipher or decipher a password", &RunCipher}};

}  // namespace
}  // namespace orvexctl
