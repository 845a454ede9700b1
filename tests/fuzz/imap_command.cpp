// Fuzzes the reading of IMAP commands: the input is one command as a client sends it
// (literals inline). Every argument reader must stay within the input and leave the
// parser where it was when it finds nothing; the sequence sets, SEARCH keys and FETCH
// sections found in it are parsed too, and it is taken for a folder name of either
// revision (UTF-8 must come back from its modified UTF-7 as it was).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "imap/command_parser.h"
#include "imap/mailbox_name.h"
#include "imap/message_search.h"
#include "imap/message_structure.h"
#include "imap/sequence_set.h"
#include "tests/fuzz/require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex::imap;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    LiteralAtEnd(input);
    CommandParser parser(input);
    parser.Tag();
    parser.Word();
    for (int step = 0; step < 64 && !parser.AtEnd(); ++step) {
        std::string_view before = parser.Rest();
        bool isNil = false;
        bool read = false;
        switch (step % 6) {
            case 0: read = parser.AString().has_value(); break;
            case 1: read = parser.AtomList().has_value(); break;
            case 2: read = parser.Parenthesised().has_value(); break;
            case 3: read = parser.NString(isNil).has_value() || isNil; break;
            case 4: {
                auto atom = parser.Atom();
                read = atom.has_value();
                if (atom) {
                    SequenceSet::Parse(*atom);
                    ParseSection(*atom);
                }
                break;
            }
            case 5: read = parser.SpooledLiteral().has_value(); break;
        }
        orvex::fuzz::Require(parser.Rest().size() <= before.size(), "a reader never grows the rest", input);
        if (!read) orvex::fuzz::Require(parser.Rest() == before, "a reader that finds nothing takes nothing", input);
        if (!read && step % 6 == 4) break;
    }
    std::string error;
    SearchQuery::Parse(input, error);
    ModifiedUtf7ToUtf8(input);
    if (auto modified = Utf8ToModifiedUtf7(input))
        orvex::fuzz::Require(ModifiedUtf7ToUtf8(*modified) == std::string(input), "UTF-8 survives modified UTF-7", input);
    return 0;
}
