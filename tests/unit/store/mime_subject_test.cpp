/*
 * Checks that MessageSubject takes the first Subject field of the header only, matched without
 * case, then unfolds it, trims it and decodes encoded words into UTF-8. The cases cover bare LF, a
 * missing or empty subject, headers that cannot be parsed, Q and B encodings in many character
 * sets, and words joined across folds and sets. They also cover invalid, cut-off and unknown
 * input.
 */
#include <gtest/gtest.h>

#include "store/mime_subject.h"

namespace orvex {
namespace {

// The expected subjects are UTF-8 bytes, and a Subject line in the body is never taken.
TEST(MessageSubject, FromHeader) {
    // Adjacent encoded words split only by blanks or a fold are joined with no blank, even across
    // two character sets. The bytes of a character split between two words are joined before
    // conversion, and text around the words keeps its blanks.
    struct Case {
        const char* what;
        // An encoded word that cannot be decoded stays as written while a valid neighbour is still
        // decoded; this covers a bad byte, a cut-off character, an unknown set or encoding and
        // malformed Q or B. Decoded CR and LF each become a blank, a language suffix after the
        // asterisk is dropped, and raw 8-bit text passes through unchanged.
        std::string message, subject;
    } cases[] = {
        {"plain", "From: a@b\r\nSubject: Hello there \r\n\r\nbody\r\n", "Hello there"},
        {"field name in other case", "subject: low\r\n\r\n", "low"},
        {"folded", "Subject: one\r\n two\r\nTo: x\r\n\r\n", "one two"},
        {"bare LF", "To: x\nSubject: lf\n\nSubject: not this\n", "lf"},
        {"first of two", "Subject: first\r\nSubject: second\r\n\r\n", "first"},
        {"missing", "From: a@b\r\nTo: c@d\r\n\r\nSubject: in the body\r\n", ""},
        {"no header at all", "\r\nbody only\r\n", ""},
        {"empty subject", "Subject:\r\n\r\n", ""},
        {"header cannot be parsed", "this is not a header\r\nSubject: x\r\n\r\n", "Subject"},
        {"continuation before any field", " leading blank\r\nSubject: x\r\n\r\n", "Subject"},
        {"ISO-8859-1 Q", "Subject: =?ISO-8859-1?Q?Caf=E9_cr=E8me?=\r\n\r\n", "Caf\xC3\xA9 cr\xC3\xA8me"},
        {"windows-1252 B, lower case", "Subject: =?windows-1252?b?k3F1b3RlZJQ=?=\r\n\r\n",
         "\xE2\x80\x9Cquoted\xE2\x80\x9D"},
        {"GB2312 B", "Subject: =?GB2312?B?xOO6ww==?=\r\n\r\n", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        {"adjacent words join, text around stays", "Subject: Re: =?iso-8859-1?q?a?= =?iso-8859-1?q?b?= end\r\n\r\n",
         "Re: ab end"},
        {"folded encoded words", "Subject: =?ISO-8859-1?Q?x?=\r\n =?ISO-8859-1?Q?y?=\r\n\r\n", "xy"},
        {"UTF-8 B", "Subject: =?UTF-8?B?5L2g5aW977yM5LiW55WM?=\r\n\r\n",
         "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C"},
        {"UTF-8 Q, text around", "Subject: Re: =?utf-8?Q?=E4=BD=A0=E5=A5=BD_there?= !\r\n\r\n",
         "Re: \xE4\xBD\xA0\xE5\xA5\xBD there !"},
        {"GBK B", "Subject: =?GBK?B?suLK1NPKvP4=?=\r\n\r\n", "\xE6\xB5\x8B\xE8\xAF\x95\xE9\x82\xAE\xE4\xBB\xB6"},
        {"GBK text labelled GB2312", "Subject: =?gb2312?B?hrQ=?=\r\n\r\n", "\xE5\x96\x86"},
        {"GB18030 four-byte character", "Subject: =?GB18030?B?6UaVMoI2?=\r\n\r\n", "\xE9\x95\x95\xF0\xA0\x80\x80"},
        {"Big5 B", "Subject: =?Big5?B?t3zEs7Nxqr4=?=\r\n\r\n", "\xE6\x9C\x83\xE8\xAD\xB0\xE9\x80\x9A\xE7\x9F\xA5"},
        {"ISO-2022-JP B", "Subject: =?ISO-2022-JP?B?GyRCMnE1RCROJCpDTiRpJDsbKEI=?=\r\n\r\n",
         "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\x9B"},
        {"character split between adjacent words", "Subject: =?UTF-8?B?5Lg=?= =?UTF-8?B?reaWhw==?=\r\n\r\n",
         "\xE4\xB8\xAD\xE6\x96\x87"},
        {"adjacent words in two sets", "Subject: =?GBK?B?suLK1A==?=\r\n =?UTF-8?B?6YKu5Lu2?=\r\n\r\n",
         "\xE6\xB5\x8B\xE8\xAF\x95\xE9\x82\xAE\xE4\xBB\xB6"},
        {"invalid UTF-8 bytes stay", "Subject: =?UTF-8?B?//79?=\r\n\r\n", "=?UTF-8?B?//79?="},
        {"character cut off at the end stays", "Subject: =?UTF-8?B?5Lg=?=\r\n\r\n", "=?UTF-8?B?5Lg=?="},
        {"invalid GBK bytes stay", "Subject: =?GBK?B?gQ==?=\r\n\r\n", "=?GBK?B?gQ==?="},
        {"valid word beside an invalid one", "Subject: =?UTF-8?B?5L2g?= =?UTF-8?B?//79?=\r\n\r\n",
         "\xE4\xBD\xA0 =?UTF-8?B?//79?="},
        {"unknown set stays", "Subject: =?X-NOPE?B?YQ==?=\r\n\r\n", "=?X-NOPE?B?YQ==?="},
        {"no iconv options from the message", "Subject: =?UTF-8//IGNORE?B?//79?=\r\n\r\n", "=?UTF-8//IGNORE?B?//79?="},
        {"decoded line breaks become blanks", "Subject: =?UTF-8?Q?a=0D=0Ab?=\r\n\r\n", "a  b"},
        {"malformed Q stays", "Subject: =?ISO-8859-1?Q?bad=Z?=\r\n\r\n", "=?ISO-8859-1?Q?bad=Z?="},
        {"malformed B stays", "Subject: =?ISO-8859-1?B?@@@?=\r\n\r\n", "=?ISO-8859-1?B?@@@?="},
        {"unknown encoding stays", "Subject: =?ISO-8859-1?X?abc?=\r\n\r\n", "=?ISO-8859-1?X?abc?="},
        {"unknown ISO set stays", "Subject: =?ISO-NOPE?Q?abc?=\r\n\r\n", "=?ISO-NOPE?Q?abc?="},
        {"language suffix", "Subject: =?ISO-8859-1*fr?Q?=E9?=\r\n\r\n", "\xC3\xA9"},
        {"raw 8-bit text kept", "Subject: \xE9t\xE9\r\n\r\n", "\xE9t\xE9"},
    };
    // The case's label names the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(MessageSubject(c.message), c.subject) << c.what;
}

}  // namespace
}  // namespace orvex
