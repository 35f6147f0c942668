// The simulated box's true ohms, reached as the program reaches the decade: settings written over the
// GPIB loading path, the truth read back through the simulator's controls.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "platform/gpib/gpib.h"
#include "sim/decade_model.h"
#include "tests/sim/box_control.h"
#include "tests/support/sim_bus.h"

namespace {

// Settings go out over the bus, and the simulator's true ohms are compared with a sum worked out
// independently. The fixture loads a new library, puts six decades at pad 5 and four at pad 7, and
// makes the box at pad 5 exact, so nominal steps hold to 1e-9. Tests then build other boxes or add
// faults through the controls, always at a pad given explicitly, while written settings follow the
// pad of the open handle. The last test skips the bus and uses the decade object directly. These
// two constants repeat the defaults of BoxControl::box and must change with them.
constexpr double kContact = 0.020, kWiring = 0.050;

// The sum rule worked out by hand: wiring, then each decade's p steps and its one closed contact.
double by_hand(const std::string& setting, const std::vector<double>& steps) {
    double sum = kWiring;
    for (std::size_t i = 0; i < setting.size(); ++i) {
        // 'A' is ten steps: "9A0A09" gives 900000 + 100000 + 1000 + 9 = 1001009 before contacts
        // and wiring.
        int p = setting[i] == 'A' ? 10 : setting[i] - '0';
        // The contact counts even for p = 0, since position 0 also closes one: "000000" comes to
        // 0.05 + 6 × 0.02 = 0.17 Ω.
        sum += p * steps[i] + kContact;
    }
    return sum;
}

const std::vector<double> kSix = {100000, 10000, 1000, 100, 10, 1};

class Box : public ::testing::Test {
  protected:
    void SetUp() override {
        // Reloading comes first, because the configuration, the box and the handle made below all
        // belong to the library loaded at that time.
        gpib::reload_library();
        ASSERT_TRUE(sim.configure("5/6,7/4"));
        // Replaces the box that configure made, whose resistors carry errors of up to 30 ppm.
        ASSERT_TRUE(box.box(5));
        dev = gpib::OpenDev("", "kv");
        gpib::ibpad(dev, 5);
    }
    void set(const std::string& setting) {
        std::string msg = setting + "\r\n";
        gpib::ibwrt(dev, msg.data(), static_cast<long>(msg.size()));
        // A fatal assertion leaves only this helper, which must therefore return void; the calling
        // test goes on.
        ASSERT_FALSE(gpib::ibsta & gpib::ERR) << setting;
    }
    test::SimBus sim;
    test::BoxControl box;
    int dev = -1;
};

TEST_F(Box, TerminalsShowTheSumOfResistorsContactsAndWiring) {
    for (const char* setting : {"000000", "000001", "123456", "9A0A09", "AAAAAA", "100000"}) {
        SCOPED_TRACE(setting);
        set(setting);
        EXPECT_NEAR(box.true_ohms(5), by_hand(setting, kSix), 1e-9);
    }
}

TEST_F(Box, FewerDecadesTakeTheLastStepsAndOwnStepsAreKept) {
    // The same handle now addresses pad 7, so set needs settings of four characters from here on.
    gpib::ibpad(dev, 7);
    ASSERT_TRUE(box.box(7));
    set("9A01");
    // 9000 + 1000 + 0 + 1, then four contacts and the wiring: 10001.13 Ω.
    EXPECT_NEAR(box.true_ohms(7), by_hand("9A01", {1000, 100, 10, 1}), 1e-9);

    ASSERT_TRUE(box.box(7, "0.5,2,30,400"));
    set("1234");
    // 0.5 + 4 + 90 + 1600 + 0.13 = 1694.63 Ω, so the steps need not be powers of ten or fall from
    // left to right.
    EXPECT_NEAR(box.true_ohms(7), by_hand("1234", {0.5, 2, 30, 400}), 1e-9);

    EXPECT_FALSE(box.box(7, "1,2,3")) << "three steps for four decades";
    EXPECT_NE(sim.last_error().find("3 step values for 4 decades"), std::string::npos) << sim.last_error();
    EXPECT_FALSE(box.box(7, "1,2,x,4"));
    EXPECT_NE(sim.last_error().find("\"x\""), std::string::npos) << sim.last_error();
    EXPECT_FALSE(box.box(7, "1,2,0,4")) << "a step of 0 ohms";
    EXPECT_FALSE(box.box(9)) << "no decade there";
    // NaN tells a missing decade from an open path, which reads as infinity.
    EXPECT_TRUE(std::isnan(box.true_ohms(9)));
}

TEST_F(Box, EachResistorKeepsItsSeededErrorWithinTheTolerance) {
    ASSERT_TRUE(box.box(5, nullptr, 42, 30.0));
    set("123456");
    // by_hand won't do here, as it knows only nominal steps; each closed resistor is asked for its
    // own value instead.
    double sum = kWiring + 6 * kContact;
    for (int d = 0; d < 6; ++d)
        sum += box.resistor(5, d, "123456"[d]);
    EXPECT_NEAR(box.true_ohms(5), sum, 1e-9) << "the sum rule with the box's own errors";

    double a = box.resistor(5, 0, '7');
    // 30 ppm of 700000 Ω allows 21 Ω either way.
    EXPECT_LE(std::abs(a / 700000.0 - 1.0), 30e-6);
    EXPECT_NE(a, 700000.0) << "a real box is never exact";
    int off = 0;
    for (int d = 0; d < 6; ++d)
        for (char p : std::string("123456789A")) {
            double nominal = (p == 'A' ? 10 : p - '0') * kSix[static_cast<std::size_t>(d)];
            double r = box.resistor(5, d, p);
            // The extra 1e-12 leaves room for rounding in the division when an error lies right at
            // the limit.
            EXPECT_LE(std::abs(r / nominal - 1.0), 30e-6 + 1e-12) << d << p;
            // Adds 1 for each of the 60 resistors that is off nominal; the check below lets a few
            // land exactly on it.
            off += r != nominal;
        }
    EXPECT_GT(off, 50) << "the errors are drawn, not all zero";

    ASSERT_TRUE(box.box(5, nullptr, 42, 30.0));
    EXPECT_EQ(box.resistor(5, 0, '7'), a) << "the same seed, the same box";
    ASSERT_TRUE(box.box(5, nullptr, 43, 30.0));
    EXPECT_NE(box.resistor(5, 0, '7'), a) << "another seed, another box";

    // A reload without a call to box leaves the default box in place, and doing it twice shows
    // that its errors don't depend on the run.
    gpib::reload_library();
    ASSERT_TRUE(sim.configure("5/6"));
    double first = box.resistor(5, 2, '3');
    gpib::reload_library();
    ASSERT_TRUE(sim.configure("5/6"));
    EXPECT_EQ(box.resistor(5, 2, '3'), first) << "the default box is the same every run";
    EXPECT_LE(std::abs(first / 3000.0 - 1.0), 30e-6) << "default tolerance 30 ppm";
    // No setting was written since configure, so this counts on every decade standing at 0. What
    // remains after six position 0 resistors is 0.17 Ω.
    EXPECT_NEAR(box.true_ohms(5) - box.resistor(5, 0, '0') * 6, 6 * kContact + kWiring, 1e-12)
        << "default contacts and wiring";
}

// Each fault against the sum rule: where it shows, and that it shows nowhere else.
TEST_F(Box, FaultsChangeTheTruthOnlyWhereTheyAre) {
    struct Row {
        const char* name;
        // Held as a function so that it runs only after the before setting is on the box.
        std::function<void(test::BoxControl&)> fault;
        const char* before; // the setting when the fault comes
        const char* setting;
        double expected; // Ω; infinity: open
    };
    const double inf = INFINITY;
    // Expected shifts are the resistor times its error: 3000 Ω at 500 ppm adds 1.5 Ω, 6 Ω at -2000
    // ppm takes off 0.012 Ω.
    const Row rows[] = {
        {"no fault", [](test::BoxControl&) {}, "000000", "123456", by_hand("123456", kSix)},
        {"out of tolerance, in use", [](test::BoxControl& b) { b.out_of_tolerance(5, 2, '3', 500.0); },
         "000000", "123456", by_hand("123456", kSix) + 3000.0 * 500e-6},
        {"out of tolerance, low", [](test::BoxControl& b) { b.out_of_tolerance(5, 5, '6', -2000.0); },
         "000000", "123456", by_hand("123456", kSix) - 6.0 * 2000e-6},
        {"out of tolerance, elsewhere", [](test::BoxControl& b) { b.out_of_tolerance(5, 2, '4', 500.0); },
         "000000", "123456", by_hand("123456", kSix)},
        {"open, in use", [](test::BoxControl& b) { b.open(5, 1, '2'); }, "000000", "123456", inf},
        {"open, elsewhere", [](test::BoxControl& b) { b.open(5, 1, '3'); }, "000000", "123456",
         by_hand("123456", kSix)},
        {"open, then cleared",
         [](test::BoxControl& b) {
             b.open(5, 1, '2');
             b.open(5, 1, '2', false);
         },
         "000000", "123456", by_hand("123456", kSix)},
        {"welded at the old position", [](test::BoxControl& b) { b.weld(5, 0); }, "900000", "123456",
         by_hand("923456", kSix)},
        {"welded, other decades still move", [](test::BoxControl& b) { b.weld(5, 4); }, "000050", "000001",
         by_hand("000051", kSix)},
        {"weld released", [](test::BoxControl& b) { b.weld(5, 0), b.weld(5, 0, false); }, "900000", "123456",
         by_hand("123456", kSix)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new box for each row clears the faults of the row before.
        ASSERT_TRUE(box.box(5));
        set(row.before);
        // The fault must fall between the two settings: a weld holds the contact closed at that
        // moment, so 900000 followed by 123456 conducts as 923456.
        row.fault(box);
        set(row.setting);
        EXPECT_EQ(sim.setting(5), row.setting) << "the read-back never shows the box's faults";
        // Infinity minus infinity is NaN, so an open path can't be judged by its distance from the
        // expected value.
        if (std::isinf(row.expected))
            EXPECT_TRUE(std::isinf(box.true_ohms(5))) << box.true_ohms(5);
        else
            EXPECT_NEAR(box.true_ohms(5), row.expected, 1e-9);
    }
}

TEST_F(Box, ARelayCountsEachClosingAndItsContactWears) {
    set("000000");
    EXPECT_EQ(box.switchings(5, 0, '0'), 0) << "the relays closed at the start are no switching";
    set("100000");
    set("100000");
    EXPECT_EQ(box.switchings(5, 0, '1'), 1) << "the same setting again moves no relay";
    EXPECT_EQ(box.switchings(5, 1, '0'), 0);
    set("000000");
    set("A00000");
    // Decade 0 went 0, 1, 1, 0, A, so each of the three relays closed once.
    EXPECT_EQ(box.switchings(5, 0, '0'), 1);
    EXPECT_EQ(box.switchings(5, 0, 'A'), 1);
    EXPECT_EQ(box.switchings(5, 0, '1'), 1);
    EXPECT_EQ(box.switchings(5, 0, 'B'), -1) << "no such position";
    EXPECT_EQ(box.switchings(5, 6, '0'), -1) << "no such decade";

    // The decade sticks at A and stays there for the rest of the test, which is why the settings
    // below all begin with A.
    sim.stick(5, 0);
    set("500000");
    EXPECT_EQ(box.switchings(5, 0, '5'), 0) << "a stuck decade moves no relay";

    ASSERT_TRUE(box.box(5, nullptr, 1, 0.0, kContact, 50.0, kWiring)); // 50 mΩ per thousand
    EXPECT_EQ(box.switchings(5, 0, 'A'), 0) << "a new box starts unworn";
    // Overrides the box's rate for this one contact: 2 mΩ a closing against 0.05 mΩ for the
    // others.
    box.wear_fast(5, 5, '1', 2000.0); // 2 Ω per thousand switchings
    // The first A00000 changes nothing, so relay 1 closes 100 times but relay 0 only 99.
    for (int i = 0; i < 100; ++i) {
        set("A00000");
        set("A00001");
    }
    EXPECT_EQ(box.switchings(5, 5, '1'), 100);
    EXPECT_EQ(box.switchings(5, 5, '0'), 99) << "the box was found at A00000";
    // The fast contact: 100 closings × 2 mΩ; the other closed contacts never switched in this box.
    EXPECT_NEAR(box.true_ohms(5), by_hand("A00001", kSix) + 0.200, 1e-9);
    set("A00000");
    EXPECT_NEAR(box.true_ohms(5), by_hand("A00000", kSix) + 100 * 50e-6, 1e-9)
        << "relay 0 of the last decade at the box's wear: 100 closings × 0.05 mΩ";
    // A negative rate drops the contact's own rate but keeps its count, so the 101st closing gives
    // 101 × 0.05 mΩ = 5.05 mΩ.
    box.wear_fast(5, 5, '1', -1.0);
    set("A00001");
    EXPECT_NEAR(box.true_ohms(5), by_hand("A00001", kSix) + 101 * 50e-6, 1e-9) << "back at the box's rate";
}

// The in-process interface alone, as decade-sim's faces use it.
TEST(BoxModel, DecadeSettingsDriveTheRelays) {
    sim::BoxSettings s;
    s.tolerance_ppm = 0.0;
    sim::Decade decade(3, s);
    decade.apply("A05");
    // Three decades have steps 100, 10 and 1, so A05 is 1005 Ω plus 0.11 Ω of contacts and wiring.
    EXPECT_NEAR(decade.true_ohms(), 10 * 100 + 5 * 1 + 3 * kContact + kWiring, 1e-9);
    decade.box().weld(0, true);
    decade.apply("105");
    EXPECT_EQ(decade.setting(), "105");
    // The setting reports what was asked for, while the welded relay at A still carries the
    // current and the ohms stay those of A05.
    EXPECT_EQ(decade.box().conducting(0), 'A');
    EXPECT_NEAR(decade.true_ohms(), 10 * 100 + 5 * 1 + 3 * kContact + kWiring, 1e-9);
    decade.apply("A05");
    EXPECT_EQ(decade.box().switchings(0, 'A'), 1) << "the welded relay never opened, so never closed again";
}

} // namespace
