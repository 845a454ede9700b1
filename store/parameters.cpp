/*
 * Reads and writes the server parameters kept as name and value rows of aPara, and loads them into
 * the Parameter fields. LoadParameters compacts the database and then calls ReadParameters.
 * ReadParameters reads all rows once through AllParameters and copies each wanted value as text,
 * deciphering only DialPass.
 */
#include "store/cipher.h"
#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex {

std::string TvkMailServer::GetPara(std::string_view name) {
    auto& q = Db().Prepare("SELECT tValue FROM aPara WHERE tPara = ?1 LIMIT 1");
    q.Bind({name});
    // A missing name gives the empty text; Reset leaves the statement ready for its next use.
    std::string value = q.Step() ? q.Text(0) : std::string();
    q.Reset();
    return value;
}

void TvkMailServer::SetPara(std::string_view name, std::string_view value) {
    // Name and value are trimmed, and a name already present has its value replaced, so the table
    // keeps one row per name.
    Db().Prepare("INSERT INTO aPara (tPara, tValue) VALUES (?1, ?2) "
                 "ON CONFLICT (tPara) DO UPDATE SET tValue = excluded.tValue")
        .Bind({Trim(name), Trim(value)})
        .Run();
}

std::vector<std::pair<std::string, std::string>> TvkMailServer::AllParameters() {
    std::vector<std::pair<std::string, std::string>> rows;
    auto& q = Db().Prepare("SELECT tPara, tValue FROM aPara ORDER BY tPara");
    q.Bind({});
    while (q.Step()) rows.emplace_back(q.Text(0), q.Text(1));
    q.Reset();
    return rows;
}

void TvkMailServer::LoadParameters() {
    // A busy file is normal while the other service runs: the load goes on uncompacted.
    (void)CompactDatabase();
    ReadParameters();
}

void TvkMailServer::ReadParameters() {
    // Read every row once, then pick each name (case-insensitive) in the load order.
    std::vector<std::pair<std::string, std::string>> rows = AllParameters();
    auto find = [&rows](std::string_view name) {
        // The first row whose name matches without regard to case is taken; a missing one reads as
        // the empty text.
        for (const auto& [key, value] : rows)
            if (EqualsNoCase(key, name)) return value;
        return std::string();
    };
    TvkParameter& p = Parameter;
    p.Auth = find("Auth");
    p.MailDir = find("MailDir");
    p.HangDial = find("HangDial");
    p.UserDial = find("UseDial");
    p.DayCount = find("DayCount");
    p.DialName = find("DialName");
    p.DialUser = find("DialUser");
    p.DialPass = DecryptText(find("DialPass"), kSettingsKey);
    p.SendThreadCount = find("SendThreadCount");
    p.Pop3Port = find("Pop3Port");
    p.ReceiveInterval = find("ReceiveInterval");
    p.SenderFiltered = find("SenderFiltered");
    p.SmtpPort = find("SmtpPort");
    p.BootStartService = find("BootStartService");
    p.Expired = find("Expired");
    p.FirstTry = find("FirstTry");
    p.MailManage = find("MailManage");
    p.OtherTry = find("OtherTry");
    p.SecondTry = find("SecondTry");
    p.SmtpCount = find("SmtpCount");
    p.SmtpMailLimit = find("SmtpMailLimit");
    p.SmtpRcptCount = find("SmtpRcptCount");
    p.ThirdTry = find("ThirdTry");
    p.WebPort = find("WebPort");
    p.WebCode = find("WebCode");
}

}  // namespace orvex
