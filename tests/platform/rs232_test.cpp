// The serial port's own calls, on lines in memory: time-outs and the rates the kernel is given.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "platform/rs232/rs232.h"
#include "tests/support/memory_line.h"
#include "tests/support/trickle_line.h"

namespace {

using namespace std::chrono_literals;

// Exercises the serial calls on port 3 with lines held in memory, so no hardware is needed, and
// checks the choice of a standard rate. A time-out test attaches a line, sets the time in seconds,
// reads, and closes the port again for the next test. The rate test needs no port at all.
TEST(ReadUpToTheEnd, OneTimeOutCoversTheWholeRead) {
    rs232::attach_line(3, std::make_unique<test::TrickleLine>());
    ASSERT_EQ(rs232::SetComTime(3, 0.2), 0);
    char buf[100];
    auto start = std::chrono::steady_clock::now();
    int n = rs232::ComRdTerm(3, buf, 99, 0x03);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rs232::GetRs232Err(), rs232::kTimeout);
    // The lower bound shows that the full 0.2 s were waited; the upper one leaves room for a slow
    // machine.
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 600ms) << "not one time-out per byte";
    EXPECT_GE(n, 2);
    EXPECT_LE(n, 5);
    rs232::CloseCom(3);
}

TEST(ComTime, EndlessOrUndefinedTimeOutsAreRefused) {
    rs232::attach_line(3, std::make_unique<test::MemoryLine>());
    struct Case {
        double seconds;
        int expected;
    } cases[] = {{INFINITY, rs232::kBadArgument}, {NAN, rs232::kBadArgument},
                 {-1.0, rs232::kBadArgument},     {0.0, rs232::kOk},
                 {72000.0, rs232::kOk},           {1e300, rs232::kOk}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "seconds " << c.seconds);
        // The order of the cases matters: 1e300 comes last and is still in force for the read
        // after the loop.
        EXPECT_EQ(rs232::SetComTime(3, c.seconds), c.expected) << c.seconds;
    }
    // The longest time-out still gives a deadline the clock can hold.
    EXPECT_EQ(rs232::ComRdByte(3), rs232::kTimeout);
    rs232::CloseCom(3);
}

TEST(SerialRates, AnyRateRunsAtTheNearestStandardOne) {
    // Halfway goes to the lower rate: 7200 is 2400 away from both 4800 and 9600 and gives 4800,
    // while 7201 gives 9600.
    struct Case {
        long asked, used;
    } cases[] = {{1200, 1200}, {1500, 1200},  {1600, 1800},   {3000, 2400},  {7200, 4800},
                 {7201, 9600}, {14400, 9600}, {14401, 19200}, {19200, 19200}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.asked << " baud");
        EXPECT_EQ(rs232::nearest_standard_baud(c.asked), c.used) << c.asked;
    }
}

} // namespace
