// The simulated multimeter on the built-in bus, spoken to as a program would: bytes written and read
// over the GPIB loading path, the truth of the box beside it from the simulator's controls.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gpib/gpib.h"
#include "tests/sim/box_control.h"
#include "tests/support/sim_bus.h"

namespace {

using Clock = std::chrono::steady_clock;
// The meter measures the first decade on the bus, the one at 5; the one at 7 is only a neighbour.
constexpr int kMeter = 22, kDecade = 5;
// Codes that ibtmo takes for its time-outs, not times in themselves.
constexpr int kT100ms = 9, kT3s = 12;

// Adds the meter to the simulator's controls. place() gives 0 when the address is taken up and -1
// when it is refused; address 0 takes the meter off the bus, and placing it again brings it back
// as from power on.
class MeterControl : public test::BoxControl {
  public:
    int place(int pad) { return fn<int(int)>("kvsim_meter")(pad); }
};

class Meter : public ::testing::Test {
  protected:
    // The order matters: a fresh library, then the decades, then the meter, whose address is
    // checked against theirs, and the devices last. The box is left at 1000 Ω, the value kTruth
    // stands for.
    void SetUp() override {
        gpib::reload_library();
        ASSERT_TRUE(sim.configure("5/6,7/4"));
        ASSERT_TRUE(control.box(kDecade));
        ASSERT_EQ(control.place(kMeter), 0);
        decade = open(kDecade);
        meter = open(kMeter);
        set("001000");
    }
    int open(int pad) {
        int dev = gpib::OpenDev("", "kv");
        gpib::ibpad(dev, pad);
        // The low byte is the line feed, the high byte makes a read end at it.
        gpib::ibeos(dev, 0x040A);
        gpib::ibtmo(dev, kT3s);
        return dev;
    }
    void set(const std::string& setting) { write(decade, setting + "\r\n"); }
    // A failed ASSERT here leaves only this helper; the calling test runs on.
    void write(int dev, const std::string& s) {
        gpib::ibwrt(dev, s.data(), static_cast<long>(s.size()));
        ASSERT_FALSE(gpib::ibsta & gpib::ERR) << s;
    }
    // One read; "" with the status of a time-out left in `timed_out`.
    std::string read(int dev, long count = 200, bool* timed_out = nullptr) {
        // The buffer limits `count` to 256 bytes.
        char buf[256] = {};
        gpib::ibrd(dev, buf, count);
        // Both bits must be set: an error without TIMO is not counted as a time-out.
        if (timed_out)
            *timed_out = (gpib::ibsta & (gpib::ERR | gpib::TIMO)) == (gpib::ERR | gpib::TIMO);
        // The length comes from ibcnt, so a partial read gives just its bytes. After an error
        // nothing is returned, even if some bytes came.
        return (gpib::ibsta & gpib::ERR) ? std::string()
                                         : std::string(buf, static_cast<std::size_t>(gpib::ibcnt));
    }
    // The message must hold a query. Without one the read times out and leaves -420 in the error
    // queue, which is why set-up commands in these tests end in "*OPC?".
    std::string ask(const std::string& query) {
        write(meter, query + "\n");
        return read(meter);
    }
    // An empty reply becomes 0.0, far from the values expected here, so a failed read shows up as
    // a wrong reading.
    double measure(const std::string& query = "READ?") { return std::strtod(ask(query).c_str(), nullptr); }
    // The error queue, emptied.
    std::vector<std::string> errors() {
        // Only the numbers are kept: "-113,\"Undefined header\"" becomes "-113". Read any waiting
        // reply first, as the query sent here would discard it and add a -410 of its own.
        std::vector<std::string> out;
        // The bound ends the loop should the queue never report itself empty.
        for (int i = 0; i < 30; ++i) {
            std::string e = ask("SYST:ERR?");
            if (e == "+0,\"No error\"\n" || e.empty())
                break;
            out.push_back(e.substr(0, e.find(',')));
        }
        return out;
    }
    bool reply_waiting() {
        char stb = 0;
        // A serial poll leaves the reply where it is and queues no error, whereas a read with
        // nothing to say would add -420. Bit 0x10 says that a message is available.
        gpib::ibrsp(meter, &stb);
        return (stb & 0x10) != 0;
    }
    test::SimBus sim;
    MeterControl control;
    int decade = -1, meter = -1;
};

// 1000 Ω of resistors, six contacts and the wiring.
constexpr double kTruth = 1000.0 + 6 * 0.020 + 0.050;

TEST_F(Meter, SpeaksTheFourWireSubset) {
    struct Row {
        const char* in;
        const char* reply; // exact; nullptr: a reading near `near`; "": no reply
        std::vector<std::string> errors;
        double near = 0.0;
    };
    // Some rows show rules that are easy to miss. A range of 1100 selects the 10 kOhm range, the
    // next one up. Several replies in one message are joined by semicolons under a single line
    // end. An unknown command does not stop those after it: "*IDN?;FOO;*OPC?" gives both replies
    // and one -113. *CLS empties the queue, so "FOO;*CLS" leaves no error.
    const Row rows[] = {
        {"*IDN?", "OHMSTAFFEL,SIMULATED DMM,0,1.0\n", {}},
        {"*idn?", "OHMSTAFFEL,SIMULATED DMM,0,1.0\n", {}},
        {" *IDN? \r", "OHMSTAFFEL,SIMULATED DMM,0,1.0\n", {}},
        {"SYST:ERR?", "+0,\"No error\"\n", {}},
        {"system:error:next?", "+0,\"No error\"\n", {}},
        {"*OPC?", "1\n", {}},
        {"CONF:FRES 1000;FRES:RANG?", "+1.00000000E+03\n", {}},
        {"CONFIGURE:FRESISTANCE 1100;:SENS:FRES:RANG?", "+1.00000000E+04\n", {}},
        {"CONF:FRES;FRES:RANG:AUTO?", "1\n", {}},
        {"conf:fres def;fres:rang:auto?", "1\n", {}},
        {"FRES:RANG MAX;FRES:RANG:AUTO?;FRES:RANG?", "0;+1.00000000E+08\n", {}},
        {"SENSE:FRESISTANCE:RANGE MIN;SENS:FRES:RANG?", "+1.00000000E+02\n", {}},
        {"SENSe:FRESistance:NPLCycles 1;FRESistance:NPLCycles?", "+1.00000000E+00\n", {}},
        {"FRES:NPLC MAX;FRES:NPLC?", "+1.00000000E+02\n", {}},
        {"FRES:OCOM ON;FRES:OCOM?", "1\n", {}},
        {"FRES:OCOM OFF;FRES:OCOM?", "0\n", {}},
        {"TRIG:SOUR IMM;TRIG:SOUR?", "IMM\n", {}},
        {"TRIGGER:SOURCE IMMEDIATE", "", {}},
        {"TRIG:DEL 0.5;TRIG:DEL?", "+5.00000000E-01\n", {}},
        {"FRES:NPLC 1;FRES:OCOM ON;*RST;FRES:NPLC?;FRES:OCOM?;FRES:RANG:AUTO?", "+1.00000000E+01;0;1\n", {}},
        {"CONF:FRES 1000;FRES:OCOM ON;READ?", nullptr, {}, kTruth},
        {"CONF:FRES 1000;FRES:OCOM ON;INIT;FETC?", nullptr, {}, kTruth},
        {"MEAS:FRES? 1000", nullptr, {}, kTruth + 2e-6 / 1e-3}, // offset compensation off after power on
        {"CONF:FRES 1000;FRES:OCOM OFF;READ?", nullptr, {}, kTruth + 2e-6 / 1e-3},
        {"MEAS:FRES? 100", "+9.90000000E+37\n", {}},
        {"FETC?", "", {"-230"}},
        {"FOO:BAR", "", {"-113"}},
        {"FRES:RANGE:BOGUS 3", "", {"-113"}},
        {"*IDN?;FOO;*OPC?", "OHMSTAFFEL,SIMULATED DMM,0,1.0;1\n", {"-113"}},
        {"FOO;FRES:NPLC 1000", "", {"-113", "-222"}},
        {"FOO;*CLS", "", {}},
        {"FRES:NPLC abc", "", {"-104"}},
        {"FRES:RANG 1E9", "", {"-222"}},
        {"FRES:RANG", "", {"-109"}},
        {"FRES:OCOM MAYBE", "", {"-224"}},
        {"TRIG:SOUR BUS", "", {"-224"}},
        {"*IDN? 1", "", {"-108"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        // Ranges, cycles and errors left by one row must not reach the next. The decade is not
        // touched and stays at 1000 Ω.
        ASSERT_EQ(control.place(kMeter), 0); // fresh from power on
        write(meter, std::string(row.in) + "\n");
        if (row.reply == nullptr) {
            std::string reply = read(meter);
            // A sign, ten characters of mantissa, four of exponent and the line feed make 16.
            ASSERT_EQ(reply.size(), 16u) << reply; // "+1.00017000E+03\n"
            EXPECT_EQ(reply[0], '+');
            // Without offset compensation 2 µV at 1 mA add 0.002 Ω, so 1000.170 reads as 1000.172.
            // The tolerance of 0.001 is narrow enough to tell the two apart.
            EXPECT_NEAR(std::strtod(reply.c_str(), nullptr), row.near, 0.001) << reply;
        } else if (*row.reply == '\0') {
            EXPECT_FALSE(reply_waiting()) << "no reply";
        } else {
            EXPECT_EQ(read(meter), row.reply);
        }
        // Asked only after the reply has been read or found absent, since the query would
        // otherwise discard it.
        EXPECT_EQ(errors(), row.errors);
    }
}

TEST_F(Meter, MeasuresTheBoxAtTheFirstDecadeAsItIsNow) {
    // The range is fixed at 100 kOhm for the whole test, so one tolerance fits all settings.
    ASSERT_EQ(ask("CONF:FRES 100000;FRES:OCOM ON;FRES:NPLC 1;*OPC?"), "1\n");
    for (const char* setting : {"012345", "099999", "100000"}) {
        SCOPED_TRACE(setting);
        set(setting);
        double truth = control.true_ohms(kDecade);
        // 100000 * 5e-6 is 0.5 Ω, also for the smaller values: the error goes with the range, not
        // with the reading.
        EXPECT_NEAR(measure(), truth, 100000 * 5e-6) << "within a few ppm of range";
    }
    // The fault that read-back cannot see: the decade says 2000 Ω, the terminals still show 1000 Ω.
    set("001000");
    // Positions count from 0, so 2 is the thousands digit. It is welded while it stands at 1, and
    // therefore holds 1000 Ω when 2 is asked for.
    control.weld(kDecade, 2);
    set("002000");
    EXPECT_EQ(sim.setting(kDecade), "002000");
    EXPECT_NEAR(measure(), kTruth, 1.0);
    // The weld is released before the next setting is sent, so the thousands digit can follow
    // again: 2001 Ω and the 0.17 Ω of contacts and wiring.
    control.weld(kDecade, 2, false);
    set("002001");
    EXPECT_NEAR(measure(), 2001.17, 1.0);
}

TEST_F(Meter, AnOpenPositionOrAValueBeyondTheRangeReadsOverload) {
    // Autoranging is off with a range given, so an overload cannot be avoided by a change of
    // range. The short cycles keep the readings quick.
    ASSERT_EQ(ask("CONF:FRES 1000;FRES:NPLC 0.02;*OPC?"), "1\n");
    // With "001000" set, position 2 stands at '1', so opening that contact breaks the path.
    control.open(kDecade, 2, '1');
    EXPECT_EQ(ask("READ?"), "+9.90000000E+37\n") << "the position in use is open";
    control.open(kDecade, 2, '1', false);
    set("002000");
    EXPECT_EQ(ask("READ?"), "+9.90000000E+37\n") << "2 kOhm is beyond the 1 kOhm range";
    // CONF:FRES without a value turns autoranging on. 2000.17 Ω is over the 1200 Ω that the 1 kOhm
    // range can read, so the meter goes to 10 kOhm.
    ASSERT_EQ(ask("CONF:FRES;*OPC?"), "1\n");
    EXPECT_NEAR(measure(), 2000.17, 0.1) << "autoranging finds it";
    EXPECT_EQ(ask("FRES:RANG?"), "+1.00000000E+04\n");
    // A range set by hand ends autoranging. The limit is then 1200 Ω: 1199.17 is still read, while
    // 1201.17 gives the overload value.
    write(meter, "FRES:RANG 1000\n");
    set("001199");
    EXPECT_NEAR(measure(), 1199.17, 0.1) << "up to 120 % of the range is a reading";
    set("001201");
    EXPECT_EQ(ask("READ?"), "+9.90000000E+37\n");
    EXPECT_EQ(errors(), std::vector<std::string>{}) << "an overload is a reading, not an error";
}

TEST_F(Meter, AReplyNotReadBeforeTheNextCommandIsLost) {
    write(meter, "*IDN?\n");
    write(meter, "FRES:RANG?\n");
    // The new command drops the identification and queues -410; the two replies are never run
    // together.
    EXPECT_EQ(read(meter), "+1.00000000E+03\n") << "only the second reply is there";
    EXPECT_EQ(errors(), std::vector<std::string>{"-410"});

    write(meter, "*IDN?\n");
    // The rest, from "TAFFEL" on, counts as unread, so the next command drops it with the same
    // error as a whole reply.
    EXPECT_EQ(read(meter, 4), "OHMS") << "half read";
    write(meter, "*OPC?\n");
    EXPECT_EQ(read(meter), "1\n");
    EXPECT_EQ(errors(), std::vector<std::string>{"-410"});

    write(meter, "*IDN?\n");
    write(meter, "\r\n");
    EXPECT_EQ(read(meter), "OHMSTAFFEL,SIMULATED DMM,0,1.0\n") << "a bare line end is no command";
    EXPECT_EQ(errors(), std::vector<std::string>{});

    bool timed_out = false;
    // Unlike a read that gives up on a reading in progress, one with no reply due queues -420.
    EXPECT_EQ(read(meter, 200, &timed_out), "");
    EXPECT_TRUE(timed_out) << "nothing to say";
    EXPECT_EQ(errors(), std::vector<std::string>{"-420"});
}

TEST_F(Meter, AReadingTakesItsMainsCyclesAndAReadWaitsForIt) {
    struct Row {
        const char* nplc;
        double at_least, below; // s
    };
    // The lower bounds are 20 ms for each mains cycle and 5 ms more: 25 ms for 1 cycle, 205 ms for
    // 10. The upper bounds are wide so that a busy machine still passes.
    for (const Row row : {Row{"1", 0.025, 1.0}, Row{"10", 0.205, 2.0}}) {
        SCOPED_TRACE(row.nplc);
        // Configured before the clock starts, so only READ? and its answer are timed.
        ASSERT_EQ(ask(std::string("CONF:FRES 1000;FRES:NPLC ") + row.nplc + ";*OPC?"), "1\n");
        auto start = Clock::now();
        double value = measure();
        std::chrono::duration<double> took = Clock::now() - start;
        EXPECT_NEAR(value, kTruth, 0.01);
        EXPECT_GE(took.count(), row.at_least);
        EXPECT_LT(took.count(), row.below);
    }
    // A read that cannot wait that long times out, and the reading is still there afterwards.
    write(meter, "READ?\n");
    // The meter is still at 10 cycles from the last row, so 100 ms is too short for the 205 ms
    // reading.
    gpib::ibtmo(meter, kT100ms);
    bool timed_out = false;
    EXPECT_EQ(read(meter, 200, &timed_out), "");
    EXPECT_TRUE(timed_out);
    gpib::ibtmo(meter, kT3s);
    EXPECT_NEAR(std::strtod(read(meter).c_str(), nullptr), kTruth, 0.01);
    // Giving up early on a reading in progress is no error: neither -420 nor -410 is queued.
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

// The spread of `n` readings.
double spread(const std::vector<double>& v) {
    // The sample standard deviation, dividing by n - 1, so it needs at least two readings. For 1
    // and 3 the mean is 2, the squares add up to 2, and the result is about 1.41.
    double mean = 0, sq = 0;
    for (double x : v)
        mean += x / static_cast<double>(v.size());
    for (double x : v)
        sq += (x - mean) * (x - mean);
    return std::sqrt(sq / static_cast<double>(v.size() - 1));
}

TEST_F(Meter, NoiseFallsWithTheCyclesAndGrowsWithTheRangeTheSameEveryRun) {
    // Sets the meter up once, then takes 20 readings of the same unchanged box, so their spread is
    // the meter's noise alone.
    auto readings = [&](const std::string& conf) {
        EXPECT_EQ(ask(conf + ";*OPC?"), "1\n");
        std::vector<double> out;
        for (int i = 0; i < 20; ++i)
            out.push_back(measure());
        return out;
    };
    // This series must stay the first after the meter is placed: the last check repeats it from a
    // fresh meter, and earlier readings would shift the noise sequence.
    auto fast_small = readings("CONF:FRES 1000;FRES:NPLC 0.02");
    auto slow_small = readings("CONF:FRES 1000;FRES:NPLC 1");
    auto fast_large = readings("CONF:FRES 100000;FRES:NPLC 0.02");
    EXPECT_GT(spread(fast_small), 0.0) << "a real meter is never exact";
    // The cycles differ by a factor of 50 and the ranges by 100; the factors 3 and 30 leave room
    // for the chance in 20 readings.
    EXPECT_GT(spread(fast_small), 3 * spread(slow_small));
    EXPECT_GT(spread(fast_large), 30 * spread(fast_small));

    ASSERT_EQ(control.place(kMeter), 0);
    // Compared exactly, value by value: placing the meter again starts its noise from the
    // beginning.
    EXPECT_EQ(readings("CONF:FRES 1000;FRES:NPLC 0.02"), fast_small) << "seeded: the same meter again";
}

TEST_F(Meter, ItsAddressIsRefusedWhereADecadeIs) {
    EXPECT_EQ(control.place(kDecade), -1);
    EXPECT_NE(sim.last_error().find("address 5 is taken by a decade"), std::string::npos) << sim.last_error();
    EXPECT_EQ(control.place(31), -1);
    EXPECT_EQ(control.place(0), 0) << "off the bus";
    // The decade must still accept a write after the meter has gone.
    write(decade, "000001\n");
    int dev = open(kMeter);
    // Called directly because write() would report the expected error as a failure.
    gpib::ibwrt(dev, "*IDN?\n", 6);
    EXPECT_TRUE(gpib::ibsta & gpib::ERR) << "nobody listens at 22 now";
}

// Tests of the meter's address as given by the environment. Variables belong to the whole process,
// so they are removed after each test and the library is loaded anew, or later tests would start
// with this bus.
class MeterSetting : public ::testing::Test {
  protected:
    void TearDown() override {
        unsetenv("KV_SIM_MESSGERAET");
        unsetenv("KV_SIM_DECADES");
        gpib::reload_library();
    }
    test::SimBus sim;
};

TEST_F(MeterSetting, KvSimMessgeraetPutsTheMeterOnTheBusOrIsRefused) {
    setenv("KV_SIM_DECADES", "5/6,7/4", 1);
    struct Row {
        const char* value;
        bool taken;
        const char* why;
    };
    const Row rows[] = {
        {"22", true, ""},
        {"", true, ""}, // no meter
        {"7", false, "address 7 is taken by a decade"},
        {"31", false, "not an address 1 to 30"},
        {"2x", false, "not an address 1 to 30"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        setenv("KV_SIM_MESSGERAET", row.value, 1);
        // Each row needs a fresh library, or the bus of the row before would still be there.
        gpib::reload_library();
        EXPECT_EQ(sim.configure_from_setting(), row.taken);
        // For the accepted rows `why` is empty and is found in any text, so the message is checked
        // only for the refused ones.
        EXPECT_NE(sim.last_error().find(row.why), std::string::npos) << sim.last_error();
        gpib::Addr4882_t pads[] = {5, 7, 22, gpib::NOADDR}, found[4] = {};
        gpib::FindLstn(0, pads, found, 3);
        // A refused address leaves no listeners at all, not even the decades. With 22 there are
        // three (5, 7 and 22), with an empty value just the two decades.
        EXPECT_EQ(gpib::ibcnt, !row.taken ? 0 : (*row.value ? 3 : 2)) << "the meter listens too";
    }
}

} // namespace
