#include <gtest/gtest.h>

#include "store/mime_subject.h"

namespace orvex {
namespace {

TEST(MessageSubject, FromHeader) {
    struct Case {
        const char* what;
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
        {"UTF-8 is not among the decoded sets", "Subject: =?UTF-8?B?w6k=?=\r\n\r\n", "=?UTF-8?B?w6k=?="},
        {"malformed Q stays", "Subject: =?ISO-8859-1?Q?bad=Z?=\r\n\r\n", "=?ISO-8859-1?Q?bad=Z?="},
        {"malformed B stays", "Subject: =?ISO-8859-1?B?@@@?=\r\n\r\n", "=?ISO-8859-1?B?@@@?="},
        {"unknown encoding stays", "Subject: =?ISO-8859-1?X?abc?=\r\n\r\n", "=?ISO-8859-1?X?abc?="},
        {"unknown ISO set stays", "Subject: =?ISO-NOPE?Q?abc?=\r\n\r\n", "=?ISO-NOPE?Q?abc?="},
        {"language suffix", "Subject: =?ISO-8859-1*fr?Q?=E9?=\r\n\r\n", "\xC3\xA9"},
        {"raw 8-bit text kept", "Subject: \xE9t\xE9\r\n\r\n", "\xE9t\xE9"},
    };
    for (const auto& c : cases) EXPECT_EQ(MessageSubject(c.message), c.subject) << c.what;
}

}  // namespace
}  // namespace orvex
