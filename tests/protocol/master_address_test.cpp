// The master server's address as the settings give it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/config_file.h"
#include "protocol/master_address.h"

namespace {

TEST(MasterAddress, SettingsOrTheBuiltInValues)
{
    struct Case {
        const char* host;  // null: not set
        float port;        // `unset`: not set
        std::string wantHost;
        uint16_t wantPort;
        std::size_t problems;
    };
    const float unset = -12345.0f;
    const std::string builtIn = protocol::DEFAULT_MASTER_HOST;
    const uint16_t builtInPort = protocol::DEFAULT_MASTER_PORT;
    const Case cases[] = {
        {nullptr, unset, builtIn, builtInPort, 0},
        {"master.example.org", 1234, "master.example.org", 1234, 0},
        {"192.0.2.7", 65535, "192.0.2.7", 65535, 0},
        {"10.0.0.1", 1.9f, "10.0.0.1", 1, 0},
        {"", 63501, builtIn, 63501, 1},
        {"two words", unset, builtIn, builtInPort, 1},
        {"tab\there", unset, builtIn, builtInPort, 1},
        {"h", 0, "h", builtInPort, 1},
        {"h", 70000, "h", builtInPort, 1},
        {"h", -80, "h", builtInPort, 1},
        {"h", std::nanf(""), "h", builtInPort, 1},
        {"", INFINITY, builtIn, builtInPort, 2},
    };
    for (const Case& c : cases) {
        ConfigFile settings;
        if (c.host)
            settings.setString("masterHost", c.host);
        if (c.port != unset)
            settings.setFloat("masterPort", c.port);
        std::vector<std::string> problems;
        const protocol::MasterAddress got = protocol::masterAddressFrom(settings, problems);
        SCOPED_TRACE(std::string(c.host ? c.host : "(unset)") + " " + std::to_string(c.port));
        EXPECT_EQ(got.host, c.wantHost);
        EXPECT_EQ(got.port, c.wantPort);
        EXPECT_EQ(problems.size(), c.problems);
    }
    ConfigFile settings;
    settings.setString("masterHost", std::string(254, 'a'));
    std::vector<std::string> problems;
    EXPECT_EQ(protocol::masterAddressFrom(settings, problems).host, builtIn) << "longer than any DNS name";
    settings.setString("masterHost", std::string(253, 'a'));
    EXPECT_EQ(protocol::masterAddressFrom(settings, problems).host, std::string(253, 'a'));
}

}  // namespace
