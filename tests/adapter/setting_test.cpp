// Settings of the GPIB libraries that cannot be used: each is refused with one line on standard error
// that shows the value as it was given, control characters escaped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpib/gpib.h"
#include "sim/adapter_server.h"
#include "tests/support/gpib_reload.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string lib(const char* name) {
    return std::string(KV_TEST_LIB_DIR) + "/" + name;
}

// Every setting these tests touch, put back to unset around each case.
constexpr const char* kSettings[] = {"KV_GPIB",        "KV_GPIB_ADAPTER", "KV_GPIB_ADAPTER_BAUD",
                                     "KV_SIM_DECADES", "KV_SIM_LOG",      "KV_TRACE"};

class Settings : public ::testing::Test {
  protected:
    void SetUp() override { clear(); }
    void TearDown() override {
        clear();
        gpib::reload_library();
    }
    static void clear() {
        for (const char* name : kSettings)
            unsetenv(name);
    }
    // Loads the library (empty: the one the settings name) and makes the calls that use the settings;
    // returns what went to standard error.
    static std::string first_calls(const std::string& library, int& dev) {
        gpib::reload_library(library);
        ::testing::internal::CaptureStderr();
        dev = gpib::OpenDev("", "kv");
        gpib::SendIFC(0);
        return ::testing::internal::GetCapturedStderr();
    }
};

// A byte below 0x20 or 0x7F anywhere but the line's end would break the line or act on the terminal.
void expect_one_clean_line(const std::string& said) {
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    for (std::size_t i = 0; i + 1 < said.size(); ++i) {
        auto b = static_cast<unsigned char>(said[i]);
        EXPECT_FALSE(b < 0x20 || b == 0x7F) << "a control character at " << i << ": " << said;
    }
}

TEST_F(Settings, ControlCharactersInAValueAreEscapedAsInThePanelFileMessages) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> set;
        const char* library; // nullptr: the one the settings name
        std::string said;
    } cases[] = {
        {"GpibNewline",
         {{"KV_GPIB", "/kv-no/such\nlib.so"}},
         nullptr,
         "gpib: GPIB library /kv-no/such\\x0Alib.so cannot be loaded"},
        {"AdapterNewline",
         {{"KV_GPIB_ADAPTER", "/dev/kv-no-adapter\n"}},
         "libkv-adapter-gpib.so",
         "kv-adapter-gpib: KV_GPIB_ADAPTER=/dev/kv-no-adapter\\x0A: no such serial device"},
        {"AdapterTerminalEscape",
         {{"KV_GPIB_ADAPTER", "/dev/kv-\x1b[2J\x1b[1;1H"}},
         "libkv-adapter-gpib.so",
         "KV_GPIB_ADAPTER=/dev/kv-\\x1B[2J\\x1B[1;1H: no such serial device"},
        {"AdapterC1Control",
         {{"KV_GPIB_ADAPTER", "/dev/kv-\xc2\x9b"
                              "2J"}},
         "libkv-adapter-gpib.so",
         "KV_GPIB_ADAPTER=/dev/kv-\\u009B2J: no such serial device"},
        {"AdapterHostNewline",
         {{"KV_GPIB_ADAPTER", "tcp:kv\nhost:1234"}},
         "libkv-adapter-gpib.so",
         "KV_GPIB_ADAPTER=tcp:kv\\x0Ahost:1234: malformed (the host holds a blank, a control character"},
        {"BaudNewline",
         {{"KV_GPIB_ADAPTER", "/dev/kv-no-adapter"}, {"KV_GPIB_ADAPTER_BAUD", "96\n00"}},
         "libkv-adapter-gpib.so",
         "KV_GPIB_ADAPTER_BAUD=\"96\\x0A00\" is no rate an adapter uses"},
        {"GatewayInterfaceNewline",
         {{"KV_GPIB_ADAPTER", "vxi11:127.0.0.1:1/gp\nib0"}},
         "libkv-vxi11-gpib.so",
         "kv-vxi11-gpib: KV_GPIB_ADAPTER=vxi11:127.0.0.1:1/gp\\x0Aib0: "},
        {"SimLogNewline",
         {{"KV_SIM_LOG", "/kv-no-folder\n/calls.log"}},
         "libkvsim-gpib.so",
         "kvsim: KV_SIM_LOG=/kv-no-folder\\x0A/calls.log cannot be opened"},
        {"SimDecadesNewline",
         {{"KV_SIM_DECADES", "5/6\n7/4"}},
         "libkvsim-gpib.so",
         "kvsim: KV_SIM_DECADES=\"5/6\\x0A7/4\" is malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        for (const auto& [name, value] : c.set)
            setenv(name, value, 1);
        int dev = 0;
        std::string said = first_calls(c.library ? lib(c.library) : std::string(), dev);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        expect_one_clean_line(said);
    }
}

// Slow rates make the wait for the firmware and the set-up take minutes with no window; blanks on
// either side are refused alike rather than guessed at.
TEST_F(Settings, OnlyTheRatesTheAdaptersUseAreTaken) {
    std::vector<sim::BusEntry> entries{{5, 6}};
    struct Case {
        const char* name;
        const char* baud; // nullptr: unset
        bool taken;
        const char* shown = nullptr; // as the line shows it, when not as given
    } cases[] = {
        {"Unset", nullptr, true},
        {"9600", "9600", true},
        {"19200", "19200", true},
        {"38400", "38400", true},
        {"57600", "57600", true},
        {"115200", "115200", true},
        {"230400", "230400", true},
        {"Empty", "", false},
        {"50", "50", false},
        {"300", "300", false},
        {"4800", "4800", false},
        {"14400", "14400", false},
        {"460800", "460800", false},
        {"4000000", "4000000", false},
        {"LeadingBlank", " 9600", false},
        {"TrailingBlank", "9600 ", false},
        {"Tab", "9600\t", false, "9600\\x09"},
        {"Sign", "+9600", false},
        {"LeadingZero", "09600", false},
        {"Negative", "-9600", false},
        {"Word", "fast", false},
        {"Overflow", "99999999999999999999", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        sim::AdapterFace face(sim::AdapterFamily::kClassic, entries);
        sim::AdapterServer server(face, sim::AdapterServer::Kind::kPty);
        ASSERT_TRUE(server.ok()) << server.error();
        server.start();
        setenv("KV_GPIB_ADAPTER", server.where().c_str(), 1);
        if (c.baud)
            setenv("KV_GPIB_ADAPTER_BAUD", c.baud, 1);
        int dev = 0;
        auto t = Clock::now();
        std::string said = first_calls(lib("libkv-adapter-gpib.so"), dev);
        EXPECT_LT(Clock::now() - t, std::chrono::seconds(2));
        auto commands = server.with_face([](sim::AdapterFace& f) { return f.commands(); });
        gpib::reload_library(); // lets go of the adapter before the server goes
        if (c.taken) {
            EXPECT_GE(dev, 1);
            EXPECT_EQ(said, "");
            EXPECT_FALSE(commands.empty());
        } else {
            EXPECT_EQ(dev, -1);
            EXPECT_TRUE(commands.empty()) << "refused before the port is opened";
            std::string shown = c.shown ? c.shown : c.baud;
            EXPECT_EQ(said.find("kv-adapter-gpib: KV_GPIB_ADAPTER_BAUD=\"" + shown + "\" is "), 0u) << said;
            EXPECT_NE(said.find("9600, 19200, 38400, 57600, 115200 or 230400"), std::string::npos) << said;
            expect_one_clean_line(said);
        }
    }
}

} // namespace
