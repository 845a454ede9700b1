// Fuzzes the POP3 session: the input is what a client sends, read as command lines, over
// the mailbox joe@fuzz.example (password "secret") of a real install directory. Every
// reply must be well formed: a "+OK" or "-ERR" status line without CR or LF, and a
// multi-line body of CR LF lines in which no line can be taken for the final ".".
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "pop3/session.h"
#include "store/cipher.h"
#include "tests/fuzz/fuzz_install.h"
#include "tests/fuzz/line_reader.h"
#include "tests/fuzz/require.h"

namespace orvex::fuzz {
namespace {

constexpr const char* kBox = "joe@fuzz.example";

// Stored messages with what a multi-line reply must take care of: lines that begin with
// a period, a lone "." line, a bare CR and a bare LF, an empty message, a long head.
const char* const kMessages[] = {
    "Subject: one\r\n\r\nfirst\r\n",
    "Subject: dots\r\n\r\n.\r\n..\r\n.x\r\nend",
    "Subject: bare\rline\n\r\nbody\rmore\n.\n",
    "",
    "A: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\nF: 6\r\nG: 7\r\nH: 8\r\nI: 9\r\nJ: 10\r\n\r\nbody\r\n",
};

TvkMailServer& Store() {
    static TvkMailServer store(Install().Root());
    return store;
}

// joe's mailbox holds kMessages again, unmarked; every other message is gone.
void FillMailbox(TvkMailServer& store) {
    RemoveAllMessages(store);
    for (const char* text : kMessages) {
        std::string_view message(text);
        store.StoreLocalMsg(message, "s", 0, static_cast<std::int64_t>(message.size()), "2026-01-01 00:00:00", kBox,
                            "sender@outside.example");
    }
}

// joe (password "secret") and a locked mailbox with the same password.
void SetUpDirectory(TvkMailServer& store) {
    auto& add = store.Db().Prepare("INSERT INTO aLocalBox (MailBox, tPassword, tSize, tLocked) VALUES (?1, ?2, 2, ?3)");
    add.Bind({kBox, EncryptText("secret", kMailboxKey), std::int64_t{0}}).Run();
    add.Bind({"locked@fuzz.example", EncryptText("secret", kMailboxKey), std::int64_t{1}}).Run();
}

// The data version of Store()'s connection when the mailbox was last as FillMailbox left it.
std::int64_t filledVersion = 0;

void CheckReply(const pop3::Reply& reply) {
    if (reply.after == pop3::Reply::After::kDrop) return;  // nothing is sent
    const std::string& status = reply.status;
    Require(status.starts_with("+OK") || status.starts_with("-ERR"), "a POP3 status is +OK or -ERR", status);
    Require(status.find_first_of("\r\n") == std::string::npos, "no CR or LF inside a status line", status);
    if (!reply.multiline) return;
    std::string_view body = reply.body;
    Require(body.empty() || body.ends_with("\r\n"), "a multi-line body ends with CR LF", body);
    for (std::string_view rest = body; !rest.empty();) {
        std::size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 2);
        Require(!line.starts_with('.') || line.starts_with(".."), "a body line that begins with . is stuffed", body);
        Require(line.find_first_of("\r\n") == std::string_view::npos, "no bare CR or LF inside a body", body);
    }
}

}  // namespace
}  // namespace orvex::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvex::fuzz::SetUpDirectory(orvex::fuzz::Store());
    orvex::fuzz::FillMailbox(orvex::fuzz::Store());
    orvex::fuzz::filledVersion = orvex::fuzz::Store().DataVersion();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex;
    {
        pop3::Session session(fuzz::Install().Root());
        fuzz::LineReader input(std::span(data, size));
        while (auto line = input.NextLine()) {
            if (line->tooLong) continue;  // the connection answers it; the session never sees it
            auto reply = session.Handle(line->text);
            if (!reply) continue;
            fuzz::CheckReply(*reply);
            if (reply->after != pop3::Reply::After::kContinue) break;
        }
    }
    // Each run starts from the same mailbox: when this one marked or purged anything (a
    // commit of another connection), the messages are stored again.
    if (fuzz::Store().DataVersion() != fuzz::filledVersion) {
        fuzz::FillMailbox(fuzz::Store());
        fuzz::filledVersion = fuzz::Store().DataVersion();
    }
    return 0;
}
