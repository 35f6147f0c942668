// Where a network adapter or gateway is: the host and port forms that URLs and ssh take.
#include <gtest/gtest.h>

#include <string>

#include "platform/host_port.h"

namespace {

TEST(HostPort, TheUsualFormsAreTakenAndTheAmbiguousOnesRefused) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::string host; // or a part of the reason when refused
        int port;
    } cases[] = {
        {"Name", "gpib-lan", true, "gpib-lan", 0},
        {"NameAndPort", "gpib-lan.example:1234", true, "gpib-lan.example", 1234},
        {"IPv4", "192.0.2.40", true, "192.0.2.40", 0},
        {"IPv4AndPort", "127.0.0.1:5025", true, "127.0.0.1", 5025},
        {"IPv6", "[::1]", true, "::1", 0},
        {"IPv6AndPort", "[::1]:1234", true, "::1", 1234},
        {"IPv6WithZone", "[fe80::1%eth0]:1234", true, "fe80::1%eth0", 1234},
        {"HighestPort", "h:65535", true, "h", 65535},
        {"IPv6WithoutBrackets", "::1", false, "an IPv6 address goes in [ ]", 0},
        {"IPv6WithoutBracketsAndPort", "fe80::1:1234", false, "an IPv6 address goes in [ ]", 0},
        {"Nothing", "", false, "no host named", 0},
        {"OnlyPort", ":1234", false, "no host named", 0},
        {"EmptyBrackets", "[]:1234", false, "only an IPv6 address goes in [ ]", 0},
        {"NameInBrackets", "[localhost]:1234", false, "only an IPv6 address goes in [ ]", 0},
        {"UnclosedBracket", "[::1:1234", false, "lacks its ]", 0},
        {"TextAfterBracket", "[::1]x", false, "text after the ]", 0},
        {"TextAfterBracketAndPort", "[::1]1234", false, "text after the ]", 0},
        {"EmptyPort", "host:", false, "the port is no number from 1 to 65535", 0},
        {"EmptyPortAfterBracket", "[::1]:", false, "the port is no number", 0},
        {"PortZero", "host:0", false, "the port is no number", 0},
        {"PortTooHigh", "host:65536", false, "the port is no number", 0},
        {"PortFarTooHigh", "host:99999999999999999999", false, "the port is no number", 0},
        {"PortNotANumber", "host:x", false, "the port is no number", 0},
        {"PortWithSign", "host:+80", false, "the port is no number", 0},
        {"PortWithBlank", "host:80 ", false, "the port is no number", 0},
        {"BlankInHost", "my host:80", false, "the host holds a blank", 0},
        {"NewlineInHost", "host\n:80", false, "a control character", 0},
        {"SlashInHost", "host/gpib0", false, "a slash", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::HostPort at{"before", 7};
        std::string why;
        bool ok = platform::parse_host_port(c.text, at, why);
        EXPECT_EQ(ok, c.ok) << why;
        if (c.ok) {
            EXPECT_EQ(at.host, c.host);
            EXPECT_EQ(at.port, c.port);
        } else {
            EXPECT_NE(why.find(c.host), std::string::npos) << why;
            EXPECT_EQ(at.host, "before") << "a refused text leaves the result alone";
        }
    }
}

} // namespace
