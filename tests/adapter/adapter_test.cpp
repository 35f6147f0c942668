// The adapter library, loaded as the program loads it, against the simulated "++" adapter: both
// firmware families, on a pseudo-terminal and on a loopback TCP port, with each fault of the adapter.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/gpib/library.h"
#include "sim/adapter_server.h"
#include "tests/support/call_sequence.h"

namespace {

using Clock = std::chrono::steady_clock;
using Kind = sim::AdapterServer::Kind;
using sim::AdapterFamily;

constexpr int ERR = 0x8000, TIMO = 0x4000, END = 0x2000, CMPL = 0x0100, REM = 0x0040, CIC = 0x0020;
constexpr int EDVR = 0, ENOL = 2, EABO = 6;

std::string lib(const char* name) {
    return std::string(KV_TEST_LIB_DIR) + "/" + name;
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

using backend_test::Bus;

struct Setup {
    AdapterFamily family;
    Kind kind;
    const char* name;
};

class Adapter : public ::testing::TestWithParam<Setup> {
  protected:
    void SetUp() override {
        std::vector<sim::BusEntry> entries;
        std::string why;
        ASSERT_TRUE(sim::parse_bus("5/6,7/4", entries, why));
        face = std::make_unique<sim::AdapterFace>(GetParam().family, entries);
        server = std::make_unique<sim::AdapterServer>(*face, GetParam().kind);
        ASSERT_TRUE(server->ok()) << server->error();
        setenv("KV_GPIB_ADAPTER", server->where().c_str(), 1);
        unsetenv("KV_GPIB_ADAPTER_BAUD");
        unsetenv("KV_TRACE");
    }
    // Faults are set before this, so they are there when the library connects.
    void start() {
        server->start();
        bus = std::make_unique<Bus>(lib("libkv-adapter-gpib.so"));
        ASSERT_TRUE(bus->l.ok()) << bus->l.error();
    }
    void TearDown() override {
        bus.reset(); // the library goes before its adapter
        server.reset();
    }
    std::vector<std::string> commands() {
        return server->with_face([](sim::AdapterFace& f) { return f.commands(); });
    }
    long times(const std::string& command) {
        auto c = commands();
        return std::count(c.begin(), c.end(), command);
    }
    std::vector<std::string> delivered(int pad) {
        return server->with_face([&](sim::AdapterFace& f) { return f.delivered(pad); });
    }
    std::string setting(int pad) {
        return server->with_face([&](sim::AdapterFace& f) { return f.decade(pad)->setting(); });
    }
    // A serial poll answered means the adapter has handled every byte sent before it.
    void sync() {
        if (sync_ud < 0)
            sync_ud = bus->open(7);
        char c = 0;
        ASSERT_EQ(bus->l.fn().ibrsp(sync_ud, &c) & ERR, 0);
    }
    bool open_family() const { return GetParam().family == AdapterFamily::kOpen; }

    std::unique_ptr<sim::AdapterFace> face;
    std::unique_ptr<sim::AdapterServer> server;
    std::unique_ptr<Bus> bus;
    int sync_ud = -1;
};

void PrintTo(const Setup& s, std::ostream* out) {
    *out << s.name;
}

TEST_P(Adapter, WriteAndReadCarryTheBytesAndSetUpComesFirst) {
    start();
    int ud = bus->open(5);
    ASSERT_GE(ud, 0) << "ibdev failed";
    EXPECT_EQ(bus->write(ud, "12A456\r\n"), CMPL | CIC | REM);
    EXPECT_EQ(bus->count(), 8);
    EXPECT_EQ(bus->read(ud), "12A456\r\n");
    EXPECT_EQ(setting(5), "12A456");
    EXPECT_EQ(bus->last, CMPL | CIC | REM | END);
    EXPECT_EQ(bus->write(ud, "000001\r\n") & ERR, 0);
    EXPECT_EQ(bus->read(ud), "000001\r\n");
    EXPECT_EQ(delivered(5), (std::vector<std::string>{"12A456\r\n", "000001\r\n"}));

    auto c = commands();
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c[0], "ver");
    EXPECT_EQ(c[1], "savecfg 0") << "nothing may be set before saving is off";
    for (const char* needed : {"auto 0", "eos 3", "eoi 1", "mode 1", "eot_enable 1"})
        EXPECT_EQ(times(needed), 1) << needed;
    EXPECT_EQ(times("auto 1"), 0);
    EXPECT_EQ(times("addr 5"), 1) << "the address is sent only when it changes";
    EXPECT_EQ(times("read eoi"), 2);
    EXPECT_EQ(server->with_face([](sim::AdapterFace& f) { return f.error_answers(); }), 0);
}

TEST_P(Adapter, DataIsEscapedSoTheInstrumentGetsItUnchanged) {
    start();
    int ud = bus->open(7);
    // "++clr" has no CR, LF or ESC: only its escaped '+' keep it from being the adapter's command.
    const std::string cases[] = {"++ver\r\n",
                                 "a\x1b"
                                 "b\n",
                                 "x\ry+z", "+", "++clr"};
    for (const auto& data : cases)
        EXPECT_EQ(bus->write(ud, data) & ERR, 0) << data;
    sync();
    EXPECT_EQ(delivered(7), std::vector<std::string>(std::begin(cases), std::end(cases)));
    EXPECT_EQ(times("ver"), 2) << "data that looks like a command must stay data";
    EXPECT_EQ(times("clr"), 0) << "data that looks like a command must stay data";
    EXPECT_EQ(server->with_face([](sim::AdapterFace& f) { return f.error_answers(); }), 0);
}

// The simulated adapter takes a line for a command as the firmware does: when it begins with an
// unescaped "++"; ESC makes the byte behind it data and never ends the line.
TEST(AdapterFaceLines, ALineIsACommandOnlyWhenItBeginsWithAnUnescapedPlusPlus) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> commands, delivered;
    } cases[] = {
        {"a command", "++ver\n", {"ver"}, {}},
        {"both + escaped", "\x1b+\x1b+clr\n", {}, {"++clr"}},
        {"the second + escaped", "+\x1b+clr\n", {}, {"++clr"}},
        {"the first + escaped", "\x1b++clr\n", {}, {"++clr"}},
        {"++ inside the line", "x++clr\n", {}, {"x++clr"}},
        {"an escape after the ++", "++eos 3\x1b\r\n", {"eos 3\r"}, {}},
        {"data with escaped line ends", "12\x1b\r\x1b\n\n", {}, {"12\r\n"}},
    };
    std::vector<sim::BusEntry> entries{{5, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::AdapterFace face(AdapterFamily::kClassic, entries);
        face.connected();
        auto feed = [&face](const std::string& bytes) {
            for (char b : bytes)
                face.feed(static_cast<unsigned char>(b));
        };
        feed("++auto 0\n++eos 3\n"); // no reply behind data, and no terminator added to it
        feed(c.bytes);
        auto commands = face.commands();
        ASSERT_GE(commands.size(), 2u);
        commands.erase(commands.begin(), commands.begin() + 2);
        EXPECT_EQ(commands, c.commands);
        EXPECT_EQ(face.delivered(5), c.delivered);
    }
}

TEST_P(Adapter, ShortReadsKeepTheRestAndEndComesWithTheLastByte) {
    start();
    int ud = bus->open(5);
    bus->write(ud, "987654\r\n");
    EXPECT_EQ(bus->read(ud, 3), "987");
    EXPECT_EQ(bus->last & END, 0);
    EXPECT_EQ(bus->read(ud, 100), "654\r\n");
    EXPECT_EQ(bus->last & END, END);
    EXPECT_EQ(times("read eoi"), 1);
}

TEST_P(Adapter, StatusWordsCountsAndErrorsMatchTheSimulatorLibrary) {
    setenv("KV_SIM_DECADES", "5/6,7/4", 1);
    Bus simulated(lib("libkvsim-gpib.so"));
    ASSERT_TRUE(simulated.l.ok());
    start();
    backend_test::expect_same_calls(simulated, *bus);
    unsetenv("KV_SIM_DECADES");
}

TEST_P(Adapter, ReadTimesOutOnTheHostDeadlineWhenTheAdapterStaysSilent) {
    start();
    int ud = bus->open(5);
    bus->write(ud, "123456\r\n");
    server->with_face([](sim::AdapterFace& f) { return f.faults().no_answer = true; });
    bus->l.fn().ibtmo(ud, 10); // 300 ms
    auto t = Clock::now();
    bus->read(ud);
    double took = seconds_since(t);
    EXPECT_EQ(bus->last, ERR | TIMO | CIC);
    EXPECT_EQ(bus->error(), EABO);
    EXPECT_GE(took, 0.3);
    EXPECT_LT(took, 0.9);
}

// A read of an address where nobody talks gives up after the device's time-out, and not before.
TEST_P(Adapter, AReadNobodyAnswersGivesUpAfterItsTimeOutNotBefore) {
    start();
    struct Case {
        int code;
        double seconds;
    } cases[] = {{10, 0.3}, {11, 1.0}};
    int ud = bus->open(9);
    ASSERT_GE(ud, 0);
    for (auto c : cases) {
        SCOPED_TRACE("time-out code " + std::to_string(c.code));
        ASSERT_EQ(bus->l.fn().ibtmo(ud, c.code) & ERR, 0);
        auto t = Clock::now();
        bus->read(ud);
        double took = seconds_since(t);
        EXPECT_EQ(bus->last, ERR | TIMO | CIC);
        EXPECT_EQ(bus->error(), EABO);
        EXPECT_GE(took, c.seconds);
        EXPECT_LT(took, 3 * c.seconds);
    }
}

TEST_P(Adapter, ReadTimeoutStaysInTheFirmwaresRange) {
    start();
    int ud = bus->open(5);
    bus->l.fn().ibtmo(ud, 15); // 100 s: beyond both firmwares
    bus->read(ud);
    EXPECT_EQ(times(open_family() ? "read_tmo_ms 32000" : "read_tmo_ms 3000"), 1);
    bus->l.fn().ibtmo(ud, 11); // 1 s
    bus->read(ud);
    EXPECT_EQ(times("read_tmo_ms 1000"), 1);
    EXPECT_EQ(server->with_face([](sim::AdapterFace& f) { return f.error_answers(); }), 0);
}

TEST_P(Adapter, PollLocalAndInterfaceClear) {
    start();
    int ud = bus->open(5);
    char byte = 0x55;
    bus->write(ud, "S\r\n"); // output on: bit 0 of the status byte
    EXPECT_EQ(bus->l.fn().ibrsp(ud, &byte), CMPL | CIC);
    EXPECT_EQ(byte, 1);
    EXPECT_TRUE(server->with_face([](sim::AdapterFace& f) { return f.remote(5); }));
    EXPECT_EQ(bus->l.fn().ibloc(ud), CMPL | CIC);
    sync();
    EXPECT_FALSE(server->with_face([](sim::AdapterFace& f) { return f.remote(5); }));
    bus->l.fn().SendIFC(0);
    EXPECT_EQ(bus->status(), CMPL | CIC | 0x0010);
    sync();
    EXPECT_EQ(times("ifc"), 1);
    bus->l.fn().SendIFC(1);
    EXPECT_EQ(bus->status() & ERR, ERR) << "only board 0 exists";
}

TEST_P(Adapter, FindListenersAndResetThem) {
    start();
    std::vector<gpib::Addr4882_t> pads;
    for (gpib::Addr4882_t a = 1; a <= 30; ++a)
        pads.push_back(a);
    pads.push_back(gpib::NOADDR);
    gpib::Addr4882_t found[31];
    std::fill(std::begin(found), std::end(found), gpib::NOADDR);
    auto t = Clock::now();
    bus->l.fn().FindLstn(0, pads.data(), found, 30);
    EXPECT_LT(seconds_since(t), 5.0);
    EXPECT_EQ(bus->status(), CMPL | CIC);
    ASSERT_EQ(bus->count(), 2);
    EXPECT_EQ(found[0], 5);
    EXPECT_EQ(found[1], 7);
    EXPECT_EQ(times("fndl"), open_family() ? 1 : 0);
    EXPECT_EQ(times("spoll 30"), open_family() ? 0 : 1) << "the classic firmware is swept by serial poll";

    bus->l.fn().FindLstn(0, pads.data(), found, 1);
    EXPECT_EQ(bus->status() & ERR, ERR) << "more listeners than room";

    bus->l.fn().ResetSys(0, found);
    EXPECT_EQ(bus->status(), CMPL | CIC);
    sync();
    EXPECT_EQ(times("clr"), 2);
    EXPECT_TRUE(delivered(5).empty()) << "a reset sends no data to the decade";
}

TEST_P(Adapter, StaleBytesBeforeAReplyAreDropped) {
    server->with_face([](sim::AdapterFace& f) { return f.faults().stale = "777777\r\n\x04"; });
    start();
    int ud = bus->open(5);
    for (const char* s : {"111111", "222222", "333333"}) {
        SCOPED_TRACE(s);
        bus->write(ud, std::string(s) + "\r\n");
        EXPECT_EQ(bus->read(ud), std::string(s) + "\r\n");
    }
}

TEST_P(Adapter, ErrorTextsForUnknownCommandsAreNoReply) {
    server->with_face([](sim::AdapterFace& f) {
        f.faults().unknown = {"savecfg", "mode", "eoi"};
        return 0;
    });
    start();
    int ud = bus->open(5);
    ASSERT_GE(ud, 0);
    bus->write(ud, "543210\r\n");
    EXPECT_EQ(bus->read(ud), "543210\r\n");
    EXPECT_EQ(server->with_face([](sim::AdapterFace& f) { return f.error_answers(); }), 3);
}

TEST_P(Adapter, BoardThatResetsOnOpenIsWaitedFor) {
    server->with_face([](sim::AdapterFace& f) { return f.faults().reset_ms = 1500; });
    start();
    auto t = Clock::now();
    int ud = bus->open(5);
    ASSERT_GE(ud, 0);
    EXPECT_GE(seconds_since(t), 1.4);
    bus->write(ud, "100000\r\n");
    EXPECT_EQ(bus->read(ud), "100000\r\n");
}

// Only a socket has a connection to drop.
class AdapterOverTcp : public Adapter {};

TEST_P(AdapterOverTcp, DroppedConnectionFailsOneCallAndTheNextConnectsAgain) {
    server->with_face([](sim::AdapterFace& f) { return f.faults().drop_after_reads = 1; });
    start();
    int ud = bus->open(5);
    bus->write(ud, "123456\r\n");
    ::testing::internal::CaptureStderr();
    auto t = Clock::now();
    bus->read(ud);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(seconds_since(t), 2.0);
    EXPECT_EQ(bus->last & ERR, ERR);
    EXPECT_EQ(bus->error(), EDVR);
    EXPECT_NE(said.find("connection to the adapter lost"), std::string::npos) << said;
    // The cause a program's error report shows: the line on standard error, of this call only.
    std::string cause = bus->l.last_error();
    EXPECT_NE(cause.find("connection to the adapter lost"), std::string::npos) << cause;
    EXPECT_NE(said.find(cause), std::string::npos) << cause;
    bus->write(ud, "654321\r\n");
    EXPECT_EQ(bus->l.last_error(), "") << "a call that did not fail has no cause";
    EXPECT_EQ(bus->read(ud), "654321\r\n");
    EXPECT_EQ(server->connections(), 2);
}

TEST_P(Adapter, TraceShowsTheTrafficWithTimestamps) {
    setenv("KV_TRACE", "1", 1);
    start();
    ::testing::internal::CaptureStderr();
    int ud = bus->open(5);
    bus->write(ud, "12A456\r\n");
    bus->read(ud);
    std::string t = ::testing::internal::GetCapturedStderr();
    unsetenv("KV_TRACE");
    EXPECT_NE(t.find("] > ++addr 5\\n"), std::string::npos) << t;
    EXPECT_NE(t.find("] > 12A456\\x1B\\r\\x1B\\n\\n"), std::string::npos) << t;
    EXPECT_NE(t.find("] < 12A456\\r\\n\\x04"), std::string::npos) << t;
    EXPECT_EQ(t.rfind("[adapter ", 0), 0u) << t;
}

TEST_P(Adapter, TraceNamesStaleBytesItDrops) {
    server->with_face([](sim::AdapterFace& f) { return f.faults().stale = "777777\r\n"; });
    setenv("KV_TRACE", "1", 1);
    start();
    int ud = bus->open(5);
    bus->write(ud, "12A456\r\n");
    ::testing::internal::CaptureStderr();
    bus->read(ud);
    bus->write(ud, "000000\r\n");
    std::string t = ::testing::internal::GetCapturedStderr();
    unsetenv("KV_TRACE");
    EXPECT_NE(t.find("] dropped stale input 777777\\r\\n\n"), std::string::npos) << t;
}

INSTANTIATE_TEST_SUITE_P(Families, Adapter,
                         ::testing::Values(Setup{AdapterFamily::kClassic, Kind::kPty, "ClassicPty"},
                                           Setup{AdapterFamily::kClassic, Kind::kTcp, "ClassicTcp"},
                                           Setup{AdapterFamily::kOpen, Kind::kPty, "OpenPty"},
                                           Setup{AdapterFamily::kOpen, Kind::kTcp, "OpenTcp"}),
                         [](const auto& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(Families, AdapterOverTcp,
                         ::testing::Values(Setup{AdapterFamily::kClassic, Kind::kTcp, "ClassicTcp"},
                                           Setup{AdapterFamily::kOpen, Kind::kTcp, "OpenTcp"}),
                         [](const auto& p) { return std::string(p.param.name); });

// A TCP port on loopback that nobody listens on.
int refused_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

TEST(AdapterSetting, BadSettingsGiveOneClearLineAndNoHang) {
    std::vector<sim::BusEntry> entries{{5, 6}};
    sim::AdapterFace modem(AdapterFamily::kClassic, entries);
    modem.faults().version = "OK";
    sim::AdapterServer wrong(modem, Kind::kPty);
    wrong.start();
    sim::AdapterFace silent_face(AdapterFamily::kOpen, entries);
    silent_face.faults().no_answer = true;
    sim::AdapterServer silent(silent_face, Kind::kTcp);
    silent.start();
    std::string refused = "tcp:127.0.0.1:" + std::to_string(refused_port());
    struct Case {
        std::optional<std::string> setting; // nullopt: unset
        const char* baud;
        std::string said;
    } cases[] = {
        {"/dev/kv-no-such-adapter", nullptr, "/dev/kv-no-such-adapter: no such serial device"},
        {"/dev/null", nullptr, "/dev/null: device is not a serial port"},
        {refused, nullptr, refused + ": cannot connect (Connection refused)"},
        {"tcp:127.0.0.1:x", nullptr, "tcp:127.0.0.1:x: malformed"},
        {wrong.where(), nullptr,
         wrong.where() + ": no \"++\" GPIB adapter answers there (++ver answered \"OK\")"},
        {silent.where(), nullptr,
         silent.where() + ": no \"++\" GPIB adapter answers there (no answer to ++ver"},
        {wrong.where(), "fast", "KV_GPIB_ADAPTER_BAUD=\"fast\" is no rate an adapter uses"},
        {"tcp:[::1", nullptr, "tcp:[::1: malformed (the [ of an IPv6 address lacks its ])"},
        {"tcp:::1", nullptr, "tcp:::1: malformed (an IPv6 address goes in [ ], such as [::1]:1234)"},
        {std::nullopt, nullptr, "KV_GPIB_ADAPTER is not set"},
        {"", nullptr, "KV_GPIB_ADAPTER is set but empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(unset)"));
        if (!c.setting)
            unsetenv("KV_GPIB_ADAPTER");
        else
            setenv("KV_GPIB_ADAPTER", c.setting->c_str(), 1);
        if (c.baud)
            setenv("KV_GPIB_ADAPTER_BAUD", c.baud, 1);
        else
            unsetenv("KV_GPIB_ADAPTER_BAUD");
        Bus b(lib("libkv-adapter-gpib.so"));
        ASSERT_TRUE(b.l.ok());
        ::testing::internal::CaptureStderr();
        auto t = Clock::now();
        int ud = b.open(5);
        b.l.fn().SendIFC(0);
        int ifc = b.status();
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_LT(seconds_since(t), 5.0) << "the open waits 4 s at most, and only once";
        EXPECT_EQ(ud, -1);
        EXPECT_EQ(ifc, ERR);
        EXPECT_EQ(b.error(), EDVR);
        EXPECT_EQ(said.find("kv-adapter-gpib: "), 0u) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "one line, not one per call: " << said;
    }
    unsetenv("KV_GPIB_ADAPTER_BAUD");
}

} // namespace

namespace {

TEST(AdapterSetting, TheAdapterLibraryIsTakenWhenOnlyTheAdapterIsNamed) {
    struct Case {
        const char* gpib;
        const char* adapter;
        std::string ends_with; // or, when the setting is refused, the start of the reason
        bool refused = false;
    } cases[] = {
        {nullptr, "/dev/ttyUSB0", "/libkv-adapter-gpib.so"},
        {nullptr, "tcp:192.0.2.1", "/libkv-adapter-gpib.so"},
        {nullptr, "vxi11:192.0.2.1", "/libkv-vxi11-gpib.so"},
        {nullptr, "vxi11-usb", "/libkv-adapter-gpib.so"},
        {nullptr, nullptr, "/libkvsim-gpib.so"},
        {nullptr, "", "KV_GPIB_ADAPTER is set but empty", true},
        {"/opt/gpib/libgpib.so.0", "/dev/ttyUSB0", "/opt/gpib/libgpib.so.0"},
        {"/opt/gpib/libgpib.so.0", "", "/opt/gpib/libgpib.so.0"}, // not used, so not refused
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("KV_GPIB=") + (c.gpib ? c.gpib : "(unset)") +
                     " KV_GPIB_ADAPTER=" + (c.adapter ? c.adapter : "(unset)"));
        auto put = [](const char* name, const char* value) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        };
        put("KV_GPIB", c.gpib);
        put("KV_GPIB_ADAPTER", c.adapter);
        std::string error;
        std::string path = gpib::detail::configured_path(error);
        if (c.refused) {
            EXPECT_EQ(path, "");
            EXPECT_EQ(error.rfind(c.ends_with, 0), 0u) << error;
            continue;
        }
        EXPECT_TRUE(error.empty()) << error;
        ASSERT_GE(path.size(), c.ends_with.size());
        EXPECT_EQ(path.substr(path.size() - c.ends_with.size()), c.ends_with);
    }
    unsetenv("KV_GPIB");
    unsetenv("KV_GPIB_ADAPTER");
}

// The forms of tcp: that name an Ethernet adapter: an IPv4 address, a host name and an IPv6 address
// in brackets, each to a simulated adapter listening on that loopback address.
struct AddressForm {
    const char* name;
    Kind kind;
    std::string (*setting)(int port);
};

void PrintTo(const AddressForm& f, std::ostream* out) {
    *out << f.name;
}

class AdapterAddress : public ::testing::TestWithParam<AddressForm> {};

TEST_P(AdapterAddress, TheUsualHostFormsReachTheAdapter) {
    std::vector<sim::BusEntry> entries{{5, 6}};
    sim::AdapterFace face(AdapterFamily::kOpen, entries);
    sim::AdapterServer server(face, GetParam().kind);
    if (!server.ok() && GetParam().kind == Kind::kTcp6)
        GTEST_SKIP() << "no IPv6 loopback on this machine: " << server.error();
    ASSERT_TRUE(server.ok()) << server.error();
    server.start();
    std::string setting = GetParam().setting(server.port());
    setenv("KV_GPIB_ADAPTER", setting.c_str(), 1);
    unsetenv("KV_GPIB_ADAPTER_BAUD");
    {
        Bus bus(lib("libkv-adapter-gpib.so"));
        ::testing::internal::CaptureStderr();
        int ud = bus.open(5);
        std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_GE(ud, 0) << setting << ": " << said;
        EXPECT_EQ(bus.write(ud, "12A456\r\n") & ERR, 0);
        EXPECT_EQ(bus.read(ud), "12A456\r\n");
        EXPECT_EQ(said, "");
        auto name = reinterpret_cast<const char* (*)()>(bus.l.symbol("kvadapter_name"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name()), setting) << "the window title names the adapter as set";
    }
    EXPECT_EQ(server.connections(), 1);
    unsetenv("KV_GPIB_ADAPTER");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AdapterAddress,
    ::testing::Values(
        AddressForm{"IPv4", Kind::kTcp, [](int p) { return "tcp:127.0.0.1:" + std::to_string(p); }},
        AddressForm{"HostName", Kind::kTcp, [](int p) { return "tcp:localhost:" + std::to_string(p); }},
        AddressForm{"IPv6", Kind::kTcp6, [](int p) { return "tcp:[::1]:" + std::to_string(p); }}),
    [](const auto& p) { return std::string(p.param.name); });

// A USB adapter unplugged and plugged into another port: its kernel name (/dev/ttyUSB0) goes and it
// comes back under another, while its /dev/serial/by-id/ link follows it. Stand-ins: two simulated
// adapters on pseudo-terminals, and a link in the test's folder that is removed with the first.
TEST(AdapterReplugged, ALinkThatFollowsReconnectsAndAVanishedPathIsNamed) {
    struct Case {
        const char* name;
        bool link_follows;
        std::vector<std::string> said; // "PATH" stands for the setting
    } cases[] = {
        {"ByIdLink",
         true,
         {"KV_GPIB_ADAPTER=PATH: connection to the adapter lost", "KV_GPIB_ADAPTER=PATH: connected again"}},
        {"KernelName",
         false,
         {"KV_GPIB_ADAPTER=PATH: connection to the adapter lost",
          "KV_GPIB_ADAPTER=PATH: connecting again after the lost connection failed (PATH: no such serial "
          "device); "
          "the library tries again every 5 s",
          "name it by its /dev/serial/by-id/ path"}},
    };
    unsetenv("KV_GPIB_ADAPTER_BAUD");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<sim::BusEntry> entries{{5, 6}};
        sim::AdapterFace first_face(AdapterFamily::kClassic, entries),
            second_face(AdapterFamily::kClassic, entries);
        auto first = std::make_unique<sim::AdapterServer>(first_face, Kind::kPty);
        sim::AdapterServer second(second_face, Kind::kPty);
        ASSERT_TRUE(first->ok() && second.ok());
        first->start();
        second.start();
        std::string link = ::testing::TempDir() + "kv-adapter-" + std::to_string(getpid()) + "-" + c.name;
        std::filesystem::remove(link);
        std::filesystem::create_symlink(first->where(), link);
        setenv("KV_GPIB_ADAPTER", link.c_str(), 1);
        Bus bus(lib("libkv-adapter-gpib.so"));
        int ud = bus.open(5);
        ASSERT_GE(ud, 0);
        EXPECT_EQ(bus.write(ud, "111111\r\n") & ERR, 0);

        first.reset(); // unplugged
        std::filesystem::remove(link);
        if (c.link_follows)
            std::filesystem::create_symlink(second.where(), link);
        ::testing::internal::CaptureStderr();
        int lost = bus.write(ud, "222222\r\n");
        int again = bus.write(ud, "333333\r\n");
        std::string said = ::testing::internal::GetCapturedStderr();
        std::filesystem::remove(link);

        EXPECT_EQ(lost & ERR, ERR);
        EXPECT_EQ((again & ERR) == 0, c.link_follows);
        for (std::string expected : c.said) {
            for (auto at = expected.find("PATH"); at != std::string::npos; at = expected.find("PATH"))
                expected.replace(at, 4, link);
            EXPECT_NE(said.find(expected), std::string::npos) << said;
        }
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
        if (c.link_follows) {
            EXPECT_EQ(bus.read(ud), "333333\r\n") << "the decade behind the adapter in its new port answers";
        }
    }
    unsetenv("KV_GPIB_ADAPTER");
}

} // namespace
