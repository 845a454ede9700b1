// orvexctl tls self-signed: a private key and a self-signed certificate for the
// services' TLS, for a first start before a certificate from an authority is at hand.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "store/ini_file.h"
#include "store/system_snm.h"
#include "store/text_util.h"
#include "tools/orvexctl/command.h"

namespace orvexctl {
namespace {

// Makes an EC P-256 key and a certificate for one host name signed by that key, and writes both as
// PEM files that must not already exist. It then names them in System.snm if that file has no
// [TLS] section. RunTls parses the options and checks the target paths, MakeCertificate fills and
// signs the X509, WritePem creates each file exclusively with its mode, and AddTlsSection appends
// to System.snm. OpenSSL objects live in unique_ptr types whose Deleter calls the matching free
// function, and each failing OpenSSL step throws through Check.
constexpr const char* kUsage =
    "usage: orvexctl tls self-signed --host NAME [--out DIR]\n\n"
    "Writes DIR/orvex.key (an EC P-256 private key, mode 0600) and DIR/orvex.crt (a\n"
    "certificate for NAME signed by that key, valid 825 days). DIR is the tls folder of\n"
    "the install directory unless given. Existing files are not overwritten. When\n"
    "System.snm has no [TLS] section yet, both are named in a new one at its end;\n"
    "otherwise the lines to put there are printed:\n\n"
    "  [TLS]\n  CertificateFile=DIR/orvex.crt\n  KeyFile=DIR/orvex.key\n";

// MakeCertificate turns this into seconds: 825 × 86400 = 71,280,000.
constexpr long kValidDays = 825;

// Adapts an OpenSSL free function as a unique_ptr deleter, so each key, certificate and BIO is
// released on every path, thrown exceptions included.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Turns a failed OpenSSL step into one runtime_error that names the step. main prints it and exits
// with status 1.
void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("cannot make the certificate: ") + what);
}

void AddExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both subject and issuer because it signs itself. The 'hash' key
    // identifier reads the public key from it, so X509_set_pubkey must come before any
    // AddExtension.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "extension");
    bool added = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores its own copy of the extension, so the local one is freed whether or not
    // adding succeeded.
    X509_EXTENSION_free(ext);
    Check(added, "extension");
}

Certificate MakeCertificate(EVP_PKEY* key, const std::string& host) {
    Certificate cert(X509_new());
    Check(cert != nullptr, "X509_new");
    Check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");
    unsigned char serial[16];
    // The serial is 16 random bytes. Clearing the top bit of the first byte keeps the big-endian
    // number positive, since an ASN.1 INTEGER with that bit set reads as negative.
    Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    serial[0] &= 0x7f;  // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    Check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr, "serial");
    BN_free(number);
    // notBefore starts an hour in the past, so a client whose clock runs slightly behind still
    // accepts the certificate.
    Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "validity");
    Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 24 * 3600) != nullptr, "validity");
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The host becomes the common name. A length of -1 lets OpenSSL measure the null-terminated
    // text.
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(host.c_str()),
                                     -1, -1, 0) == 1,
          "name");
    // The issuer is set to the subject name itself, which is what makes the certificate
    // self-signed.
    Check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
    Check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    // A name that is an IP address is given as one, so clients can match it.
    unsigned char ip[16];
    bool isIp = inet_pton(AF_INET, host.c_str(), ip) == 1 || inet_pton(AF_INET6, host.c_str(), ip) == 1;
    AddExtension(cert.get(), NID_subject_alt_name, ((isIp ? "IP:" : "DNS:") + host).c_str());
    AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), NID_subject_key_identifier, "hash");
    // Signing comes last, after every field and extension, because any later change would not be
    // covered by the signature.
    Check(X509_sign(cert.get(), key, EVP_sha256()) > 0, "signature");
    return cert;
}

// Creates path with mode and writes the PEM text a writer puts into a memory BIO.
template <typename Writer>
void WritePem(const std::filesystem::path& path, mode_t mode, Writer emit) {
    Bio bio(BIO_new(BIO_s_mem()));
    // The whole PEM text is built in memory before the file is created, so an encoding failure
    // leaves no file behind.
    Check(bio != nullptr && emit(bio.get()), "PEM");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    // O_EXCL makes creation fail if the file appeared after RunTls's existence check, so an
    // existing file is never overwritten.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
    // fchmod sets the exact mode, because the umask may have removed bits from open's mode. A
    // short write counts as a failure.
    bool ok = fchmod(fd, mode) == 0 && ::write(fd, data, static_cast<std::size_t>(size)) == size;
    // close runs even after a failed write, so the descriptor is always released.
    ok = close(fd) == 0 && ok;
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

// Appends a [TLS] section naming the files to System.snm, when it has none: appending keeps
// the administrator's comments and the file's owner. A new file gets the install
// directory's owner, so the services can read it. False when a [TLS] section exists.
bool AddTlsSection(const std::filesystem::path& root, const std::filesystem::path& certFile,
                   const std::filesystem::path& keyFile) {
    auto file = root / orvex::kSystemSnm;
    auto existing = orvex::IniFile::Load(file);
    for (const auto& section : existing.Sections())
        if (orvex::EqualsNoCase(section, "TLS")) return false;
    // O_APPEND adds the section at the end without rewriting the file, O_CREAT makes the file if
    // it is absent, and O_NOFOLLOW refuses a symbolic link as the last path component.
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
    struct stat self {}, dir {};
    bool ok = fstat(fd, &self) == 0;
    // Ownership changes only for an empty file, that is, one just created, and only when running
    // as root. It then gets the install directory's owner and group.
    if (ok && self.st_size == 0 && geteuid() == 0 && stat(root.c_str(), &dir) == 0)
        ok = fchown(fd, dir.st_uid, dir.st_gid) == 0;
    // The leading newline keeps the section header off a last line that lacks its own newline.
    std::string text = "\n[TLS]\nCertificateFile=" + certFile.string() + "\nKeyFile=" + keyFile.string() + "\n";
    ok = ok && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    if (!ok) throw std::runtime_error("cannot write " + file.string());
    return true;
}

int RunTls(const Context& ctx) {
    const auto& a = ctx.args;
    if (WantsHelp(a)) {
        std::cout << kUsage;
        return 0;
    }
    if (a.empty() || a[0] != "self-signed") throw UsageError("bad arguments; see 'orvexctl tls --help'");
    std::string host;
    std::filesystem::path dir;
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] == "--host" && i + 1 < a.size()) host = a[++i];
        else if (a[i] == "--out" && i + 1 < a.size()) dir = a[++i];
        else throw UsageError("unknown argument " + a[i] + "; see 'orvexctl tls --help'");
    }
    if (host.empty()) throw UsageError("--host NAME is required");
    // create_directories does nothing, without error, when the folder already exists.
    if (dir.empty()) dir = ctx.Root() / "tls";
    std::filesystem::create_directories(dir);
    auto keyFile = dir / "orvex.key";
    auto certFile = dir / "orvex.crt";
    // Both paths are checked before anything is generated, so one existing file stops the run
    // before either is written.
    for (const auto& f : {keyFile, certFile})
        if (std::filesystem::exists(f)) throw std::runtime_error(f.string() + " exists already; remove it first");

    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key");
    Certificate cert = MakeCertificate(key.get(), host);
    // The private key is written without a cipher or passphrase and with mode 0600; the
    // certificate gets mode 0644.
    WritePem(keyFile, 0600, [&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    WritePem(certFile, 0644, [&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()) == 1; });
    std::cout << "wrote " << keyFile.string() << " and " << certFile.string() << "\n";
    // System.snm is touched only after both files have been written.
    if (AddTlsSection(ctx.Root(), certFile, keyFile))
        std::cout << "named both in a new [TLS] section of " << (ctx.Root() / orvex::kSystemSnm).string() << "\n";
    else
        std::cout << "System.snm has a [TLS] section already; to use these files, set there:\n"
                  << "CertificateFile=" << certFile.string() << "\nKeyFile=" << keyFile.string() << "\n";
    return 0;
}

const Registration reg{{"tls", "make a key and a self-signed certificate for TLS", &RunTls}};

}  // namespace
}  // namespace orvexctl
