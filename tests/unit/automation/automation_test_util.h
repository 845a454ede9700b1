// Mailboxes and domains for the automation tests, written straight into Mail.dat.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "store/cipher.h"
#include "store/mail_server.h"

namespace orvex::automation::test {

// Inserts a mailbox row straight into aLocalBox. The address is split at its first '@' into local
// part and domain, so it must contain one. The password is stored as EncryptText with kMailboxKey.
// A nullopt sizeMb or name becomes NULL.
inline void AddMailBox(const std::filesystem::path& root, std::string_view address, std::string_view password,
                       std::optional<std::int64_t> sizeMb = 10, std::optional<std::string> name = "Owner") {
    TvkMailServer store(root);
    auto at = address.find('@');
    std::string cipher = EncryptText(password, kMailboxKey);
    store.Db()
        .Prepare("INSERT INTO aLocalBox (MailBox, LocalBox, tDomain, tPassword, tSize, Name) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .Bind({address, address.substr(0, at), address.substr(at + 1), std::string_view(cipher),
               sizeMb ? SqlValue(*sizeMb) : SqlValue(nullptr),
               name ? SqlValue(std::string_view(*name)) : SqlValue(nullptr)})
        .Run();
}

// Returns the stored, still encrypted tPassword for the address, or the empty string when no row
// matches. Tests compare it with EncryptText of the expected plain text.
inline std::string StoredPassword(const std::filesystem::path& root, std::string_view address) {
    TvkMailServer store(root);
    auto& q = store.Db().Prepare("SELECT tPassword FROM aLocalBox WHERE MailBox = ?1");
    q.Bind({address});
    std::string value = q.Step() ? q.Text(0) : std::string();
    q.Reset();
    return value;
}

}  // namespace orvex::automation::test
