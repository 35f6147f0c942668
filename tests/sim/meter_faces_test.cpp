// The simulated meter behind decade-sim's other faces: the "++" adapter and the VXI-11 gateway, fed
// as their servers feed them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sim/adapter_face.h"
#include "sim/vxi11_gateway.h"

namespace {

// A malformed text is recorded as a failure with its reason, but the test goes on with whatever
// entries the parser left.
std::vector<sim::BusEntry> bus_of(const char* text) {
    std::vector<sim::BusEntry> bus;
    std::string why;
    EXPECT_TRUE(sim::parse_bus(text, bus, why)) << why;
    return bus;
}

TEST(MeterOnAdapter, AnswersAtItsAddressAndMeasuresTheFirstDecade) {
    sim::AdapterFace face(sim::AdapterFamily::kClassic, bus_of("5/6,7/4"));
    std::string why;
    EXPECT_FALSE(face.add_meter(7, why));
    EXPECT_EQ(why, "address 7 is taken by a decade");
    ASSERT_TRUE(face.add_meter(22, why));
    // The adapter takes one byte at a time and may answer on any of them, so the replies are
    // strung together. The cast keeps bytes above 0x7F from turning negative.
    auto feed = [&face](const std::string& bytes) {
        std::string out;
        for (char b : bytes)
            out += face.feed(static_cast<unsigned char>(b));
        return out;
    };
    // With auto off, a reply comes only on "++read eoi". The decade is set while 5 is the current
    // address; 22 then stays current for the rest of the test.
    feed("++auto 0\n++addr 5\n001000\n++addr 22\n");
    EXPECT_EQ(feed("*IDN?\n++read eoi\n"), "OHMSTAFFEL,SIMULATED DMM,0,1.0\n");
    feed("CONF:FRES 1000;FRES:NPLC 1;FRES:OCOM ON\n");
    double truth = face.decade(5)->true_ohms();
    EXPECT_NEAR(std::strtod(feed("READ?\n++read eoi\n").c_str(), nullptr), truth, 0.01);
    EXPECT_EQ(feed("++spoll\n"), "0\r\n");
    feed("BOGUS\n");
    EXPECT_EQ(feed("++spoll\n"), "4\r\n") << "an error is queued";
    EXPECT_EQ(feed("SYST:ERR?\n++read eoi\n"), "-113,\"Undefined header\"\n");
    // This read finds no reply and itself queues an error, which is why the next SYST:ERR? answers
    // -420 and not "No error".
    EXPECT_EQ(feed("++read eoi\n"), "") << "nothing to say";
    EXPECT_EQ(feed("SYST:ERR?\n++read eoi\n"), "-420,\"Query UNTERMINATED\"\n");
}

TEST(MeterOnAdapter, TheOpenFirmwareListsItAmongTheListeners) {
    sim::AdapterFace face(sim::AdapterFamily::kOpen, bus_of("5/6,7/4"));
    std::string why;
    ASSERT_TRUE(face.add_meter(22, why));
    std::string out;
    for (char b : std::string("++fndl\n"))
        out += face.feed(static_cast<unsigned char>(b));
    EXPECT_EQ(out, "5,7,22\r\n");
}

TEST(MeterOnVxi11, AnswersOverALinkAndTheReadWaitsForTheReading) {
    sim::Vxi11Gateway gateway(bus_of("5/6"));
    std::string why;
    EXPECT_FALSE(gateway.add_meter(5, why));
    EXPECT_FALSE(gateway.add_meter(0, why));
    ASSERT_TRUE(gateway.add_meter(22, why));
    gateway.decade(5)->apply("000100");
    sim::Vxi11Action act;
    auto link = gateway.open_link("gpib0,22", 1, act);
    ASSERT_EQ(link.error, 0);
    unsigned long size = 0;
    long reason = 0;
    std::string out;
    // 0x08 is the END flag of VXI-11: the message is complete with this write.
    ASSERT_EQ(gateway.write(link.lid, 0x08, "CONF:FRES 1000;FRES:NPLC 10;READ?\n", 1000, size, act), 0);
    // Cleared so that the delay seen below comes from the read alone.
    act = {};
    ASSERT_EQ(gateway.read(link.lid, 100, 0, '\n', 1000, out, reason, act), 0);
    EXPECT_NEAR(std::strtod(out.c_str(), nullptr), gateway.decade(5)->true_ohms(), 0.01);
    // The gateway hands the wait back as a number. 10 cycles of 20 ms and 5 ms more make 205 ms;
    // the bound leaves 55 ms of slack.
    EXPECT_GE(act.delay_ms, 150) << "the answer waits for the reading (NPLC 10: 205 ms)";
    EXPECT_TRUE(reason & 0x04) << "END";

    ASSERT_EQ(gateway.write(link.lid, 0x08, "READ?\n", 1000, size, act), 0);
    act = {};
    // NPLC 10 still holds, so the reading needs longer than the 50 ms allowed. 15 is the I/O
    // time-out error of VXI-11, and the delay is cut to the time-out.
    EXPECT_EQ(gateway.read(link.lid, 100, 0, '\n', 50, out, reason, act), 15) << "a time-out of 50 ms";
    EXPECT_EQ(act.delay_ms, 50);
    act = {};
    unsigned char stb = 0;
    ASSERT_EQ(gateway.readstb(link.lid, 1000, stb, act), 0);
    EXPECT_EQ(stb & 0x10, 0x10) << "the reply is still there";
    // This write discards the waiting reading, so the error it asks for is the one it has just
    // caused.
    ASSERT_EQ(gateway.write(link.lid, 0x08, "SYST:ERR?\n", 1000, size, act), 0);
    ASSERT_EQ(gateway.read(link.lid, 100, 0, '\n', 1000, out, reason, act), 0);
    EXPECT_EQ(out, "-410,\"Query INTERRUPTED\"\n") << "the reading was never read";
}

} // namespace
