// The meter driver against the simulated SCPI meter, through the GPIB platform as the program loads
// it, on every backend: the built-in simulator, the "++" adapter (both firmware families, on a
// pseudo-terminal and on TCP) and the VXI-11 gateway. Each backend must give the same outcomes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "driver/kv.h"
#include "driver/meter/meter.h"
#include "platform/gpib/gpib.h"
#include "sim/adapter_server.h"
#include "sim/scpi_meter.h"
#include "sim/vxi11_server.h"
#include "tests/support/gpib_reload.h"
#include "tests/support/sim_bus.h"

namespace {

using Clock = std::chrono::steady_clock;
using meter::Meter;

constexpr int kMeter = 22;
constexpr int kDecade = 5;
constexpr int kNobody = 9;
constexpr int kT100ms = 9, kT1s = 11, kT3s = 12;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// ---- The choice of range, and the reply's form: no bus needed --------------------------------

TEST(MeterRange, TheSmallestRangeThatHoldsTheValueWithTwentyPercentHeadroom) {
    const double none = -1.0;
    struct Row {
        const char* name;
        double expected;
        double range; // none: no range holds it
    } rows[] = {
        {"nothing", 0.0, 1e2},
        {"1 Ω", 1.0, 1e2},
        {"100 Ω needs 120 Ω", 100.0, 1e3},
        {"1 kΩ needs 1.2 kΩ", 1000.0, 1e4},
        {"exactly 100 Ω / 1.2", 1e2 / 1.2, 1e2},
        {"just over 100 Ω / 1.2", 1e2 / 1.2 * (1 + 1e-9), 1e3},
        {"exactly 1 kΩ / 1.2", 1e3 / 1.2, 1e3},
        {"just over 1 kΩ / 1.2", 1e3 / 1.2 * (1 + 1e-9), 1e4},
        {"exactly 10 kΩ / 1.2", 1e4 / 1.2, 1e4},
        {"exactly 100 kΩ / 1.2", 1e5 / 1.2, 1e5},
        {"just over 100 kΩ / 1.2", 1e5 / 1.2 * (1 + 1e-9), 1e6},
        {"exactly 1 MΩ / 1.2", 1e6 / 1.2, 1e6},
        {"exactly 10 MΩ / 1.2", 1e7 / 1.2, 1e7},
        {"just over 10 MΩ / 1.2", 1e7 / 1.2 * (1 + 1e-9), 1e8},
        {"exactly 100 MΩ / 1.2", 1e8 / 1.2, 1e8},
        {"just over 100 MΩ / 1.2", 1e8 / 1.2 * (1 + 1e-9), none},
        {"100 MΩ", 1e8, none},
        {"negative", -1.0, none},
        {"not a number", std::nan(""), none},
        {"infinite", std::numeric_limits<double>::infinity(), none},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto range = meter::range_for(r.expected);
        if (r.range == none) {
            EXPECT_FALSE(range.has_value()) << *range;
        } else {
            ASSERT_TRUE(range.has_value());
            EXPECT_EQ(*range, r.range);
        }
    }
}

TEST(MeterReply, AReadingIsOneNr3NumberAndOverloadIsNoNumber) {
    struct Row {
        const char* reply;
        enum { kValue, kOverload, kBad } kind;
        double ohms = 0.0;
    } rows[] = {
        {"+1.00002345E+03\n", Row::kValue, 1000.02345},
        {"+1.00002345E+03\r\n", Row::kValue, 1000.02345},
        {"-1.5E-03\n", Row::kValue, -0.0015},
        {"1e3", Row::kValue, 1000.0},
        {".5E+2\n", Row::kValue, 50.0},
        {"+9.90000000E+37\n", Row::kOverload},
        {"-9.90000000E+37\n", Row::kOverload},
        {"+9.91000000E+37\n", Row::kOverload}, // NaN, as several makers send it
        {"", Row::kBad},
        {"\n", Row::kBad},
        {"1000.0\n", Row::kBad}, // NR2: no exponent
        {"1000\n", Row::kBad},
        {"+1.0E+03 V\n", Row::kBad},
        {"+1.0E+03;+2.0E+03\n", Row::kBad},
        {" +1.0E+03\n", Row::kBad},
        {"1E\n", Row::kBad},
        {"+-1E3\n", Row::kBad},
        {"E3\n", Row::kBad},
        {"nan\n", Row::kBad},
        {"inf\n", Row::kBad},
        {"0x1p3\n", Row::kBad},
        {"-113,\"Undefined header\"\n", Row::kBad},
        {"+1.0E+03\n\n", Row::kBad},
        {"+1.0E+999\n", Row::kOverload}, // beyond a double: no number either
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << test::Transfer({0, 'r', r.reply}));
        auto reading = meter::parse_reading(r.reply);
        if (r.kind == Row::kBad) {
            EXPECT_FALSE(reading.has_value());
            continue;
        }
        ASSERT_TRUE(reading.has_value());
        EXPECT_EQ(reading->overload, r.kind == Row::kOverload);
        if (r.kind == Row::kValue)
            EXPECT_DOUBLE_EQ(reading->ohms, r.ohms);
        else
            EXPECT_TRUE(std::isnan(reading->ohms)) << "an overload is never a number";
    }
}

TEST(MeterOpen, RefusesAnAddressOrTimeOutThatCannotBe) {
    struct Row {
        const char* name;
        int address, timeout;
        const char* cause;
    } rows[] = {
        {"address 0", 0, kT3s, "außerhalb von 1 bis 30"},
        {"address 31", 31, kT3s, "außerhalb von 1 bis 30"},
        {"no time-out", kMeter, 0, "Bus-Zeitgrenze 0"},
        {"time-out code 18", kMeter, 18, "Bus-Zeitgrenze 18"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto m = Meter::open(r.address, r.timeout);
        ASSERT_FALSE(m);
        EXPECT_NE(m.error().message().find(r.cause), std::string::npos) << m.error().message();
        EXPECT_NE(m.error().meter.find("Adresse " + std::to_string(r.address)), std::string::npos);
    }
}

// ---- What stands behind the bus ---------------------------------------------------------------

// A six-decade box at 5, the meter at 22 measuring it, nobody at 9.
class Bench {
  public:
    virtual ~Bench() = default;
    virtual double truth() = 0;
    virtual void open_position(int decade, char position) = 0;
    // Messages that reached the address, line ends dropped.
    virtual std::vector<std::string> delivered(int pad) = 0;
    virtual bool remote(int pad) = 0;
    // Cuts the link to the adapter or gateway; false where there is none (the built-in bus).
    virtual bool cut() { return false; }
};

std::string without_line_end(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

class SimulatorBench : public Bench {
  public:
    SimulatorBench() {
        unsetenv("KV_GPIB_ADAPTER");
        unsetenv("KV_GPIB");
        setenv("KV_SIM_DECADES", "5/6", 1);
        setenv("KV_SIM_MESSGERAET", "22", 1);
        gpib::reload_library();
        ok = sim.configure_from_setting();
    }
    double truth() override { return fn<double(int)>("kvsim_true_ohms")(kDecade); }
    void open_position(int decade, char position) override {
        fn<void(int, int, char, int)>("kvsim_open_position")(kDecade, decade, position, 1);
    }
    std::vector<std::string> delivered(int pad) override {
        std::vector<std::string> out;
        for (const auto& t : sim.writes())
            if (t.pad == pad)
                out.push_back(without_line_end(t.bytes));
        return out;
    }
    bool remote(int pad) override { return sim.remote(pad); }
    bool ok = false;

  private:
    template <typename Sig> static Sig* fn(const char* name) {
        return reinterpret_cast<Sig*>(gpib::library_symbol(name));
    }
    test::SimBus sim;
};

std::vector<sim::BusEntry> bus_of(const char* text) {
    std::vector<sim::BusEntry> bus;
    std::string why;
    EXPECT_TRUE(sim::parse_bus(text, bus, why)) << why;
    return bus;
}

// Messages as the adapter or gateway delivered them: a message may come in pieces, each ending at LF.
std::vector<std::string> messages(const std::vector<std::string>& pieces) {
    std::vector<std::string> out;
    std::string all;
    for (const auto& p : pieces)
        all += p;
    std::size_t start = 0, lf;
    while ((lf = all.find('\n', start)) != std::string::npos) {
        out.push_back(without_line_end(all.substr(start, lf - start)));
        start = lf + 1;
    }
    if (start < all.size())
        out.push_back(all.substr(start));
    return out;
}

class AdapterBench : public Bench {
  public:
    AdapterBench(sim::AdapterFamily family, sim::AdapterServer::Kind kind) : face(family, bus_of("5/6")) {
        std::string why;
        EXPECT_TRUE(face.add_meter(kMeter, why)) << why;
        server = std::make_unique<sim::AdapterServer>(face, kind);
        ok = server->ok();
        EXPECT_TRUE(ok) << server->error();
        server->start();
        unsetenv("KV_GPIB");
        unsetenv("KV_GPIB_ADAPTER_BAUD");
        setenv("KV_GPIB_ADAPTER", server->where().c_str(), 1);
        gpib::reload_library();
    }
    ~AdapterBench() override {
        unsetenv("KV_GPIB_ADAPTER");
        gpib::reload_library(); // the library goes before its adapter
        server.reset();
    }
    double truth() override {
        return server->with_face([](sim::AdapterFace& f) { return f.decade(kDecade)->true_ohms(); });
    }
    void open_position(int decade, char position) override {
        server->with_face(
            [&](sim::AdapterFace& f) { f.decade(kDecade)->box().open(decade, position, true); });
    }
    std::vector<std::string> delivered(int pad) override {
        return messages(server->with_face([&](sim::AdapterFace& f) { return f.delivered(pad); }));
    }
    bool remote(int pad) override {
        return server->with_face([&](sim::AdapterFace& f) { return f.remote(pad); });
    }
    bool cut() override {
        server->stop();
        return true;
    }
    int error_answers() {
        return server->with_face([](sim::AdapterFace& f) { return f.error_answers(); });
    }
    bool ok = false;

  private:
    sim::AdapterFace face;
    std::unique_ptr<sim::AdapterServer> server;
};

class Vxi11Bench : public Bench {
  public:
    Vxi11Bench() : gateway(bus_of("5/6")) {
        std::string why;
        EXPECT_TRUE(gateway.add_meter(kMeter, why)) << why;
        server = std::make_unique<sim::Vxi11Server>(gateway);
        ok = server->ok();
        EXPECT_TRUE(ok) << server->error();
        server->start();
        unsetenv("KV_GPIB");
        unsetenv("KV_VXI11_PORTMAPPER");
        setenv("KV_GPIB_ADAPTER", server->where().c_str(), 1);
        gpib::reload_library();
    }
    ~Vxi11Bench() override {
        unsetenv("KV_GPIB_ADAPTER");
        gpib::reload_library();
        server.reset();
    }
    double truth() override {
        return server->with_gateway([](sim::Vxi11Gateway& g) { return g.decade(kDecade)->true_ohms(); });
    }
    void open_position(int decade, char position) override {
        server->with_gateway(
            [&](sim::Vxi11Gateway& g) { g.decade(kDecade)->box().open(decade, position, true); });
    }
    std::vector<std::string> delivered(int pad) override {
        return messages(server->with_gateway([&](sim::Vxi11Gateway& g) { return g.delivered(pad); }));
    }
    bool remote(int pad) override {
        return server->with_gateway([&](sim::Vxi11Gateway& g) { return g.remote(pad); });
    }
    bool cut() override {
        server->stop();
        return true;
    }
    bool ok = false;

  private:
    sim::Vxi11Gateway gateway;
    std::unique_ptr<sim::Vxi11Server> server;
};

struct Way {
    const char* name;
    std::function<std::unique_ptr<Bench>()> make;
};

void PrintTo(const Way& w, std::ostream* out) {
    *out << w.name;
}

class MeterOnBus : public ::testing::TestWithParam<Way> {
  protected:
    void SetUp() override {
        unsetenv("KV_TRACE");
        bench = GetParam().make();
    }
    void TearDown() override {
        bench.reset();
        unsetenv("KV_SIM_DECADES");
        unsetenv("KV_SIM_MESSGERAET");
        gpib::reload_library();
    }
    // The decade set as the program sets it, over its own descriptor on the same bus.
    void set_decade(const std::string& setting) {
        int dev = gpib::OpenDev("", "test-decade");
        ASSERT_GT(dev, 0);
        ASSERT_EQ(gpib::ibpad(dev, kDecade) & gpib::ERR, 0);
        std::string message = setting + "\r\n";
        ASSERT_EQ(gpib::ibwrt(dev, message.data(), static_cast<long>(message.size())) & gpib::ERR, 0);
        char back[32];
        ASSERT_EQ(gpib::ibrd(dev, back, sizeof back) & gpib::ERR, 0) << "the decade's read-back";
        ASSERT_EQ(std::string(back, static_cast<std::size_t>(gpib::ibcnt)), message);
        gpib::CloseDev(dev);
    }
    // A serial poll answered means the adapter has handled every byte sent before it.
    void sync() {
        int dev = gpib::OpenDev("", "test-sync");
        ASSERT_GT(dev, 0);
        ASSERT_EQ(gpib::ibpad(dev, kDecade) & gpib::ERR, 0);
        char status = 0;
        ASSERT_EQ(gpib::ibrsp(dev, &status) & gpib::ERR, 0);
        gpib::CloseDev(dev);
    }
    Meter open(int address = kMeter, int timeout = kT3s) {
        auto m = Meter::open(address, timeout);
        EXPECT_TRUE(m) << m.error().message();
        if (!m)
            throw std::runtime_error(m.error().message());
        return std::move(m.value());
    }
    std::unique_ptr<Bench> bench;
};

// How far a reading may lie from the truth: six times the simulated meter's noise at that range and
// NPLC (offset compensation on: no thermal offset).
double noise_bound(double range, double nplc) {
    return 6 * range * 0.5e-6 / std::sqrt(nplc);
}

TEST_P(MeterOnBus, IdentifiesOnceAndAsksOnlyItsOwnAddress) {
    Meter m = open();
    EXPECT_TRUE(bench->delivered(kMeter).empty()) << "opening sends nothing";
    auto id = m.identify();
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(id.value(), "OHMSTAFFEL,SIMULATED DMM,0,1.0");
    auto again = m.identify();
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value(), id.value());
    EXPECT_EQ(bench->delivered(kMeter), std::vector<std::string>{"*IDN?"}) << "*IDN? is asked once";
    EXPECT_TRUE(bench->delivered(kDecade).empty()) << "the decade is never asked";
    EXPECT_TRUE(bench->delivered(kNobody).empty());
    EXPECT_EQ(m.name(), "Messgerät an Adresse 22 (OHMSTAFFEL,SIMULATED DMM,0,1.0)");
}

TEST_P(MeterOnBus, MeasuresTheBoxsTrueOhmsWithoutAQueuedError) {
    Meter m = open();
    struct Row {
        const char* setting;
        double nominal;
        double range;
    } rows[] = {
        {"000010", 10.0, 1e2},      {"000100", 100.0, 1e3},    {"000800", 800.0, 1e3},
        {"001000", 1000.0, 1e4},    {"123456", 123456.0, 1e6}, {"800000", 800000.0, 1e6},
        {"A00000", 1000000.0, 1e7},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.setting);
        set_decade(r.setting);
        auto range = m.configure({r.nominal, 1.0, true});
        ASSERT_TRUE(range) << range.error().message();
        EXPECT_EQ(range.value(), r.range);
        auto reading = m.measure();
        ASSERT_TRUE(reading) << reading.error().message();
        ASSERT_FALSE(reading->overload);
        EXPECT_NEAR(reading->ohms, bench->truth(), noise_bound(r.range, 1.0));
    }
    // Nothing the configuration or the readings did queued an error (an adapter reading after every
    // message would have left -420 behind each one).
    auto clean = m.check_errors("");
    EXPECT_TRUE(clean) << clean.error().message();
    EXPECT_EQ(bench->delivered(kMeter).front(), "CONF:FRES 1E+02;:FRES:NPLC 1;:FRES:OCOM ON;:TRIG:SOUR IMM");
    if (auto* adapter = dynamic_cast<AdapterBench*>(bench.get())) {
        EXPECT_EQ(adapter->error_answers(), 0);
    }
}

TEST_P(MeterOnBus, AnOpenPositionAndAValueBeyondTheRangeAreOverloadsNeverNumbers) {
    Meter m = open();
    set_decade("000100");
    ASSERT_TRUE(m.configure({100.0, 1.0, true}));
    bench->open_position(3, '1');
    auto open = m.measure();
    ASSERT_TRUE(open) << open.error().message();
    EXPECT_TRUE(open->overload);
    EXPECT_TRUE(std::isnan(open->ohms));

    set_decade("010000"); // 10 kΩ on the 1 kΩ range
    auto beyond = m.measure();
    ASSERT_TRUE(beyond) << beyond.error().message();
    EXPECT_TRUE(beyond->overload);
}

TEST_P(MeterOnBus, AnErrorTheMeterQueuedIsReportedWithItsCodeAndText) {
    Meter m = open();
    ASSERT_TRUE(m.identify());
    auto bad = m.configure({1000.0, 0.001, true});
    ASSERT_FALSE(bad);
    const auto& e = bad.error();
    EXPECT_EQ(e.meter_code, -222);
    EXPECT_EQ(e.command, "CONF:FRES 1E+04;:FRES:NPLC 0.001;:FRES:OCOM ON;:TRIG:SOUR IMM");
    EXPECT_EQ(e.message(), "Messgerät an Adresse 22 (OHMSTAFFEL,SIMULATED DMM,0,1.0): \u201E" + e.command +
                               "\u201C: das Messgerät meldet Fehler -222 \u201EData out of range\u201C");
    // The queue was read empty: the next configuration stands on its own.
    auto good = m.configure({1000.0, 1.0, true});
    EXPECT_TRUE(good) << good.error().message();
}

TEST_P(MeterOnBus, ASetupTheMeterCannotMeetIsRefusedBeforeAnythingIsSent) {
    Meter m = open(kMeter, kT100ms);
    struct Row {
        const char* name;
        meter::Setup setup;
        const char* cause;
    } rows[] = {
        {"100 MΩ", {1e8, 1.0, true}, "1e+08 \u03A9 passt in keinen Messbereich"},
        {"not a number", {std::nan(""), 1.0, true}, "passt in keinen Messbereich"},
        {"negative", {-5.0, 1.0, true}, "passt in keinen Messbereich"},
        {"NPLC 5 with 100 ms", {1000.0, 5.0, true}, "NPLC 5 dauert mindestens 0.1 s je Messung"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto refused = m.configure(r.setup);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().cause.find(r.cause), std::string::npos) << refused.error().message();
    }
    EXPECT_TRUE(bench->delivered(kMeter).empty());
    EXPECT_TRUE(m.configure({1000.0, 4.0, true})) << "80 ms fit";
}

TEST_P(MeterOnBus, NoMeterAtTheAddressFailsWithinTheBusTimeOut) {
    auto start = Clock::now();
    Meter m = open(kNobody, kT1s);
    auto id = m.identify();
    ASSERT_FALSE(id);
    EXPECT_LT(seconds_since(start), 1.0 + 2.0) << "within the bus time-out and a margin";
    EXPECT_EQ(id.error().command, "*IDN?");
    EXPECT_EQ(id.error().meter, "Messgerät an Adresse 9");
    EXPECT_NE(id.error().status & gpib::ERR, 0);
    EXPECT_NE(id.error().cause.find("(Status 0x"), std::string::npos) << id.error().cause;
    EXPECT_TRUE(m.identity().empty());
    auto reading = m.measure();
    ASSERT_FALSE(reading);
    EXPECT_LT(seconds_since(start), 2 * 1.0 + 3.0);
}

TEST_P(MeterOnBus, AReplyLeftUnreadIsToldBeforeTheNextReading) {
    // Two descriptors at the meter: one configures readings of 205 ms (NPLC 10), the other reads
    // with a time-out of 100 ms.
    Meter slow = open(kMeter, kT3s);
    ASSERT_TRUE(slow.configure({1000.0, 10.0, true}));
    Meter m = open(kMeter, kT100ms);
    auto late = m.measure();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().command, "READ?");
    EXPECT_NE(late.error().cause.find("keine Antwort innerhalb der Bus-Zeitgrenze"), std::string::npos)
        << late.error().message();
    EXPECT_NE(late.error().status & gpib::TIMO, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the reply is there now, unread

    auto next = m.measure();
    ASSERT_FALSE(next) << "the reply left in the meter must not pass for this reading";
    EXPECT_EQ(next.error().meter_code, -410) << next.error().message();
    EXPECT_NE(next.error().cause.find("Query INTERRUPTED\u201C (eine Antwort blieb ungelesen"),
              std::string::npos)
        << next.error().cause;

    ASSERT_TRUE(m.configure({1000.0, 1.0, true})); // 25 ms: within the 100 ms
    auto reading = m.measure();
    ASSERT_TRUE(reading) << reading.error().message();
    EXPECT_NEAR(reading->ohms, bench->truth(), noise_bound(1e4, 1.0));
}

TEST_P(MeterOnBus, AnAnswerThatIsNoNumberIsToldWithTheReply) {
    // The decade chosen as the meter by mistake: it answers its setting.
    set_decade("001234");
    Meter m = open(kDecade);
    auto reading = m.measure();
    ASSERT_FALSE(reading);
    EXPECT_EQ(reading.error().command, "READ?");
    // The decade takes READ?'s letters as it takes any: its reply may show the new setting or the old.
    EXPECT_TRUE(reading.error().cause.starts_with("die Antwort ist keine Zahl: \u201E00"))
        << reading.error().cause;
    EXPECT_TRUE(reading.error().cause.ends_with("234\\r\\n\u201C")) << reading.error().cause;
    EXPECT_EQ(reading.error().meter, "Messgerät an Adresse 5");

    // Its answer to SYST:ERR? is no entry of an error queue either.
    auto configured = m.configure({1000.0, 1.0, true});
    ASSERT_FALSE(configured);
    EXPECT_EQ(configured.error().command, "SYST:ERR?");
    EXPECT_TRUE(configured.error().cause.starts_with("die Antwort ist kein Eintrag der Fehlerliste: \u201E"))
        << configured.error().cause;
}

TEST_P(MeterOnBus, ClosingLetsTheDescriptorGoAndLaterCallsFail) {
    Meter m = open();
    ASSERT_TRUE(m.identify());
    EXPECT_TRUE(bench->remote(kMeter));
    EXPECT_TRUE(m.close());
    sync();
    EXPECT_FALSE(bench->remote(kMeter)) << "the meter is left in local, its front panel free";
    EXPECT_TRUE(m.close()) << "a second close has nothing to do";
    auto reading = m.measure();
    ASSERT_FALSE(reading);
    EXPECT_NE(reading.error().cause.find("nicht geöffnet"), std::string::npos);
    // The descriptor is free again: the next meter gets it.
    Meter again = open();
    EXPECT_TRUE(again.identify());
}

TEST_P(MeterOnBus, ALostLinkIsToldWithTheStatusWordAndTheBackendsCause) {
    Meter m = open(kMeter, kT1s);
    ASSERT_TRUE(m.identify());
    if (!bench->cut())
        GTEST_SKIP() << "the built-in bus has no link to lose";
    auto start = Clock::now();
    auto reading = m.measure();
    ASSERT_FALSE(reading);
    EXPECT_LT(seconds_since(start), 1.0 + 2.0);
    EXPECT_NE(reading.error().status & gpib::ERR, 0);
    const std::string& cause = reading.error().cause;
    EXPECT_TRUE(cause.starts_with("Busfehler beim Senden (Status 0x") ||
                cause.starts_with("keine Antwort innerhalb der Bus-Zeitgrenze"))
        << cause;
    // A silent adapter is a time-out, for which its library has no more to say; a lost gateway is named.
    if (!gpib::last_cause().empty()) {
        EXPECT_TRUE(cause.ends_with("): " + gpib::last_cause())) << cause;
    } else {
        EXPECT_TRUE(cause.ends_with(")")) << cause;
    }
    if (dynamic_cast<Vxi11Bench*>(bench.get())) {
        EXPECT_NE(cause.find("connection to the gateway lost"), std::string::npos) << cause;
    }
    EXPECT_EQ(reading.error().meter, "Messgerät an Adresse 22 (OHMSTAFFEL,SIMULATED DMM,0,1.0)");
}

// The decade's driver and the meter share the bus: one device manager, a descriptor each. The
// decade's opening and closing leave the meter's descriptor alone.
TEST_P(MeterOnBus, TheDecadeDriverAndTheMeterShareTheBus) {
    Meter m = open();
    ASSERT_TRUE(m.identify());
    auto range = m.configure({80000.0, 1.0, true});
    ASSERT_TRUE(range);
    ASSERT_EQ(range.value(), 1e5);
    struct Row {
        const char* setting;
        double nominal;
    } rows[] = {{"012345", 12345.0}, {"054321", 54321.0}, {"080000", 80000.0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.setting);
        short id = 0;
        ASSERT_EQ(kv_init_gpib(kDecade, &id), 0);
        char setting[8];
        std::snprintf(setting, sizeof setting, "%s", r.setting);
        ASSERT_EQ(kv_set_value(id, setting, 6), 0);
        char back[8] = {};
        ASSERT_EQ(kv_get_value(id, back, 6), 0);
        ASSERT_EQ(kv_close(id), 0);
        auto reading = m.measure();
        ASSERT_TRUE(reading) << reading.error().message();
        ASSERT_FALSE(reading->overload);
        EXPECT_NEAR(reading->ohms, bench->truth(), noise_bound(1e5, 1.0));
        EXPECT_NEAR(reading->ohms, r.nominal, r.nominal * 100e-6) << "the box is within its tolerance";
    }
    EXPECT_TRUE(m.check_errors(""));
}

// One outcome of a meter call in a few words: what the calls on another backend must match.
template <typename T> std::string outcome(const meter::Result<T>& r) {
    if (!r) {
        const auto& e = r.error();
        std::string cause = e.cause.substr(0, e.cause.find(" ("));
        return "error \"" + e.command + "\" " + std::to_string(e.meter_code) + " " + cause;
    }
    if constexpr (std::is_same_v<T, meter::Reading>)
        return r->overload ? "overload" : "value";
    else
        return "ok";
}

// The same calls on the built-in simulator and on this backend: the same outcomes, step by step.
TEST_P(MeterOnBus, TheCallsGiveTheSimulatorsOutcomesStepByStep) {
    auto run = [this](Bench& b) {
        std::vector<std::pair<std::string, std::string>> out;
        Meter m = open();
        Meter nobody = open(kNobody, kT1s);
        auto step = [&](const char* what, std::string result) { out.emplace_back(what, std::move(result)); };
        step("identify", outcome(m.identify()));
        step("configure 1 kΩ", outcome(m.configure({1000.0, 1.0, true})));
        step("measure", outcome(m.measure()));
        step("configure NPLC 0.001", outcome(m.configure({1000.0, 0.001, false})));
        step("configure 10 Ω", outcome(m.configure({10.0, 2.0, false})));
        step("measure 10 Ω range", outcome(m.measure()));
        b.open_position(5, '0');
        step("measure an open position", outcome(m.measure()));
        step("errors", outcome(m.check_errors("")));
        step("nobody identify", outcome(nobody.identify()));
        step("nobody measure", outcome(nobody.measure()));
        step("close", outcome(m.close()));
        step("measure when closed", outcome(m.measure()));
        return out;
    };
    bench.reset();
    decltype(run(*bench)) simulated;
    {
        SimulatorBench sim;
        ASSERT_TRUE(sim.ok);
        simulated = run(sim);
    }
    bench = GetParam().make();
    auto here = run(*bench);
    ASSERT_EQ(here.size(), simulated.size());
    for (std::size_t i = 0; i < here.size(); ++i)
        EXPECT_EQ(here[i].second, simulated[i].second) << here[i].first;
    EXPECT_EQ(simulated[2].second, "value");
    EXPECT_EQ(simulated[3].second.substr(0, 30), "error \"CONF:FRES 1E+04;:FRES:N");
    EXPECT_EQ(simulated[6].second, "overload");
}

using Kind = sim::AdapterServer::Kind;
using Family = sim::AdapterFamily;

INSTANTIATE_TEST_SUITE_P(
    Backends, MeterOnBus,
    ::testing::Values(Way{"Simulator", [] { return std::unique_ptr<Bench>(new SimulatorBench); }},
                      Way{"AdapterClassicPty",
                          [] {
                              return std::unique_ptr<Bench>(new AdapterBench(Family::kClassic, Kind::kPty));
                          }},
                      Way{"AdapterOpenTcp",
                          [] { return std::unique_ptr<Bench>(new AdapterBench(Family::kOpen, Kind::kTcp)); }},
                      Way{"Vxi11", [] { return std::unique_ptr<Bench>(new Vxi11Bench); }}),
    [](const ::testing::TestParamInfo<Way>& way) { return std::string(way.param.name); });

// A bus call that fails on the simulator: the status word and the library's cause are told.
TEST(MeterOnSimulator, AFailedBusCallIsToldWithItsStatusWord) {
    SimulatorBench bench;
    ASSERT_TRUE(bench.ok);
    {
        auto m = Meter::open(kMeter, kT3s);
        ASSERT_TRUE(m) << m.error().message();
        test::SimBus().fail_next("ibrd");
        auto id = m.value().identify();
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().command, "*IDN?");
        EXPECT_NE(id.error().cause.find("Busfehler beim Lesen (Status 0x8"), std::string::npos)
            << id.error().cause;
    }
    unsetenv("KV_SIM_DECADES");
    unsetenv("KV_SIM_MESSGERAET");
    gpib::reload_library();
}

} // namespace
