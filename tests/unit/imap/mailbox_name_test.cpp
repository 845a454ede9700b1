// Folder names between IMAP4rev1's modified UTF-7 and IMAP4rev2's UTF-8.
#include <gtest/gtest.h>

#include "imap/mailbox_name.h"

namespace orvex::imap {
namespace {

TEST(ImapMailboxName, Utf8AndModifiedUtf7BothWays) {
    struct Case {
        const char* utf8;
        const char* modified;
    };
    // Each case is checked both ways, so the two conversions must invert each other. & is written
    // as &-, and each non-ASCII run becomes modified base64 between & and -, including characters
    // outside the basic plane.
    for (const auto& c : {Case{"INBOX", "INBOX"}, Case{"Entw\xC3\xBCrfe", "Entw&APw-rfe"},
                          Case{"Tom & Jerry", "Tom &- Jerry"}, Case{"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "&ZeVnLIqe-"},
                          Case{"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                               "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
                          Case{"\xF0\x9F\x93\xA7 Post", "&2D3c5w- Post"}, Case{"", ""}}) {
        EXPECT_EQ(Utf8ToModifiedUtf7(c.utf8), c.modified) << c.utf8;
        EXPECT_EQ(ModifiedUtf7ToUtf8(c.modified), c.utf8) << c.modified;
    }
    // A truncated UTF-8 sequence has no encoding.
    EXPECT_EQ(Utf8ToModifiedUtf7("bad \xC3"), std::nullopt);
    // Refused inputs: an unclosed shift, a character outside the base64 set, a shift too short for
    // one character, raw non-ASCII, and a control character.
    for (const char* bad : {"open &ZeVn", "&Ze$-", "&A-", "raw \xC3\xBC", "tab\there"})
        EXPECT_EQ(ModifiedUtf7ToUtf8(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace orvex::imap
