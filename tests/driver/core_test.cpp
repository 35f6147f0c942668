// Driver core on the simulated bus: slots, status codes and the GPIB link.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "driver/kv.h"
#include "platform/gpib/gpib.h"
#include "tests/support/driver_state.h"
#include "tests/support/sim_bus.h"

namespace {

class DriverCore : public ::testing::Test {
  protected:
    void SetUp() override {
        gpib::reload_library();
        test::reset_driver_state();
        ASSERT_TRUE(sim.configure("5/6,7/4"));
        gpib::set_call_observer([this](std::string_view l) { calls.emplace_back(l); });
    }
    void TearDown() override { gpib::set_call_observer(nullptr); }

    std::vector<std::string> call_names() const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            out.push_back(c.substr(0, c.find('(')));
        return out;
    }

    test::SimBus sim;
    std::vector<std::string> calls;
};

TEST_F(DriverCore, InitRejectsAddressesOutsideTheBusAndStaysInGpibMode) {
    for (int address : {31, -1, 1000}) {
        serial_mode = 1;
        short id = 99;
        EXPECT_EQ(kv_init_gpib(address, &id), -1) << address;
        EXPECT_EQ(kv_err, -1);
        EXPECT_EQ(serial_mode, 0);
        EXPECT_EQ(id, 99);
    }
    EXPECT_TRUE(test::starting_with(sim.log(), "ibdev").empty());
    EXPECT_EQ(open_count, 0);
}

TEST_F(DriverCore, TenSlotsInOrderThenNoSlotLeft) {
    for (int address = 1; address <= 10; ++address) {
        short id = 0;
        ASSERT_EQ(kv_init_gpib(address, &id), 0);
        EXPECT_EQ(id, address);
        EXPECT_EQ(gpib_address[id], address);
        EXPECT_GT(dev_handle[id], 0);
    }
    short id = 0;
    EXPECT_EQ(kv_init_gpib(11, &id), KV_ERR_NO_SLOT);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(open_count, 10);
}

TEST_F(DriverCore, SameAddressTwiceSharesTheSlotAndCountsTwice) {
    short a = 0, b = 0;
    ASSERT_EQ(kv_init_gpib(5, &a), 0);
    ASSERT_EQ(kv_init_gpib(5, &b), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(open_count, 2);
    EXPECT_EQ(test::starting_with(sim.log(), "ibdev").size(), 1u);

    ASSERT_EQ(kv_close(a), 0);
    EXPECT_EQ(open_count, 1);
    EXPECT_EQ(dev_handle[a], 0);

    // The count is still above 0, so the next first open leaves the device manager alone.
    calls.clear();
    short c = 0;
    ASSERT_EQ(kv_init_gpib(7, &c), 0);
    auto names = call_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "CloseInstrDevs"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "OpenDev"), 1);
}

TEST_F(DriverCore, AddressZeroLeavesTheSlotFreeForTheNextAddress) {
    short id = 0;
    ASSERT_EQ(kv_init_gpib(0, &id), 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(gpib_address[1], 0);
    int handle = dev_handle[1];
    EXPECT_GT(handle, 0);

    sim.clear_log();
    short next = 0;
    ASSERT_EQ(kv_init_gpib(5, &next), 0);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(dev_handle[1], handle);
    auto log = sim.log();
    EXPECT_TRUE(test::starting_with(log, "ibdev").empty());
    ASSERT_EQ(test::starting_with(log, "ibpad").size(), 1u);
    EXPECT_NE(test::starting_with(log, "ibpad")[0].find(", 5)"), std::string::npos);
}

TEST_F(DriverCore, CloseRejectsIdsOutsideTheTableAndSlotsNotOpen) {
    struct Case {
        int id;
        int expected;
    } cases[] = {{0, -1}, {11, -1}, {-3, -1}, {3, KV_ERR_NOT_OPEN}};
    for (auto c : cases) {
        EXPECT_EQ(kv_close(c.id), c.expected) << c.id;
        EXPECT_EQ(kv_err, c.expected);
    }
    EXPECT_EQ(open_count, 0);
}

TEST_F(DriverCore, CloseInstrOfASlotWithoutDeviceGives221) {
    kv_err = 0;
    EXPECT_EQ(kv_close_instr_gpib(4), KV_ERR_CLOSE);
    EXPECT_EQ(open_count, 0);
}

TEST_F(DriverCore, LocalNeedsAnOpenSlotAndPutsTheDecadeToLocal) {
    EXPECT_EQ(kv_local_gpib(2), KV_ERR_NOT_OPEN);
    EXPECT_EQ(kv_local_gpib(0), -1);

    short id = 0;
    ASSERT_EQ(kv_init_gpib(5, &id), 0);
    ASSERT_EQ(kv_write_msg_gpib(id, "1\r\n", 3), 0);
    EXPECT_TRUE(sim.remote(5));
    EXPECT_EQ(kv_local_gpib(id), 0);
    EXPECT_FALSE(sim.remote(5));

    sim.fail_next("ibloc");
    EXPECT_EQ(kv_local_gpib(id), KV_ERR_LOCAL);
}

TEST_F(DriverCore, TimeoutPassesTheStoredDescriptorWithoutAnOpenTest) {
    // Never opened: descriptor 0 goes to the bus call, which fails; no 232.
    EXPECT_EQ(kv_timout_gpib(3, 11), KV_ERR_LOCAL);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().rfind("ibtmo(0)", 0), 0u) << calls.back();

    short id = 0;
    ASSERT_EQ(kv_init_gpib(5, &id), 0);
    EXPECT_EQ(kv_timout_gpib(id, 11), 0);
    EXPECT_EQ(test::starting_with(sim.log(), "ibtmo").size(), 1u);
    EXPECT_EQ(kv_timout_gpib(id, 18), KV_ERR_LOCAL); // no such time-out code
    EXPECT_EQ(kv_timout_gpib(11, 11), -1);
}

TEST_F(DriverCore, RangeTests) {
    struct Case {
        double value;
        int expected;
    } cases[] = {{0.0, 0}, {-0.0, 0}, {5.0, 0}, {-0.001, -1}, {5.0001, -1}, {NAN, -1}, {INFINITY, -1}};
    for (auto c : cases) {
        kv_err = 0;
        EXPECT_EQ(kv_invalid_real_range(c.value, 0.0, 5.0, -3), c.expected) << c.value;
        EXPECT_EQ(kv_err, c.expected ? -3 : 0);
    }
    kv_err = 0;
    EXPECT_EQ(kv_invalid_integer_range(4, 1, 4, -2), 0);
    EXPECT_EQ(kv_invalid_integer_range(5, 1, 4, -2), -1);
    EXPECT_EQ(kv_err, -2);
}

TEST_F(DriverCore, SetupArraysMarksSerialSlotsFreeOnlyOnce) {
    kv_setup_arrays();
    for (int s = 1; s <= KV_SERIAL_SLOTS; ++s) {
        EXPECT_EQ(group_addr[s], -1);
        EXPECT_EQ(unit_addr[s], -1);
        EXPECT_EQ(com_port[s], 0);
    }
    group_addr[2] = 3;
    unit_addr[2] = 4;
    com_port[2] = 1;
    kv_setup_arrays();
    EXPECT_EQ(group_addr[2], 3);
    EXPECT_EQ(unit_addr[2], 4);
    EXPECT_EQ(com_port[2], 1);
}

TEST_F(DriverCore, FailedOpenDevLeavesTheSlotFreeAndIsTriedAgain) {
    sim.fail_next("ibdev");
    short id = 0;
    EXPECT_EQ(kv_init_gpib(5, &id), KV_ERR_NO_SLOT);
    EXPECT_EQ(gpib_address[1], 0);
    EXPECT_LE(dev_handle[1], 0);
    EXPECT_EQ(open_count, 0);
    EXPECT_EQ(kv_init_gpib(5, &id), 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(test::starting_with(sim.log(), "ibdev").size(), 2u);
}

TEST_F(DriverCore, FailedIbpadKeepsTheDeviceButNotTheAddress) {
    sim.fail_next("ibpad");
    short id = 0;
    EXPECT_EQ(kv_init_gpib(5, &id), KV_ERR_ADDRESS);
    EXPECT_GT(dev_handle[1], 0);
    EXPECT_EQ(gpib_address[1], 0);
    EXPECT_EQ(open_count, 0);
    // The device left behind is reused: no second OpenDev.
    EXPECT_EQ(kv_init_gpib(5, &id), 0);
    EXPECT_EQ(test::starting_with(sim.log(), "ibdev").size(), 1u);
}

TEST_F(DriverCore, FailedIbeosKeepsTheSlotTakenButHandsOutNoId) {
    sim.fail_next("ibeos");
    short id = 42;
    EXPECT_EQ(kv_init_gpib(5, &id), KV_ERR_VERIFY);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(gpib_address[1], 5);
    EXPECT_GT(dev_handle[1], 0);
    EXPECT_EQ(open_count, 1);
    EXPECT_EQ(kv_init_gpib(5, &id), 0);
    EXPECT_EQ(id, 1);
}

TEST_F(DriverCore, OpenAndCloseMakeTheBusCallsInOrder) {
    short id = 0;
    ASSERT_EQ(kv_init_gpib(5, &id), 0);
    EXPECT_EQ(call_names(),
              (std::vector<std::string>{"CloseInstrDevs", "OpenDev", "ibpad", "ibeos", "ibconfig"}));
    auto log = sim.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].rfind("ibdev(0, 0, 0, 13, 1, 0x0)", 0), 0u) << log[0];
    EXPECT_NE(log[1].find("ibpad(0, 5)"), std::string::npos) << log[1];
    EXPECT_NE(log[2].find("ibeos(0, 0x40A)"), std::string::npos) << log[2];
    EXPECT_NE(log[3].find("ibconfig(0, 6, 1)"), std::string::npos) << log[3];

    calls.clear();
    sim.clear_log();
    ASSERT_EQ(kv_close(id), 0);
    EXPECT_EQ(call_names(), (std::vector<std::string>{"CloseDev"}));
    log = sim.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("ibloc(0)", 0), 0u);
    EXPECT_EQ(log[1].rfind("ibonl(0, 0)", 0), 0u);
    EXPECT_EQ(kv_close(id), KV_ERR_NOT_OPEN);
}

TEST_F(DriverCore, WriteAndReadMoveTheBytesAsGiven) {
    short id = 0;
    ASSERT_EQ(kv_init_gpib(5, &id), 0);
    ASSERT_EQ(kv_write_msg_gpib(id, "12A456\r\n", 8), 0);
    EXPECT_EQ(sim.setting(5), "12A456");

    char buf[KV_READ_SIZE + 4];
    std::memset(buf, '#', sizeof buf);
    ASSERT_EQ(kv_read_msg_gpib(id, buf, KV_READ_SIZE), 0);
    EXPECT_EQ(gpib::ibcnt, 8);
    EXPECT_EQ(std::string(buf, 10), std::string("12A456\r\n##")); // no terminator added
    EXPECT_TRUE(gpib::ibsta & gpib::END);
}

TEST_F(DriverCore, TransfersWithNobodyListeningFail) {
    short id = 0;
    ASSERT_EQ(kv_init_gpib(9, &id), 0); // nothing stands at 9
    EXPECT_EQ(kv_write_msg_gpib(id, "1\r\n", 3), KV_ERR_WRITE);
    EXPECT_TRUE(gpib::ibsta & gpib::ERR);
    char buf[KV_READ_SIZE];
    EXPECT_EQ(kv_read_msg_gpib(id, buf, KV_READ_SIZE), KV_ERR_READ);
    EXPECT_EQ(gpib::ibsta & (gpib::ERR | gpib::TIMO), gpib::ERR | gpib::TIMO);
    char sb = 0;
    EXPECT_EQ(kv_poll_gpib(id, &sb), KV_ERR_POLL);
}

TEST_F(DriverCore, SerialPollGivesTheStatusByte) {
    short id = 0;
    ASSERT_EQ(kv_init_gpib(5, &id), 0);
    ASSERT_EQ(kv_write_msg_gpib(id, "S\r\n", 3), 0);
    char sb = 0;
    EXPECT_EQ(kv_poll_gpib(id, &sb), 0);
    EXPECT_EQ(sb, 0x01);
    EXPECT_EQ(kv_poll_gpib(0, &sb), -1);
}

} // namespace
