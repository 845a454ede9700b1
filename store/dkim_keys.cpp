/*
 * Keeps DKIM private keys as files under root/dkim/DOMAIN/SELECTOR.ALGORITHM.key and turns them
 * into text for DNS. ListDkimKeys scans that tree, skipping anything off the layout, and
 * DkimKeysInUse reduces the list to the newest file per domain and algorithm. GenerateDkimKey
 * validates the names, creates the directories, makes a key with OpenSSL and writes it as PEM to a
 * file it creates exclusively. LoadDkimKey reads a listed file back and checks that its key
 * matches the algorithm in the name; DkimPublicKeyData, DkimKeyRecord, DkimRecordName and
 * DkimZoneLine build the TXT record from a loaded key. Failures throw std::runtime_error through
 * Fail.
 */
#include "store/dkim_keys.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <tuple>

#include "store/base64.h"
#include "store/text_util.h"

namespace orvex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKeySuffix = ".key";
// Size of generated RSA keys; loading accepts RSA keys from 1024 bits up.
constexpr int kRsaBits = 2048;

bool IsLabelChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// Wraps the key in a shared_ptr whose deleter is EVP_PKEY_free; a null key stays an empty pointer
// that callers test.
DkimPrivateKey OwnKey(EVP_PKEY* key) { return DkimPrivateKey(key, EVP_PKEY_free); }

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// The key file's name parts, or nullopt when the name is not SELECTOR.ALGORITHM.key.
std::optional<std::pair<std::string, DkimAlgorithm>> ParseKeyName(std::string_view name) {
    if (!name.ends_with(kKeySuffix)) return std::nullopt;
    name.remove_suffix(kKeySuffix.size());
    // "s1.rsa.key" loses ".key", the last dot splits "s1" from "rsa"; "a.b.rsa.key" gives selector
    // "a.b", which IsDkimSelector refuses.
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto algorithm = ParseDkimAlgorithm(name.substr(dot + 1));
    std::string_view selector = name.substr(0, dot);
    if (!algorithm || !IsDkimSelector(selector)) return std::nullopt;
    return std::make_pair(std::string(selector), *algorithm);
}

fs::path KeyPath(const fs::path& root, std::string_view domain, std::string_view selector, DkimAlgorithm algorithm) {
    return DkimKeyDir(root) / std::string(domain) /
           (std::string(selector) + "." + std::string(DkimAlgorithmName(algorithm)) + std::string(kKeySuffix));
}

// Gives path to the owner of the install directory when this process runs as root.
void GiveToServiceAccount(const fs::path& root, const fs::path& path) {
    // Without an effective uid of 0 the file keeps this process's owner.
    if (::geteuid() != 0) return;
    struct stat st {};
    // The uid and gid are copied from the install directory itself.
    if (::stat(root.c_str(), &st) != 0) Fail("cannot read the owner of " + root.string() + ": " + std::strerror(errno));
    if (::chown(path.c_str(), st.st_uid, st.st_gid) != 0)
        Fail("cannot give " + path.string() + " to the services' account: " + std::strerror(errno));
}

EVP_PKEY* NewKey(DkimAlgorithm algorithm) {
    EVP_PKEY* key = algorithm == DkimAlgorithm::Rsa ? EVP_RSA_gen(kRsaBits) : EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key) Fail("cannot make the key");
    return key;
}

}  // namespace

std::string_view DkimAlgorithmName(DkimAlgorithm algorithm) {
    return algorithm == DkimAlgorithm::Rsa ? "rsa" : "ed25519";
}

std::optional<DkimAlgorithm> ParseDkimAlgorithm(std::string_view name) {
    if (name == "rsa") return DkimAlgorithm::Rsa;
    if (name == "ed25519") return DkimAlgorithm::Ed25519;
    return std::nullopt;
}

bool IsDkimDomainName(std::string_view domain) {
    // 253 octets in all; each label may hold at most 63.
    if (domain.empty() || domain.size() > 253) return false;
    size_t label = 0;
    for (char c : domain) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
        } else if (IsLabelChar(c) && ++label <= 63) {
            continue;
        } else {
            return false;
        }
    }
    return label > 0;
}

bool IsDkimSelector(std::string_view selector) {
    return !selector.empty() && selector.size() <= 63 && std::all_of(selector.begin(), selector.end(), IsLabelChar);
}

fs::path DkimKeyDir(const fs::path& root) { return root / "dkim"; }

std::vector<DkimKeyFile> ListDkimKeys(const fs::path& root) {
    std::vector<DkimKeyFile> keys;
    std::error_code ec;
    // Errors are recorded, not thrown: a missing dkim directory gives an empty list, and an
    // unreadable entry is skipped.
    for (const auto& domainDir : fs::directory_iterator(DkimKeyDir(root), ec)) {
        std::string domain = domainDir.path().filename().string();
        // A directory whose name has upper case letters is skipped; GenerateDkimKey always
        // lowercases the domain it writes under.
        if (!domainDir.is_directory(ec) || !IsDkimDomainName(domain) || domain != ToLower(domain)) continue;
        std::error_code inner;
        for (const auto& entry : fs::directory_iterator(domainDir.path(), inner)) {
            auto parts = ParseKeyName(entry.path().filename().string());
            std::error_code fileError;
            if (!parts || !entry.is_regular_file(fileError)) continue;
            auto written = entry.last_write_time(fileError);
            if (fileError) continue;
            keys.push_back({domain, parts->first, parts->second, entry.path(), written});
        }
    }
    // Orders by domain, then algorithm (Rsa before Ed25519), then selector.
    std::sort(keys.begin(), keys.end(), [](const DkimKeyFile& a, const DkimKeyFile& b) {
        return std::tie(a.domain, a.algorithm, a.selector) < std::tie(b.domain, b.algorithm, b.selector);
    });
    return keys;
}

std::vector<DkimKeyFile> DkimKeysInUse(const fs::path& root) {
    std::map<std::pair<std::string, DkimAlgorithm>, DkimKeyFile> newest;
    for (auto& key : ListDkimKeys(root)) {
        // The first file per domain and algorithm is kept and replaced only by a strictly newer
        // one, so with equal times the lowest selector in sort order wins.
        auto [it, added] = newest.try_emplace({key.domain, key.algorithm}, key);
        if (!added && key.written > it->second.written) it->second = std::move(key);
    }
    std::vector<DkimKeyFile> out;
    // The map is keyed by domain and algorithm, so the result keeps that order.
    for (auto& [_, key] : newest) out.push_back(std::move(key));
    return out;
}

std::string DefaultDkimSelector(DkimAlgorithm algorithm, std::time_t now) {
    // The day is taken in UTC; "%Y%m%d" needs 8 characters and fits the 16-byte buffer.
    std::tm day{};
    ::gmtime_r(&now, &day);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%Y%m%d", &day);
    return std::string(DkimAlgorithmName(algorithm)) + "-" + stamp;
}

DkimKeyFile GenerateDkimKey(const fs::path& root, std::string_view domainName, std::string_view selector,
                            DkimAlgorithm algorithm) {
    std::string domain = ToLower(domainName);
    if (!IsDkimDomainName(domain)) Fail("not a domain name: " + std::string(domainName));
    if (!IsDkimSelector(selector)) Fail("not a selector (letters, digits and hyphens): " + std::string(selector));
    fs::path path = KeyPath(root, domain, selector, algorithm);
    std::error_code ec;
    // The dkim directory is made before the domain one because mkdir creates no parents; EEXIST is
    // tolerated when another process made it meanwhile, and only newly made directories are
    // chowned.
    for (const fs::path& dir : {DkimKeyDir(root), path.parent_path()}) {
        if (fs::is_directory(dir, ec)) continue;
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            Fail("cannot create " + dir.string() + ": " + std::strerror(errno));
        GiveToServiceAccount(root, dir);
    }

    DkimPrivateKey key = OwnKey(NewKey(algorithm));
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        Fail("cannot write the key as PEM");
    char* data = nullptr;
    // The pointer refers into the BIO's buffer and stays valid while bio lives, which covers the
    // write below.
    long size = BIO_get_mem_data(bio.get(), &data);

    // O_EXCL makes the call fail when the file exists, so no key is ever overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) Fail(path.string() + " exists already: choose another selector");
        Fail("cannot create " + path.string() + ": " + std::strerror(errno));
    }
    // fchmod sets exactly 0600 whatever the umask left; the && chain stops at the first failing
    // step, and close runs even then so the descriptor is released.
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, data, static_cast<size_t>(size)) == size && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        int error = errno;
        ::unlink(path.c_str());
        Fail("cannot write " + path.string() + ": " + std::strerror(error));
    }
    GiveToServiceAccount(root, path);
    return {domain, std::string(selector), algorithm, path, fs::last_write_time(path, ec)};
}

DkimPrivateKey LoadDkimKey(const DkimKeyFile& file) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_file(file.path.c_str(), "r"));
    if (!bio) Fail("cannot read " + file.path.string());
    DkimPrivateKey key = OwnKey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) Fail(file.path.string() + " holds no private key");
    // The file name's algorithm must match the key type; an RSA key under 1024 bits is refused.
    bool fits = file.algorithm == DkimAlgorithm::Rsa ? EVP_PKEY_is_a(key.get(), "RSA") && EVP_PKEY_get_bits(key.get()) >= 1024
                                                     : EVP_PKEY_is_a(key.get(), "ED25519");
    if (!fits) Fail(file.path.string() + " holds no " + std::string(DkimAlgorithmName(file.algorithm)) + " key");
    return key;
}

std::string DkimPublicKeyData(const DkimPrivateKey& key, DkimAlgorithm algorithm) {
    std::string raw;
    if (algorithm == DkimAlgorithm::Rsa) {
        // First call with a null output only returns the DER length; the second writes into raw
        // and advances out.
        int size = i2d_PUBKEY(key.get(), nullptr);
        if (size <= 0) Fail("cannot read the public key");
        raw.resize(static_cast<size_t>(size));
        auto* out = reinterpret_cast<unsigned char*>(raw.data());
        i2d_PUBKEY(key.get(), &out);
    } else {
        size_t size = 0;
        // Same two-call pattern: the size query, then the raw public octets.
        if (EVP_PKEY_get_raw_public_key(key.get(), nullptr, &size) != 1) Fail("cannot read the public key");
        raw.resize(size);
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
    }
    return Base64Encode(raw);
}

std::string DkimKeyRecord(const DkimPrivateKey& key, DkimAlgorithm algorithm) {
    return "v=DKIM1; k=" + std::string(DkimAlgorithmName(algorithm)) + "; p=" + DkimPublicKeyData(key, algorithm);
}

std::string DkimRecordName(const DkimKeyFile& file) { return file.selector + "._domainkey." + file.domain; }

std::string DkimZoneLine(const DkimKeyFile& file, std::string_view recordText) {
    // The trailing dot makes the owner name absolute in a zone file.
    std::string line = DkimRecordName(file) + ". IN TXT (";
    // A 400-octet text becomes two quoted strings, of 255 and 145 octets.
    for (size_t at = 0; at < recordText.size(); at += 255) line += " \"" + std::string(recordText.substr(at, 255)) + "\"";
    return line + " )";
}

}  // namespace orvex
