// DKIM signatures (relaxed/relaxed, rsa-sha256 and ed25519-sha256) for mail that leaves
// for the outside: the keys in use are read once, and each message gets one signature
// per key of the domain of its From field.
#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/dkim_keys.h"

namespace orvex {

// The header fields signed when present, in this order; From once more than it occurs,
// so that no From field can be added without breaking the signature.
inline constexpr std::string_view kDkimSignedFields[] = {
    "From",       "To",           "Cc",       "Subject",     "Date",      "Message-ID",
    "MIME-Version", "Content-Type", "Reply-To", "In-Reply-To", "References"};

// The domain of the first address of the message's From field, in lower case; "" when
// there is no From field or no address in it.
std::string FromDomain(std::string_view message);

class DkimSigner {
public:
    struct Key {
        DkimKeyFile file;
        DkimPrivateKey key;
    };

    DkimSigner() = default;
    // Reads the keys in use of the install directory. A key file that cannot be read is
    // left out and named in Problems().
    static DkimSigner Load(const std::filesystem::path& root);

    void Add(Key key);
    bool Signs(std::string_view domain) const { return keys_.contains(std::string(domain)); }
    const std::map<std::string, std::vector<Key>>& Keys() const { return keys_; }
    const std::vector<std::string>& Problems() const { return problems_; }

    // The DKIM-Signature fields for the message (each ending with CR LF, RSA first), to be
    // put before its first line; "" when the domain has no key. domain: the signing
    // domain, the From field's.
    std::string Sign(std::string_view message, std::string_view domain, std::time_t now) const;

private:
    std::map<std::string, std::vector<Key>> keys_;
    std::vector<std::string> problems_;
};

}  // namespace orvex
