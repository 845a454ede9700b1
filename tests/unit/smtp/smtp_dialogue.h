// A whole SMTP dialogue without a network: lines go into SmtpSession, the wire replies
// come back; the store is a real install directory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "smtp/message_assembler.h"
#include "smtp/session.h"
#include "store/cipher.h"
#include "store/mail_server.h"
#include "tests/support/temp_install.h"

namespace orvex::smtp::test {

// An install directory with the domain office.example, the mailboxes ann (password
// "secret", 1 MB) and bob, and the group team@office.example of both.
class Office {
public:
    Office() {
        store.Db().ExecScript("INSERT INTO aDomain (tDomain) VALUES ('office.example');"
                              "INSERT INTO aMailGroup (tMailGroup, tMail) VALUES ('team@office.example',"
                              " 'ann@office.example' || char(13,10) || 'bob@office.example');");
        AddMailbox("ann@office.example", "secret");
        AddMailbox("bob@office.example", "bobpass");
    }
    void AddMailbox(std::string_view address, std::string_view password, std::int64_t sizeMb = 1) {
        std::string cipher = EncryptText(password, kMailboxKey);
        store.Db()
            .Prepare("INSERT INTO aLocalBox (MailBox, tPassword, tSize, SendOut) VALUES (?1, ?2, ?3, 1)")
            .Bind({address, std::string_view(cipher), sizeMb})
            .Run();
    }
    void Set(const char* sql) { store.Db().ExecScript(sql); }
    std::vector<std::string> Column(const char* sql) {
        auto& q = store.Db().Prepare(sql);
        q.Bind({});
        std::vector<std::string> values;
        while (q.Step()) values.push_back(q.Text(0));
        q.Reset();
        return values;
    }

    orvex::test::TempInstall install;
    TvkMailServer store{install.Root()};
};

class Dialogue {
public:
    explicit Dialogue(const Office& office, SessionSettings settings = Defaults(),
                      SmtpSession::Port port = SmtpSession::Port::kMail) {
        settings.stores = std::make_shared<service::StorePool>(office.install.Root(), /*unflushedCommits=*/false);
        session = std::make_unique<SmtpSession>(std::make_shared<const SessionSettings>(settings), "192.0.2.7",
                                                /*secure=*/false, port);
    }
    static SessionSettings Defaults() {
        SessionSettings s;
        s.auth = "N";
        s.senderFiltered = "N";
        s.mailLimit = "10000000";
        s.rcptCount = "100";
        s.hostWord = "mail.office.example";
        return s;
    }
    std::string Send(std::string_view line) { return session->OnLine(line).wire; }
    // The data lines (each ending with CR LF, without the final "." line) after a 354.
    std::string SendData(std::string_view lines) {
        MessageAssembler message(session->DataKeepLimit());
        std::size_t start = 0;
        while (start < lines.size()) {
            std::size_t end = lines.find("\r\n", start);
            message.Add({std::string(lines.substr(start, end - start)), true});
            start = end + 2;
        }
        EXPECT_TRUE(message.Add({".", true}));
        return session->OnMessage(message.Take()).wire;
    }
    // HELO, MAIL and RCPT for each recipient; expects every reply to accept.
    void Open(std::string_view from, const std::vector<std::string>& to) {
        EXPECT_EQ(Send("HELO client"), "250 Hello client\r\n");
        EXPECT_EQ(Send("MAIL FROM:<" + std::string(from) + ">"), "250 " + std::string(from) + " Address Okay\r\n");
        for (const auto& r : to) EXPECT_EQ(Send("RCPT TO:<" + r + ">"), "250 " + r + " Address Okay\r\n");
    }

    std::unique_ptr<SmtpSession> session;
};

// One command line and its whole reply.
struct Step {
    std::string line;
    std::string reply;  // without the final CR LF
};

inline void Expect(Dialogue& d, const std::vector<Step>& steps) {
    for (const auto& s : steps) EXPECT_EQ(d.Send(s.line), s.reply + "\r\n") << "after: " << s.line;
}

}  // namespace orvex::smtp::test
