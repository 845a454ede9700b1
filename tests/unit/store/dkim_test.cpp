/*
 * Tests the DKIM building blocks. Relaxed canonicalization is checked on the published example and
 * on single forms. SplitMessage is checked for where the header ends, and FromDomain for how the
 * signing domain is read. Key handling runs over a temporary install: keys are generated under
 * dkim/<domain>, listed, and chosen per algorithm by the newest file time. They are then loaded
 * into a DkimSigner, and unreadable files are reported in Problems. Last come the TXT records and
 * zone lines built for publishing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "store/dkim_canon.h"
#include "store/dkim_keys.h"
#include "store/dkim_signer.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

// The example of RFC 6376 section 3.4.5, relaxed header and body canonicalization.
TEST(DkimCanon, RfcExampleRelaxedRelaxed) {
    std::string message = "A: X\r\nB : Y\t\r\n\tZ  \r\n\r\n C \r\nD \t E\r\n\r\n\r\n";
    MessageParts parts = SplitMessage(message);
    // The header ends at the empty line, so only A and B are fields. B's folded continuation stays
    // in its raw text.
    ASSERT_EQ(parts.fields.size(), 2u);
    EXPECT_EQ(parts.fields[0].name, "A");
    EXPECT_EQ(parts.fields[1].name, "B");
    // Names are lowercased and blanks around the colon are dropped. Folds are unfolded, runs of
    // blanks become one blank, and trailing blanks go.
    EXPECT_EQ(RelaxedHeader(parts.fields[0].raw) + RelaxedHeader(parts.fields[1].raw), "a:X\r\nb:Y Z\r\n");
    // Trailing empty lines are dropped. The line's leading blank becomes a single space rather
    // than being removed.
    EXPECT_EQ(RelaxedBody(parts.body), " C\r\nD E\r\n");
}

TEST(DkimCanon, RelaxedHeaderForms) {
    struct Case {
        const char* raw;
        const char* canonical;
    };
    const Case cases[] = {
        {"Subject: Hello\r\n", "subject:Hello\r\n"},
        {"SUBJECT:Hello\r\n", "subject:Hello\r\n"},
        {"Subject :  \t Hello   World \t\r\n", "subject:Hello World\r\n"},
        {"Subject: a\r\n\tb\r\n  c\r\n", "subject:a b c\r\n"},
        {"To:\r\n bob@x\r\n", "to:bob@x\r\n"},
        {"Subject:\r\n", "subject:\r\n"},
        {"Subject: Gr\xc3\xbc\xc3\x9f" "e\r\n", "subject:Gr\xc3\xbc\xc3\x9f" "e\r\n"},
    };
    // Whitespace right after the colon goes even when it comes from a fold, as in "to:bob@x".
    // 8-bit bytes pass through unchanged.
    for (const auto& c : cases) EXPECT_EQ(RelaxedHeader(c.raw), c.canonical) << c.raw;
}

TEST(DkimCanon, RelaxedBodyForms) {
    struct Case {
        const char* body;
        const char* canonical;
    };
    const Case cases[] = {
        {"", ""},                                  // empty body
        {"\r\n", ""},                              // only an empty line
        {"\r\n\r\n \t\r\n", ""},                  // only blank lines
        {"a", "a\r\n"},                            // no final line end
        {"a \t \r\n", "a\r\n"},                    // trailing blanks
        {"\ta  b\r\n", " a b\r\n"},                // leading and inner runs
        {"a\r\n\r\nb\r\n\r\n", "a\r\n\r\nb\r\n"},  // inner empty lines stay
        {"a\nb\n", "a\r\nb\r\n"},                  // lone LF line ends
        {"\xe4\xbd\xa0\xe5\xa5\xbd \r\n", "\xe4\xbd\xa0\xe5\xa5\xbd\r\n"},  // 8-bit
    };
    // An empty body stays empty, with no CRLF added. A last line without an ending gets CRLF, and
    // lone LFs become CRLF.
    for (const auto& c : cases) EXPECT_EQ(RelaxedBody(c.body), c.canonical) << c.body;
}

TEST(DkimCanon, SplitMessageEndsTheHeaderAtTheEmptyLineOrANonField) {
    // A line starting with a blank continues the previous field and stays in its raw text.
    MessageParts parts = SplitMessage("From: a@b\r\nSubject: x\r\n y\r\n\r\nbody\r\n");
    ASSERT_EQ(parts.fields.size(), 2u);
    EXPECT_EQ(parts.fields[1].raw, "Subject: x\r\n y\r\n");
    EXPECT_EQ(parts.body, "body\r\n");

    // A line without a field name ends the header even without an empty line. It then becomes the
    // start of the body.
    parts = SplitMessage("From: a@b\r\nnot a field\r\n");
    ASSERT_EQ(parts.fields.size(), 1u);
    EXPECT_EQ(parts.body, "not a field\r\n");

    // Without an empty line or a body, the body is empty.
    parts = SplitMessage("From: a@b\r\n");
    EXPECT_EQ(parts.fields.size(), 1u);
    EXPECT_EQ(parts.body, "");
}

TEST(DkimSigner, FromDomainReadsTheFirstAddress) {
    struct Case {
        const char* message;
        const char* domain;
    };
    const Case cases[] = {
        {"From: ann@Office.Example\r\n\r\n", "office.example"},
        {"From: Ann <ann@office.example>\r\n\r\n", "office.example"},
        {"from: \"Ann @ home\" <ann@office.example>\r\n\r\n", "office.example"},
        {"From: Ann\r\n <ann@office.example>\r\n\r\n", "office.example"},
        {"From: ann@a.example, bob@b.example\r\n\r\n", "a.example"},
        {"Subject: x\r\n\r\nFrom: ann@office.example\r\n", ""},
        {"From: nobody\r\n\r\n", ""},
    };
    // The domain is lowercased and taken from the first address. Display names, quoted strings
    // containing @ and folded values are skipped. A From line in the body, or an address without
    // @, gives an empty string.
    for (const auto& c : cases) EXPECT_EQ(FromDomain(c.message), c.domain) << c.message;
}

TEST(DkimKeys, NamesThatCouldLeaveTheKeyFolderAreRefused) {
    // Each refused form could climb out of, or split, the per-domain folder name, or is empty.
    for (const char* bad : {"", "..", "../x", "a/b", "a..b", ".a", "a.", "a b", "a\\b"})
        EXPECT_FALSE(IsDkimDomainName(bad)) << bad;
    EXPECT_TRUE(IsDkimDomainName("mail-1.office.example"));
    // Selectors refuse dots and underscores as well as slashes.
    for (const char* bad : {"", ".", "a.b", "a/b", "a_b"}) EXPECT_FALSE(IsDkimSelector(bad)) << bad;

    test::TempInstall install;
    // A bad domain or selector throws before anything is written, which the next check confirms.
    EXPECT_THROW(GenerateDkimKey(install.Root(), "../evil", "s", DkimAlgorithm::Rsa), std::runtime_error);
    EXPECT_THROW(GenerateDkimKey(install.Root(), "office.example", "../s", DkimAlgorithm::Rsa), std::runtime_error);
    EXPECT_FALSE(fs::exists(install.Root() / "dkim"));
}

TEST(DkimKeys, TheNewestKeyOfEachAlgorithmIsInUseAndStrayFilesAreIgnored) {
    test::TempInstall install;
    auto older = GenerateDkimKey(install.Root(), "office.example", "old", DkimAlgorithm::Ed25519);
    auto newer = GenerateDkimKey(install.Root(), "office.example", "new", DkimAlgorithm::Ed25519);
    auto rsa = GenerateDkimKey(install.Root(), "office.example", "r", DkimAlgorithm::Rsa);
    // The older key's file time is set 60 seconds past the newer one's. The key in use is
    // therefore chosen by file time, not by creation order.
    fs::last_write_time(older.path, newer.written + std::chrono::seconds(60));  // rewritten later
    // A file without a key name, and a key name with an unknown algorithm, are both left out of
    // the list of 3.
    std::ofstream(install.Root() / "dkim" / "office.example" / "notes.txt") << "x";
    std::ofstream(install.Root() / "dkim" / "office.example" / "x.dsa.key") << "x";

    EXPECT_EQ(ListDkimKeys(install.Root()).size(), 3u);
    auto inUse = DkimKeysInUse(install.Root());
    ASSERT_EQ(inUse.size(), 2u);
    // One key is in use per algorithm, with RSA listed before Ed25519.
    EXPECT_EQ(inUse[0].selector, "r");
    EXPECT_EQ(inUse[1].selector, "old");

    // The private key file is readable and writable by its owner only.
    EXPECT_EQ(fs::status(rsa.path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    DkimSigner signer = DkimSigner::Load(install.Root());
    EXPECT_TRUE(signer.Problems().empty());
    EXPECT_TRUE(signer.Signs("office.example"));
    EXPECT_FALSE(signer.Signs("other.example"));
    // Signing for a domain with no key gives an empty string rather than an error.
    EXPECT_EQ(signer.Sign("From: a@other.example\r\n\r\nx\r\n", "other.example", 0), "");
}

TEST(DkimKeys, AnUnreadableKeyIsReportedAndLeftOut) {
    test::TempInstall install;
    fs::create_directories(install.Root() / "dkim" / "office.example");
    // The file has a valid key name but content that is not a key. It is reported in Problems, and
    // the domain is not signed.
    std::ofstream(install.Root() / "dkim" / "office.example" / "s.rsa.key") << "not a key";
    DkimSigner signer = DkimSigner::Load(install.Root());
    EXPECT_FALSE(signer.Signs("office.example"));
    ASSERT_EQ(signer.Problems().size(), 1u);
    EXPECT_NE(signer.Problems()[0].find("holds no private key"), std::string::npos);
}

TEST(DkimKeys, RecordsForBothAlgorithms) {
    test::TempInstall install;
    auto ed = GenerateDkimKey(install.Root(), "office.example", "e", DkimAlgorithm::Ed25519);
    std::string record = DkimKeyRecord(LoadDkimKey(ed), DkimAlgorithm::Ed25519);
    EXPECT_TRUE(record.starts_with("v=DKIM1; k=ed25519; p=")) << record;
    // A 32-octet Ed25519 public key is 44 base64 characters: ceil(32/3) × 4 = 44.
    EXPECT_EQ(record.size(), std::string("v=DKIM1; k=ed25519; p=").size() + 44);  // 32 octets
    auto rsa = GenerateDkimKey(install.Root(), "office.example", "r", DkimAlgorithm::Rsa);
    std::string line = DkimZoneLine(rsa, DkimKeyRecord(LoadDkimKey(rsa), DkimAlgorithm::Rsa));
    // The zone line is the selector, "._domainkey.", the domain with a final dot, then "IN TXT"
    // and the quoted record in parentheses.
    EXPECT_TRUE(line.starts_with("r._domainkey.office.example. IN TXT ( \"v=DKIM1; k=rsa; p=MIIB")) << line;
    // 2048-bit key: longer than one string of 255 octets.
    EXPECT_NE(line.find("\" \""), std::string::npos) << line;
}

}  // namespace
}  // namespace orvex
