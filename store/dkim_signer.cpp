/*
 * Signs outgoing messages with DKIM using the keys in use under the install directory. Load reads
 * every key in use into keys_ by domain, recording a key that fails to load in problems_ instead
 * of throwing; Add keeps each domain's list with RSA first. Sign splits the message, hashes its
 * relaxed body once, gathers the fields named by kDkimSignedFields from the bottom up and returns
 * one DKIM-Signature field per key of the domain, or an empty string when the domain has none.
 * FromDomain reads the lowercased domain of the From address.
 */
#include "store/dkim_signer.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "store/base64.h"
#include "store/dkim_canon.h"
#include "store/text_util.h"

namespace orvex {

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string Sha256(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot hash for DKIM");
    return std::string(reinterpret_cast<char*>(digest), size);
}

// RSASSA-PKCS1-v1_5 with SHA-256 over the data; Ed25519 over the data's SHA-256.
std::string SignData(const DkimSigner::Key& key, std::string_view data) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    bool rsa = key.file.algorithm == DkimAlgorithm::Rsa;
    // For Ed25519 the SHA-256 of the data is what gets signed, and the key signs it in one shot
    // with no digest set; for RSA the data itself is passed and EVP hashes it with SHA-256.
    std::string input = rsa ? std::string(data) : Sha256(data);
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, rsa ? EVP_sha256() : nullptr, nullptr, key.key.get()) != 1)
        throw std::runtime_error("cannot sign with " + key.file.path.string());
    size_t size = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    // First call only asks for the signature size; the second writes it, and resize trims to the
    // length actually written.
    if (EVP_DigestSign(ctx.get(), nullptr, &size, in, input.size()) != 1)
        throw std::runtime_error("cannot sign with " + key.file.path.string());
    std::string signature(size, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, in, input.size()) != 1)
        throw std::runtime_error("cannot sign with " + key.file.path.string());
    signature.resize(size);
    return signature;
}

// The base64 text cut into lines of a folded field.
std::string Folded(std::string_view text) {
    // An RSA 2048 signature is 256 octets, 344 base64 characters: four lines of 72 and one of 56,
    // joined by CR LF, a tab and a space, which verifiers skip inside b=.
    constexpr size_t kWidth = 72;
    std::string out;
    for (size_t at = 0; at < text.size(); at += kWidth) {
        if (at > 0) out += "\r\n\t ";
        out += text.substr(at, kWidth);
    }
    return out;
}

}  // namespace

std::string FromDomain(std::string_view message) {
    MessageParts parts = SplitMessage(message);
    for (const auto& field : parts.fields) {
        if (!EqualsNoCase(field.name, "From")) continue;
        // Only the first From field is looked at: each branch below returns.
        std::string_view value = field.raw.substr(field.raw.find(':') + 1);
        // The address in angle brackets, else the first word holding an "@".
        size_t open = value.find('<');
        size_t at = std::string_view::npos;
        if (open != std::string_view::npos) {
            size_t close = value.find('>', open);
            // Without a closing ">" the text after "<" runs to the value's end; the last "@"
            // inside is taken.
            std::string_view inside = value.substr(open + 1, close == std::string_view::npos ? close : close - open - 1);
            at = inside.rfind('@');
            if (at == std::string_view::npos) return {};
            value = inside;
        } else {
            at = value.find('@');
            if (at == std::string_view::npos) return {};
        }
        size_t end = at + 1;
        while (end < value.size() && value[end] != '>' && value[end] != ',' && value[end] != ' ' &&
               value[end] != '\t' && value[end] != '\r' && value[end] != '\n' && value[end] != ')' && value[end] != ';')
            ++end;
        return ToLower(value.substr(at + 1, end - at - 1));
    }
    return {};
}

DkimSigner DkimSigner::Load(const std::filesystem::path& root) {
    DkimSigner signer;
    for (auto& file : DkimKeysInUse(root)) {
        try {
            DkimPrivateKey key = LoadDkimKey(file);
            signer.Add({std::move(file), std::move(key)});
        } catch (const std::exception& e) {
            signer.problems_.emplace_back(e.what());
        }
    }
    return signer;
}

void DkimSigner::Add(Key key) {
    // keys_ is keyed by the key file's lowercase domain, the form FromDomain returns and Sign
    // looks up exactly.
    auto& list = keys_[key.file.domain];
    list.push_back(std::move(key));
    // RSA first: verifiers that know only RSA find theirs at the top.
    std::stable_sort(list.begin(), list.end(),
                     [](const Key& a, const Key& b) { return a.file.algorithm < b.file.algorithm; });
}

std::string DkimSigner::Sign(std::string_view message, std::string_view domain, std::time_t now) const {
    auto found = keys_.find(std::string(domain));
    if (found == keys_.end()) return {};
    MessageParts parts = SplitMessage(message);
    // The body hash is computed once and shared by the signatures of every key.
    std::string bodyHash = Base64Encode(Sha256(RelaxedBody(parts.body)));

    // The fields to sign, each taken from the bottom up as verifiers pick them.
    std::string names;
    std::string signedHeaders;
    for (std::string_view wanted : kDkimSignedFields) {
        std::vector<const HeaderField*> present;
        for (const auto& field : parts.fields)
            if (EqualsNoCase(field.name, wanted)) present.push_back(&field);
        // From is named once more than it occurs; a name with no field left to match is hashed as
        // empty, so a From added later breaks the signature. A field present twice is named twice,
        // the bottom one hashed first.
        size_t listed = present.size() + (wanted == "From" ? 1 : 0);
        for (size_t i = 0; i < listed; ++i) {
            if (!names.empty()) names += ':';
            names += ToLower(wanted);
            if (i < present.size()) signedHeaders += RelaxedHeader(present[present.size() - 1 - i]->raw);
        }
    }

    std::string out;
    for (const auto& key : found->second) {
        std::string algorithm = key.file.algorithm == DkimAlgorithm::Rsa ? "rsa-sha256" : "ed25519-sha256";
        // b= is left empty: the signature is computed over the field in this form and appended
        // afterwards.
        std::string field = "DKIM-Signature: v=1; a=" + algorithm + "; c=relaxed/relaxed; d=" + key.file.domain +
                            "; s=" + key.file.selector + ";\r\n\tt=" + std::to_string(now) + "; h=" + names +
                            ";\r\n\tbh=" + bodyHash + ";\r\n\tb=";
        // RelaxedHeader lowercases the name and trims the blank after "b=", giving the form
        // verifiers rebuild.
        std::string canonical = RelaxedHeader(field);
        canonical.resize(canonical.size() - 2);  // the signature's own field is hashed without its line end
        std::string signature = SignData(key, signedHeaders + canonical);
        // Fields of several keys are concatenated in list order, RSA first, each ending with CR
        // LF.
        out += field + Folded(Base64Encode(signature)) + "\r\n";
    }
    return out;
}

}  // namespace orvex
