#include <string.h>

#include "store/cipher.h"
#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex {

namespace {
// Overwrites a copy of a typed secret before its memory is given back.
void Wipe(std::string& s) {
    explicit_bzero(s.data(), s.size());
    s.clear();
}
}  // namespace

bool TvkMailServer::CheckAdministrator(std::string_view user, std::string_view password) {
    std::string name(Trim(GetPara("Administrator")));
    std::string stored(Trim(GetPara("Pass")));
    std::string typed(Trim(password));
    std::string enciphered = EncryptText(typed, kSettingsKey);
    bool passed = Trim(user) == name && enciphered == stored;
    Wipe(typed);
    Wipe(enciphered);
    return passed;
}

}  // namespace orvex
