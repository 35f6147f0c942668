// The simulated bus behaves as a bus would, seen through the GPIB platform's calls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/gpib/gpib.h"
#include "sim/decade_model.h"
#include "tests/support/sim_bus.h"

namespace {

using gpib::Addr4882_t;

class SimulatedBus : public ::testing::Test {
  protected:
    void SetUp() override {
        gpib::reload_library();
        ASSERT_TRUE(sim.configure("5/6,7/4,30/1"));
    }
    int open(int pad) {
        int dev = gpib::OpenDev("", "kv");
        gpib::ibpad(dev, pad);
        gpib::ibeos(dev, 0x040A);
        return dev;
    }
    std::string read(int dev, long count = 100) {
        char buf[128] = {};
        gpib::ibrd(dev, buf, count);
        return std::string(buf, static_cast<std::size_t>(gpib::ibcnt));
    }
    void write(int dev, const std::string& s) { gpib::ibwrt(dev, s.data(), static_cast<long>(s.size())); }
    test::SimBus sim;
};

TEST_F(SimulatedBus, FindLstnFindsExactlyTheListeners) {
    Addr4882_t pads[31], results[31];
    for (int i = 0; i < 30; ++i)
        pads[i] = static_cast<Addr4882_t>(i + 1);
    pads[30] = gpib::NOADDR;
    std::fill(std::begin(results), std::end(results), gpib::NOADDR);
    gpib::FindLstn(0, pads, results, 30);
    EXPECT_EQ(gpib::ibcnt, 3);
    EXPECT_FALSE(gpib::ibsta & gpib::ERR);
    EXPECT_EQ(results[0], 5);
    EXPECT_EQ(results[1], 7);
    EXPECT_EQ(results[2], 30);
    EXPECT_EQ(results[3], gpib::NOADDR);

    gpib::FindLstn(0, pads, results, 2); // more listeners than room
    EXPECT_TRUE(gpib::ibsta & gpib::ERR);
    EXPECT_EQ(gpib::ibcnt, 2);
}

TEST_F(SimulatedBus, ReadsEndAtLineFeedWithEnd) {
    int dev = open(5);
    write(dev, "123456\r\n");
    EXPECT_EQ(read(dev), "123456\r\n");
    EXPECT_TRUE(gpib::ibsta & gpib::END);

    EXPECT_EQ(read(dev, 3), "123");
    EXPECT_FALSE(gpib::ibsta & gpib::END);
    EXPECT_EQ(read(dev, 100), "456\r\n") << "a short read leaves the rest for the next";
    EXPECT_TRUE(gpib::ibsta & gpib::END);
}

TEST_F(SimulatedBus, NobodyAnsweringTimesOutAndNobodyListeningFailsTheWrite) {
    int dev = open(9);
    EXPECT_EQ(read(dev), "");
    EXPECT_EQ(gpib::ibsta & (gpib::ERR | gpib::TIMO), gpib::ERR | gpib::TIMO);
    write(dev, "1\r\n");
    EXPECT_TRUE(gpib::ibsta & gpib::ERR);

    int good = open(5);
    sim.read_timeouts(5, 1);
    EXPECT_EQ(read(good), "");
    EXPECT_TRUE(gpib::ibsta & gpib::TIMO);
    EXPECT_EQ(read(good), "000000\r\n") << "only the next read timed out";
}

TEST_F(SimulatedBus, AShortWriteSaysSoOnlyInItsCountAndChangesNothing) {
    int dev = open(5);
    sim.short_writes(5, 1);
    write(dev, "123456\r\n");
    EXPECT_FALSE(gpib::ibsta & gpib::ERR);
    EXPECT_EQ(gpib::ibcnt, 7) << "the LF, and END with it, stayed behind";
    EXPECT_EQ(sim.setting(5), "000000") << "a message without its end is no setting";
    write(dev, "123456\r\n");
    EXPECT_EQ(gpib::ibcnt, 8) << "only the next write was short";
    EXPECT_EQ(sim.setting(5), "123456");
}

TEST_F(SimulatedBus, WriteMakesRemoteAndLocalUndoesIt) {
    int dev = open(7);
    EXPECT_FALSE(sim.remote(7));
    write(dev, "1234\r\n");
    EXPECT_TRUE(sim.remote(7));
    gpib::ibloc(dev);
    EXPECT_FALSE(sim.remote(7));
}

TEST_F(SimulatedBus, SerialPollAndInterfaceClear) {
    int dev = open(5);
    char sb = 0x55;
    write(dev, "S\r\n");
    gpib::ibrsp(dev, &sb);
    EXPECT_EQ(sb, 0x01);
    EXPECT_TRUE(sim.output(5));
    write(dev, "R\r\n");
    gpib::ibrsp(dev, &sb);
    EXPECT_EQ(sb, 0x00);

    gpib::SendIFC(0);
    EXPECT_FALSE(gpib::ibsta & (gpib::ERR | gpib::TIMO));
    sim.board_missing(true);
    gpib::SendIFC(0);
    EXPECT_TRUE(gpib::ibsta & gpib::ERR);
    EXPECT_EQ(gpib::OpenDev("", "kv"), -1);
}

TEST_F(SimulatedBus, ResetSysPutsTheListedDecadesToRemote) {
    Addr4882_t found[] = {5, 30, gpib::NOADDR};
    gpib::ResetSys(0, found);
    EXPECT_FALSE(gpib::ibsta & gpib::ERR);
    EXPECT_TRUE(sim.remote(5));
    EXPECT_TRUE(sim.remote(30));
    EXPECT_FALSE(sim.remote(7)) << "not in the list";
    EXPECT_EQ(test::starting_with(sim.log(), "ResetSys").back().rfind("ResetSys(0, [5, 30])", 0), 0u);

    sim.board_missing(true);
    gpib::ResetSys(0, found);
    EXPECT_TRUE(gpib::ibsta & gpib::ERR);
}

TEST_F(SimulatedBus, ChosenCallsFailOnRequest) {
    int dev = open(5);
    sim.fail_next("ibwrt", 2);
    write(dev, "1\r\n");
    EXPECT_TRUE(gpib::ibsta & gpib::ERR);
    write(dev, "1\r\n");
    EXPECT_TRUE(gpib::ibsta & gpib::ERR);
    write(dev, "1\r\n");
    EXPECT_FALSE(gpib::ibsta & gpib::ERR);
    EXPECT_EQ(sim.setting(5), "100000");
}

TEST_F(SimulatedBus, RelaysSettleAndStuckPositionsStay) {
    int dev = open(5);
    sim.settle_time(5, 0.2);
    write(dev, "111111\r\n");
    EXPECT_EQ(read(dev), "000000\r\n") << "still settling";
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(read(dev), "111111\r\n");

    sim.settle_time(5, 0);
    sim.stick(5, 2);
    write(dev, "999999\r\n");
    EXPECT_EQ(read(dev), "991999\r\n");
}

TEST_F(SimulatedBus, LogsEveryCallWithItsArguments) {
    sim.clear_log();
    int dev = open(5);
    write(dev, "12\r\n");
    auto log = sim.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3].rfind("ibwrt(0, \"12\\r\\n\", 4)", 0), 0u) << log[3];
}

TEST_F(SimulatedBus, MalformedSettingIsReportedAndTheBoardIsMissing) {
    setenv("KV_SIM_DECADES", "5/7", 1);
    ::testing::internal::CaptureStderr();
    bool ok = sim.configure_from_setting();
    std::string err = ::testing::internal::GetCapturedStderr();
    unsetenv("KV_SIM_DECADES");
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find("KV_SIM_DECADES=\"5/7\" is malformed: 7 decades at address 5 is outside 1 to 6"),
              std::string::npos)
        << err;
    gpib::SendIFC(0);
    EXPECT_TRUE(gpib::ibsta & gpib::ERR);
}

TEST(DecadeModel, MessagesSetDecadePositionByPosition) {
    struct Case {
        int decades;
        const char* message;
        const char* expected;
    } cases[] = {
        {6, "123456", "123456"}, {6, "12A4", "12A400"}, {4, "123456", "1234"}, {6, "1x3?5a", "103050"},
        {6, "", "000000"},       {6, "S", "000000"},    {1, "A", "A"},         {6, "*RST", "000000"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.decades << " decades, message \"" << c.message << "\"");
        sim::Decade d(c.decades);
        d.apply(c.message);
        EXPECT_EQ(d.setting(), c.expected) << c.message;
        EXPECT_EQ(d.reply(), std::string(c.expected) + "\r\n");
    }
}

TEST(DecadeModel, BusSettingIsParsedOrRefusedWithAReason) {
    struct Case {
        const char* text;
        bool ok;
        const char* why;
    } cases[] = {
        {"5/6", true, ""},
        {"5/6,7/4", true, ""},
        {"", true, ""},
        {"5", false, "\"5\" is not address/decades"},
        {"5/6,", false, "\"\" is not address/decades"},
        {"0/6", false, "address 0 is outside 1 to 30"},
        {"31/1", false, "address 31 is outside 1 to 30"},
        {"5/0", false, "0 decades at address 5 is outside 1 to 6"},
        {"5/6,5/4", false, "address 5 is given twice"},
        {"5/6x", false, "\"5/6x\" is not address/decades"},
        {" 5/6", false, "\" 5/6\" is not address/decades"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "bus \"" << c.text << "\"");
        std::vector<sim::BusEntry> out;
        std::string why;
        EXPECT_EQ(sim::parse_bus(c.text, out, why), c.ok) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
}

// A bus set to take its time per transfer takes it for every write and read that reaches a decade.
TEST_F(SimulatedBus, TransfersTakeTheTimeTheBusIsSetTo) {
    int dev = open(5);
    auto pair_takes = [&] {
        auto t = std::chrono::steady_clock::now();
        write(dev, "123456\r\n");
        EXPECT_EQ(read(dev), "123456\r\n");
        return std::chrono::steady_clock::now() - t;
    };
    sim.transfer_time(0.03);
    EXPECT_GE(pair_takes(), std::chrono::milliseconds(60)) << "a write and a read";
    sim.transfer_time(0);
    EXPECT_LT(pair_takes(), std::chrono::milliseconds(60)) << "back to at once";
}

} // namespace

// Hours of continuous reading: the call log, the transfers and a decade's history keep the latest
// 20,000 entries, oldest first, and the counts of what the decade received go on.
TEST_F(SimulatedBus, RecordsKeepTheLatestEntriesInOrder) {
    int dev = open(5);
    sim.clear_log();
    const int writes = 25003;
    for (int i = 0; i < writes; ++i)
        write(dev, std::to_string(100000 + i) + "\r\n");
    auto log = sim.log();
    auto transfers = sim.transfers();
    auto history = sim.history(5);
    ASSERT_EQ(log.size(), 20000u);
    ASSERT_EQ(transfers.size(), 20000u);
    ASSERT_EQ(history.size(), 20000u);
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{12345}, std::size_t{19999}}) {
        SCOPED_TRACE(testing::Message() << "entry " << i);
        std::string sent = std::to_string(100000 + writes - 20000 + static_cast<int>(i));
        EXPECT_EQ(history[i], sent) << i;
        EXPECT_EQ(transfers[i].bytes, sent + "\r\n") << i;
        EXPECT_NE(log[i].find("\"" + sent + "\\r\\n\""), std::string::npos) << i << ": " << log[i];
    }
    EXPECT_EQ(sim.received_total(5), writes + 0LL);
}
