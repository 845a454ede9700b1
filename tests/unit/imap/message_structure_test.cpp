// ENVELOPE, BODYSTRUCTURE and body sections, read with GMime, for a plain, a multipart
// and a malformed message.
#include <gtest/gtest.h>

#include "imap/message_structure.h"

namespace orvex::imap {
namespace {

// One multipart/mixed message shared by the tests, with an encoded subject, a group in To, a
// preamble, a text part and a base64 attachment.
const std::string kMultipart =
    "From: \"Ann O.\" <ann@outside.example>\r\nTo: joe@office.example, Team: bob@office.example;\r\n"
    "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\nMessage-ID: <1@outside.example>\r\n"
    "Date: Fri, 11 Dec 2026 16:03:54 +0000\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\npreamble\r\n--XX\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n\r\nhello\r\nworld\r\n--XX\r\n"
    "Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\nJVBERi0=\r\n--XX--\r\n";

TEST(ImapMessageStructure, EnvelopeOfAMultipartMessage) {
    // From stands in for the missing Sender and Reply-To, so it appears three times. The group
    // becomes an entry with its name and no host, then its member, then an all-NIL closing entry.
    // The subject stays encoded.
    EXPECT_EQ(Envelope(kMultipart),
              "(\"Fri, 11 Dec 2026 16:03:54 +0000\" \"=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\" "
              "((\"Ann O.\" NIL \"ann\" \"outside.example\")) ((\"Ann O.\" NIL \"ann\" \"outside.example\")) "
              "((\"Ann O.\" NIL \"ann\" \"outside.example\")) "
              "((NIL NIL \"joe\" \"office.example\")(NIL NIL \"Team\" NIL)(NIL NIL \"bob\" \"office.example\")"
              "(NIL NIL NIL NIL)) NIL NIL NIL \"<1@outside.example>\")");
}

TEST(ImapMessageStructure, BodyStructureOfAMultipartMessage) {
    // The text part's size 12 is hello, CR LF and world, without the CR LF before the boundary,
    // and 2 is its line count; the attachment's 8 is its encoded length.
    EXPECT_EQ(BodyStructure(kMultipart, false),
              "((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 12 2)"
              "(\"APPLICATION\" \"PDF\" (\"NAME\" \"a.pdf\") NIL NIL \"BASE64\" 8) \"MIXED\")");
    // The extended form adds the disposition and the multipart's parameters, checked here by
    // substring.
    std::string extended = BodyStructure(kMultipart, true);
    EXPECT_NE(extended.find("(\"ATTACHMENT\" (\"FILENAME\" \"a.pdf\"))"), std::string::npos) << extended;
    EXPECT_NE(extended.find("\"MIXED\" (\"BOUNDARY\" \"XX\")"), std::string::npos) << extended;
}

TEST(ImapMessageStructure, Sections) {
    struct Case {
        const char* sectionName;
        std::string bytes;
    };
    // Parts 1 and 2 give each part's body, and 3, beyond the parts, gives empty text. 1.MIME is
    // the part's own header with its blank line. HEADER.FIELDS keeps the listed fields in message
    // order plus a closing CR LF, while .NOT keeps the rest.
    const Case cases[] = {
        // The line end before a boundary belongs to the boundary.
        {"1", "hello\r\nworld"},
        {"2", "JVBERi0="},
        {"3", ""},
        {"1.MIME", "Content-Type: text/plain; charset=utf-8\r\n\r\n"},
        {"HEADER.FIELDS (SUBJECT MESSAGE-ID)", "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\nMessage-ID: <1@outside.example>\r\n\r\n"},
        {"HEADER.FIELDS.NOT (FROM TO SUBJECT MESSAGE-ID DATE MIME-VERSION)",
         "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"},
    };
    for (const auto& c : cases) {
        auto section = ParseSection(c.sectionName);
        ASSERT_TRUE(section) << c.sectionName;
        EXPECT_EQ(SectionBytes(kMultipart, *section), c.bytes) << c.sectionName;
    }
    // An empty section is the whole message, and TEXT is everything after the first blank line.
    EXPECT_EQ(SectionBytes(kMultipart, *ParseSection("")), kMultipart);
    EXPECT_EQ(SectionBytes(kMultipart, *ParseSection("TEXT")), kMultipart.substr(kMultipart.find("\r\n\r\n") + 4));
    // Refused: MIME without a part, a trailing dot, an unknown word, HEADER.FIELDS without a list
    // or with an empty one, and part 0.
    for (const char* bad : {"MIME", "1.", "X", "HEADER.FIELDS", "HEADER.FIELDS ()", "0"})
        EXPECT_FALSE(ParseSection(bad)) << bad;
}

TEST(ImapMessageStructure, MalformedMimeStillFetchesAsText) {
    // A multipart without its boundary, a header line that is no field, binary junk.
    const std::string broken = "Content-Type: multipart/mixed\r\nthis is no header\r\n\r\n--\r\n\x01\x02\xff body\r\n";
    // Broken MIME must still give a parenthesised structure, and the empty section returns its
    // bytes unchanged; an empty message also yields parenthesised output.
    std::string structure = BodyStructure(broken, true);
    EXPECT_FALSE(structure.empty());
    EXPECT_EQ(structure.front(), '(');
    EXPECT_EQ(SectionBytes(broken, *ParseSection("")), broken);
    EXPECT_EQ(Envelope("").front(), '(');
    EXPECT_EQ(BodyStructure("", false).front(), '(');
}

}  // namespace
}  // namespace orvex::imap
