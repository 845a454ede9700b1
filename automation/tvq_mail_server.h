// TvqMailServer: the port settings. The SMTP and POP3 ports live in Mail.dat (aPara);
// the web service's port lives in its own configuration file, Web/conf/httpd.conf
// under the install directory. Every operation opens what it needs and closes it again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvex::automation {

class TvqMailServer {
public:
    explicit TvqMailServer(std::filesystem::path root) : root_(std::move(root)) {}

    // The parameter as a whole number; throws when it is missing or not a number.
    std::int32_t GetSmtpPort() const { return GetPortPara("SmtpPort"); }
    std::int32_t GetPop3Port() const { return GetPortPara("Pop3Port"); }
    // Stores the port (1 to 65535; anything else is refused). The services use it from their next start.
    void SetSmtpPort(std::int32_t port) const { SetPortPara("SmtpPort", port); }
    void SetPop3Port(std::int32_t port) const { SetPortPara("Pop3Port", port); }

    // The second word of the first line starting with "Port"; 0 when there is none.
    // Throws when the file cannot be read or that word is not a whole number.
    std::int32_t GetWebPort() const;
    // Replaces the first line starting with "Port" by "Port <port>", keeping every
    // other line byte for byte; the file is written back even when no line matched.
    void SetWebPort(std::int32_t port) const;

    std::filesystem::path WebConfigFile() const { return root_ / "Web" / "conf" / "httpd.conf"; }

private:
    std::int32_t GetPortPara(std::string_view name) const;
    void SetPortPara(std::string_view name, std::int32_t port) const;

    std::filesystem::path root_;
};

// The n-th word (from 1) of a line whose words are separated by single blanks: the line
// is cut after each of the first n-1 blanks, and the word runs to the next blank. Two
// blanks in a row therefore give an empty word; a line with fewer blanks gives "".
std::string_view NthWord(std::string_view line, int n);

}  // namespace orvex::automation
