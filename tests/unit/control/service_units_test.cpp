// The web service's unit comes from System.snm, which the services' account can write,
// while root starts and stops it: only a name of the web-service form is taken.
#include <gtest/gtest.h>

#include <fstream>

#include "control/service_backend.h"
#include "control/service_units.h"
#include "tests/support/temp_install.h"

namespace orvex::service {
namespace {

TEST(ServiceUnits, WebUnitOnlyOfTheWebServiceForm) {
    test::TempInstall install;
    struct Case {
        const char* line;    // [Web] Unit= value; nullptr: no line
        const char* unit;    // the unit taken; nullptr: refused
    } cases[] = {
        {nullptr, "orvex-web.service"},
        {"", "orvex-web.service"},
        {"orvex-web.service", "orvex-web.service"},
        {"orvex-web-apache2.service", "orvex-web-apache2.service"},
        {"orvex-web@office.service", "orvex-web@office.service"},
        {"apache2.service", nullptr},
        {"ssh.service", nullptr},
        {"poweroff.target", nullptr},
        {"orvex-web.service.d/../ssh.service", nullptr},
        {"orvex-web.socket", nullptr},
        {"orvex-smtpd.service", nullptr},
        {"orvex-web-.service", nullptr},
        {"orvex-web-a b.service", nullptr},
    };
    for (const auto& c : cases) {
        {
            std::ofstream snm(install.Root() / "System.snm", std::ios::trunc);
            if (c.line) snm << "[Web]\nUnit=" << c.line << "\n";
        }
        ServiceUnits units = ReadServiceUnits(install.Root());
        auto unit = units.UnitOf(kWebService);
        if (c.unit) {
            EXPECT_EQ(unit, std::optional<std::string>(c.unit)) << (c.line ? c.line : "(none)");
            EXPECT_EQ(units.webRefused, "") << c.line;
        } else {
            EXPECT_EQ(unit, std::nullopt) << c.line;
            EXPECT_NE(units.webRefused.find(c.line), std::string::npos) << units.webRefused;
        }
        // The other two never change.
        EXPECT_EQ(units.UnitOf(kSmtpService), std::optional<std::string>("orvex-smtpd.service"));
        EXPECT_EQ(units.UnitOf(kPop3Service), std::optional<std::string>("orvex-pop3d.service"));
    }
}

}  // namespace
}  // namespace orvex::service
