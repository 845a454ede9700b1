/*
 * Tests how TvkMailServer reads and writes the aPara table. SetPara matches names without regard
 * to case and trims both name and value, updating a matching row instead of adding one. GetPara
 * returns the stored text untrimmed, and empty for a missing row or a NULL value. LoadParameters
 * copies the rows into the Parameter record, decrypting DialPass on the way. Each test starts from
 * a fresh install, so the seeded defaults are the starting values.
 */
#include <gtest/gtest.h>

#include "store/cipher.h"
#include "store/mail_server.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

TEST(Parameters, SetParaMatchesNamesWithoutCaseAndTrims) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    store.SetPara("smtpport", "  2525 ");
    EXPECT_EQ(store.GetPara("SmtpPort"), "2525");
    store.SetPara(" NewName ", " v ");
    EXPECT_EQ(store.GetPara("newname"), "v");
    // Counting rows under the seeded spelling shows that the lower-case write updated the existing
    // row rather than inserting a second one.
    auto& count = store.Db().Prepare("SELECT COUNT(*) FROM aPara WHERE tPara = 'SmtpPort'");
    count.Bind({});
    ASSERT_TRUE(count.Step());
    EXPECT_EQ(count.Int(0), 1);
}

TEST(Parameters, MissingAndNullRowsReadEmpty) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    // One row keeps its name with a NULL value and another is deleted, so both paths to an empty
    // read are covered.
    store.Db().ExecScript("UPDATE aPara SET tValue = NULL WHERE tPara = 'Pop3Port';"
                          "DELETE FROM aPara WHERE tPara = 'SmtpPort';");
    EXPECT_EQ(store.GetPara("Pop3Port"), "");
    EXPECT_EQ(store.GetPara("SmtpPort"), "");
    EXPECT_EQ(store.GetPara("NoSuchParameter"), "");
    // LoadParameters must turn the same two cases into empty fields rather than failing.
    store.LoadParameters();
    EXPECT_EQ(store.Parameter.Pop3Port, "");
    EXPECT_EQ(store.Parameter.SmtpPort, "");
}

TEST(Parameters, ValuesWithQuotesRoundTrip) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    // The value carries both quote kinds and an SQL fragment. Reading it back byte for byte shows
    // it was stored as data.
    const std::string value = "it's a \"quoted\" value'); DROP TABLE aPara; --";
    store.SetPara("MailManage", value);
    EXPECT_EQ(store.GetPara("mailmanage"), value);
    // A quote inside the name must also survive, and the name must still match case-insensitively.
    store.SetPara("O'Brien", "x");
    EXPECT_EQ(store.GetPara("o'brien"), "x");
}

TEST(Parameters, GetParaIsUntrimmed) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    // Written straight into the table so that no trimming by SetPara can affect what GetPara
    // returns.
    store.Db().ExecScript("UPDATE aPara SET tValue = ' /srv/mail ' WHERE tPara = 'MailDir'");
    EXPECT_EQ(store.GetPara("MailDir"), " /srv/mail ");
}

TEST(Parameters, LoadParametersFillsTheRecord) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    store.SetPara("UseDial", "Y");
    // DialPass is stored encrypted and must come back as plain text once loaded into the record.
    store.SetPara("DialPass", EncryptText("dial secret", kSettingsKey));
    store.SetPara("FirstTry", "7");
    store.SetPara("Administrator", "boss");
    store.LoadParameters();
    const TvkParameter& p = store.Parameter;
    // The UseDial row lands in the record field named UserDial.
    EXPECT_EQ(p.UserDial, "Y");
    EXPECT_EQ(p.DialPass, "dial secret");
    EXPECT_EQ(p.FirstTry, "7");
    // Parameters not set here keep their seeded defaults of 25, 110 and 5760.
    EXPECT_EQ(p.SmtpPort, "25");
    EXPECT_EQ(p.Pop3Port, "110");
    EXPECT_EQ(p.Expired, "5760");
    // Administrator was set above but is not copied into the record; the assertion message says
    // where it is read instead.
    EXPECT_EQ(p.Administrator, "") << "the console reads Administrator by name";
}

}  // namespace
}  // namespace orvex
