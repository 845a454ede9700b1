// DKIM signing keys, kept in the install directory:
//   dkim/DOMAIN/SELECTOR.rsa.key       an RSA 2048-bit private key (PEM, mode 0600)
//   dkim/DOMAIN/SELECTOR.ed25519.key   an Ed25519 private key (PEM, mode 0600)
// A domain signs with at most one key per algorithm: of several, the one written last.
#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct evp_pkey_st;

namespace orvex {

enum class DkimAlgorithm { Rsa, Ed25519 };

// "rsa" or "ed25519": the file name's part and the key record's k= tag.
std::string_view DkimAlgorithmName(DkimAlgorithm algorithm);
std::optional<DkimAlgorithm> ParseDkimAlgorithm(std::string_view name);

// Names that may become a file name and a DNS label: a domain of letters, digits,
// hyphens and dots (no empty label); a selector of letters, digits and hyphens.
bool IsDkimDomainName(std::string_view domain);
bool IsDkimSelector(std::string_view selector);

struct DkimKeyFile {
    std::string domain;  // lower case
    std::string selector;
    DkimAlgorithm algorithm = DkimAlgorithm::Rsa;
    std::filesystem::path path;
    std::filesystem::file_time_type written;
};

std::filesystem::path DkimKeyDir(const std::filesystem::path& root);

// Every key file under the install directory, by domain, algorithm and selector.
// Files whose names do not follow the layout are not listed.
std::vector<DkimKeyFile> ListDkimKeys(const std::filesystem::path& root);

// The keys a domain signs with: per domain and algorithm the one written last.
std::vector<DkimKeyFile> DkimKeysInUse(const std::filesystem::path& root);

// The selector keygen picks when none is given: "rsa" or "ed25519" and the day, as in
// "rsa-20261213", so a new key never takes the name of one still published.
std::string DefaultDkimSelector(DkimAlgorithm algorithm, std::time_t now);

using DkimPrivateKey = std::shared_ptr<evp_pkey_st>;

// Makes a new key and writes it, never replacing a file. When this process runs as
// root the file is given to the owner of the install directory (the services'
// account). Throws std::runtime_error with the reason.
DkimKeyFile GenerateDkimKey(const std::filesystem::path& root, std::string_view domain, std::string_view selector,
                            DkimAlgorithm algorithm);

// Reads a key file; throws std::runtime_error when it holds no key of its algorithm.
DkimPrivateKey LoadDkimKey(const DkimKeyFile& file);

// The public key as the p= tag carries it: base64 of the SubjectPublicKeyInfo for RSA,
// of the 32 raw octets for Ed25519.
std::string DkimPublicKeyData(const DkimPrivateKey& key, DkimAlgorithm algorithm);

// The TXT record's text: "v=DKIM1; k=rsa; p=...".
std::string DkimKeyRecord(const DkimPrivateKey& key, DkimAlgorithm algorithm);

// The record's owner name: "SELECTOR._domainkey.DOMAIN".
std::string DkimRecordName(const DkimKeyFile& file);

// The record as a zone file line, its text cut into strings of at most 255 octets.
std::string DkimZoneLine(const DkimKeyFile& file, std::string_view recordText);

}  // namespace orvex
