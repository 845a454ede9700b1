/*
 * Exercises two automation objects against a scratch install. Domains lists the rows of aDomain as
 * one semicolon-joined text. Server reads and writes the SmtpPort and Pop3Port parameters as
 * numbers. Each object gets a callable that yields the root. A separate TvkMailServer on the same
 * root sets or checks the stored values around the objects' calls.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "automation/objects.h"
#include "store/mail_server.h"
#include "tests/support/temp_install.h"

namespace orvex::automation {
namespace {

TEST(Domains, ListsEveryDomainInOrder) {
    orvex::test::TempInstall install;
    Domains domains([&] { return install.Root(); });
    EXPECT_EQ(domains.GetDomains(), "");
    TvkMailServer(install.Root())
        .Db()
        .ExecScript("INSERT INTO aDomain (tDomain) VALUES ('b.example'), ('A.example'), ('c''q.example')");
    // The doubled quote in the SQL literal stores c'q.example, and it comes back with a single
    // quote and no escaping. An install with no domains lists as the empty text.
    EXPECT_EQ(domains.GetDomains(), "A.example;b.example;c'q.example");
}

TEST(Server, PortsRoundTripThroughTheParameters) {
    orvex::test::TempInstall install;
    Server server([&] { return install.Root(); });
    TvkMailServer store(install.Root());
    store.SetPara("SmtpPort", "25");
    store.SetPara("Pop3Port", "110");
    EXPECT_EQ(server.GetSmtpPort(), 25);
    EXPECT_EQ(server.GetPop3Port(), 110);
    server.SetSmtpPort(2525);
    server.SetPop3Port(1110);
    EXPECT_EQ(store.GetPara("SmtpPort"), "2525");
    EXPECT_EQ(store.GetPara("Pop3Port"), "1110");
    EXPECT_EQ(server.GetSmtpPort(), 2525);
    EXPECT_EQ(server.GetPop3Port(), 1110);
}

TEST(Server, BadPortsAreErrors) {
    orvex::test::TempInstall install;
    Server server([&] { return install.Root(); });
    TvkMailServer store(install.Root());
    // An empty value, non-numeric text, trailing junk and a number past 32 bits must each throw
    // rather than parse to a partial number.
    for (const char* stored : {"", "abc", "25x", "99999999999"}) {
        SCOPED_TRACE(stored);
        store.SetPara("SmtpPort", stored);
        EXPECT_THROW(server.GetSmtpPort(), std::runtime_error);
    }
    // With the Pop3Port row gone, reading the port is an error, not zero.
    store.Db().ExecScript("DELETE FROM aPara WHERE tPara = 'Pop3Port'");
    EXPECT_THROW(server.GetPop3Port(), std::runtime_error);

    store.SetPara("SmtpPort", "25");
    // 0, negatives and values above 65535 are refused before anything is written, so SmtpPort
    // keeps 25.
    for (std::int32_t port : {0, -1, 65536}) {
        SCOPED_TRACE(port);
        EXPECT_THROW(server.SetSmtpPort(port), std::invalid_argument);
        EXPECT_THROW(server.SetPop3Port(port), std::invalid_argument);
    }
    EXPECT_EQ(store.GetPara("SmtpPort"), "25");
    // A port row deleted by hand comes back with the next write.
    server.SetPop3Port(110);
    EXPECT_EQ(server.GetPop3Port(), 110);
}

}  // namespace
}  // namespace orvex::automation
