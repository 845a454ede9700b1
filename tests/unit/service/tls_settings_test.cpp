// System.snm's [TLS] section as the services read it, and the refusals that stop a start.
#include "service/tls/tls_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_install.h"

namespace orvex::service {
namespace {

// Each case writes its text as System.snm and reads the trusted list back. An empty file gives an
// empty list, and entries may be separated by a comma and a space. An entry that is not an IP
// address makes the read throw, with that entry named in the message.
TEST(TlsSettings, LoginBrakeTrustedListsAddresses) {
    struct Case {
        const char* text;
        std::vector<std::string> trusted;
        const char* error;
    };
    const Case cases[] = {
        {"", {}, nullptr},
        {"[TLS]\nLoginBrakeTrusted=127.0.0.1, ::1\n", {"127.0.0.1", "::1"}, nullptr},
        {"[TLS]\nLoginBrakeTrusted=127.0.0.1 webmail.local\n", {}, "webmail.local is no IP address"},
    };
    // A fresh install for each case keeps one case's System.snm from reaching the next.
    for (const auto& c : cases) {
        orvex::test::TempInstall install;
        std::ofstream(install.Root() / "System.snm") << c.text;
        // A read that returns must have no expected error. A read that throws runtime_error must
        // have one, and its text must appear in the message.
        try {
            EXPECT_EQ(ReadTlsSettings(install.Root()).loginBrakeTrusted, c.trusted) << c.text;
            EXPECT_EQ(c.error, nullptr) << c.text;
        } catch (const std::runtime_error& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST(TlsSettings, ReadFromSystemSnm) {
    struct Case {
        const char* text;
        bool certificate;
        std::uint16_t smtps, pop3s;
        bool loginNeedsTls;
        const char* error;  // a part of the error's text; nullptr: read
    };
    // The empty file gives the defaults: no certificate, ports 465 and 995, and login without TLS.
    // The third case shows that section and key names match in any case, that spaces around "="
    // are allowed, that port 0 is accepted and that "y" turns LoginNeedsTls on. A certificate
    // without a key, a port above 65535 and a port that is not a number are refused.
    const Case cases[] = {
        {"", false, 465, 995, false, nullptr},
        {"[TLS]\nCertificateFile=tls/a.crt\nKeyFile=/etc/k.pem\n", true, 465, 995, false, nullptr},
        {"[tls]\ncertificatefile = c.pem\nkeyfile = k.pem\nSmtpsPort=0\nPop3sPort=1995\nLoginNeedsTls=y\n", true, 0,
         1995, true, nullptr},
        {"[TLS]\nCertificateFile=c.pem\n", true, 0, 0, false, "KeyFile is not"},
        {"[TLS]\nSmtpsPort=70000\n", false, 0, 0, false, "SmtpsPort=70000"},
        {"[TLS]\nPop3sPort=x\n", false, 0, 0, false, "Pop3sPort=x"},
    };
    for (const auto& c : cases) {
        orvex::test::TempInstall install;
        std::ofstream(install.Root() / "System.snm") << c.text;
        // An error case must throw; reaching ADD_FAILURE means the text was accepted.
        if (c.error) {
            try {
                ReadTlsSettings(install.Root());
                ADD_FAILURE() << "read: " << c.text;
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
            continue;
        }
        auto settings = ReadTlsSettings(install.Root());
        EXPECT_EQ(settings.HasCertificate(), c.certificate) << c.text;
        EXPECT_EQ(settings.smtpsPort, c.smtps) << c.text;
        EXPECT_EQ(settings.pop3sPort, c.pop3s) << c.text;
        EXPECT_EQ(settings.loginNeedsTls, c.loginNeedsTls) << c.text;
    }
    // Relative names are taken from the install directory.
    orvex::test::TempInstall install;
    // A relative CertificateFile is joined to the install root, while an absolute KeyFile is kept
    // as it is.
    std::ofstream(install.Root() / "System.snm") << "[TLS]\nCertificateFile=tls/a.crt\nKeyFile=/etc/k.pem\n";
    auto settings = ReadTlsSettings(install.Root());
    EXPECT_EQ(settings.certificateFile, install.Root() / "tls/a.crt");
    EXPECT_EQ(settings.keyFile, "/etc/k.pem");
}

}  // namespace
}  // namespace orvex::service
