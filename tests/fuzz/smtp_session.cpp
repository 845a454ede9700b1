// Fuzzes the SMTP session: the input is what a client sends, read as command lines and,
// after a 354, as message data up to its "." line; every message the session accepts is
// stored in a real install directory. The first byte picks the service's settings.
// Every reply must be well formed: lines of a three-digit code and a text, each ending
// CR LF, a "-" after the code on every line but the last.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "smtp/message_assembler.h"
#include "smtp/session.h"
#include "store/cipher.h"
#include "tests/fuzz/fuzz_install.h"
#include "tests/fuzz/line_reader.h"
#include "tests/fuzz/require.h"

namespace orvex::fuzz {
namespace {

TvkMailServer& Store() {
    static TvkMailServer store(Install().Root());
    return store;
}

// The domain fuzz.example: ann (password "secret"), bob (who may not send out), the
// group team of both; 1 MB quotas, so that a full mailbox is reachable.
void SetUpDirectory(TvkMailServer& store) {
    store.Db().ExecScript(
        "INSERT INTO aDomain (tDomain) VALUES ('fuzz.example');"
        "INSERT INTO aMailGroup (tMailGroup, tMail) VALUES ('team@fuzz.example',"
        " 'ann@fuzz.example' || char(13,10) || 'bob@fuzz.example');");
    auto& add = store.Db().Prepare("INSERT INTO aLocalBox (MailBox, tPassword, tSize, SendOut) VALUES (?1, ?2, 1, ?3)");
    add.Bind({"ann@fuzz.example", EncryptText("secret", kMailboxKey), std::int64_t{1}}).Run();
    add.Bind({"bob@fuzz.example", EncryptText("bobpass", kMailboxKey), std::int64_t{0}}).Run();
}

std::shared_ptr<const smtp::SessionSettings> Settings(std::uint8_t choice) {
    static const auto pool = std::make_shared<service::StorePool>(Install().Root(), /*unflushedCommits=*/false);
    static const char* const kMailLimits[] = {"100000", "2000", "", "12x"};
    static const char* const kRcptCounts[] = {"100", "2"};
    smtp::SessionSettings s;
    s.stores = pool;
    s.auth = choice & 1 ? "Y" : "N";
    s.senderFiltered = choice & 2 ? "Y" : "N";
    s.inFilter = choice & 4;
    s.mailLimit = kMailLimits[(choice >> 3) & 3];
    s.rcptCount = kRcptCounts[(choice >> 5) & 1];
    s.hostWord = "mail.fuzz.example";
    return std::make_shared<const smtp::SessionSettings>(std::move(s));
}

void CheckReply(const smtp::Reply& reply) {
    std::string_view wire = reply.wire;
    Require(wire.size() >= 2 && wire.substr(wire.size() - 2) == "\r\n", "an SMTP reply ends with CR LF", wire);
    for (std::string_view rest = wire; !rest.empty();) {
        std::size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 2);
        Require(line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                    std::isdigit(static_cast<unsigned char>(line[1])) &&
                    std::isdigit(static_cast<unsigned char>(line[2])),
                "an SMTP reply line begins with a three-digit code", wire);
        Require(line[3] == (rest.empty() ? ' ' : '-'), "only the last reply line has a blank after its code", wire);
        Require(line.find_first_of("\r\n") == std::string_view::npos, "no CR or LF inside a reply line", wire);
    }
}

}  // namespace
}  // namespace orvex::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvex::fuzz::SetUpDirectory(orvex::fuzz::Store());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex;
    using smtp::SmtpSession;
    if (size == 0) return 0;
    smtp::SmtpSession session(fuzz::Settings(data[0]), "192.0.2.7");
    fuzz::LineReader input(std::span(data + 1, size - 1));
    bool stored = false;
    for (bool open = true; open;) {
        smtp::Reply reply;
        if (session.Expecting() == SmtpSession::Expect::kData) {
            smtp::MessageAssembler message(session.DataKeepLimit());
            bool ended = false;
            while (!ended) {
                auto piece = input.NextPiece();
                if (!piece) break;
                ended = message.Add(*piece);
            }
            if (!ended) break;  // the client left inside the data: nothing is stored
            reply = session.OnMessage(message.Take());
            stored = stored || reply.wire.starts_with("250");
        } else {
            auto line = input.NextLine();
            if (!line) break;
            reply = line->tooLong ? session.OnLineTooLong() : session.OnLine(line->text);
        }
        fuzz::CheckReply(reply);
        open = !reply.close;
    }
    // Each run starts from the same mailboxes: what this one stored goes again.
    if (stored) fuzz::RemoveAllMessages(fuzz::Store());
    return 0;
}
