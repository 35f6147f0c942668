// Driver core on the simulated bus: slots, status codes and the GPIB link.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "driver/kv.h"
#include "platform/gpib/gpib.h"
#include "tests/support/driver_state.h"
#include "tests/support/sim_bus.h"

namespace {

// Checks how the driver opens, shares and closes its slots, turns bus results into status codes,
// and moves messages. The first tests run on the simulator; a derived fixture looks at slots after
// failed opens, and another replaces the library with a fake whose answers the test sets. The
// state under test is global: the handle and address of each slot, the count of opens and the last
// error, all reset before each test. Two records are kept: the observer sees the calls the driver
// makes, such as OpenDev, and the simulator's log sees the library calls that result, such as
// ibdev.
class DriverCore : public ::testing::Test {
  protected:
    void SetUp() override {
        gpib::reload_library();
        test::reset_driver_state();
        ASSERT_TRUE(sim.configure("5/6,7/4"));
        // Set after the reload and the reset, so the record begins with the calls of the test
        // itself.
        gpib::set_call_observer([this](std::string_view l) { calls.emplace_back(l); });
    }
    // The observer captures this fixture and must not outlive it.
    void TearDown() override { gpib::set_call_observer(nullptr); }

    // Cuts each recorded call at its opening bracket, so "ibtmo(0)..." becomes "ibtmo" and a test
    // can compare the order without the arguments.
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
        SCOPED_TRACE(testing::Message() << "address " << address);
        // Set to serial beforehand to show that even a refused GPIB open switches the driver to
        // GPIB mode. The 99 in id shows that a refused open does not write the caller's id.
        serial_mode = 1;
        short id = 99;
        EXPECT_EQ(kv_init_gpib(address, &id), -1) << address;
        EXPECT_EQ(kv_err, -1);
        EXPECT_EQ(serial_mode, 0);
        EXPECT_EQ(id, 99);
    }
    // The range is tested before a device is asked for, so a bad address uses up neither a
    // descriptor nor a count.
    EXPECT_TRUE(test::starting_with(sim.log(), "ibdev").empty());
    EXPECT_EQ(open_count, 0);
}

// Slots are numbered from 1 and handed out lowest first. Most of these addresses have no decade
// behind them: an open does not talk to the instrument, so a missing one shows only at the first
// transfer.
TEST_F(DriverCore, TenSlotsInOrderThenNoSlotLeft) {
    for (int address = 1; address <= 10; ++address) {
        short id = 0;
        ASSERT_EQ(kv_init_gpib(address, &id), 0);
        EXPECT_EQ(id, address);
        EXPECT_EQ(gpib_address[id], address);
        EXPECT_GT(dev_handle[id], 0);
    }
    short id = 0;
    // With the table full the id is left at 0 and the count stays at 10.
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
    // The second open finds the address in the table and asks the library for no new device.
    EXPECT_EQ(test::starting_with(sim.log(), "ibdev").size(), 1u);

    ASSERT_EQ(kv_close(a), 0);
    EXPECT_EQ(open_count, 1);
    // Both ids name one slot, so a single close gives up the device for both, while the count
    // falls only from 2 to 1.
    EXPECT_EQ(dev_handle[a], 0);

    // The count is still above 0, so the next first open leaves the device manager alone.
    calls.clear();
    short c = 0;
    ASSERT_EQ(kv_init_gpib(7, &c), 0);
    auto names = call_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "CloseInstrDevs"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "OpenDev"), 1);
}

// A stored address of 0 also marks a slot as free. A slot opened for address 0 therefore looks
// free although it holds a device, and the next open takes it over.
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
    // The device is kept and given the new address by ibpad; no second ibdev is made.
    EXPECT_EQ(dev_handle[1], handle);
    auto log = sim.log();
    EXPECT_TRUE(test::starting_with(log, "ibdev").empty());
    ASSERT_EQ(test::starting_with(log, "ibpad").size(), 1u);
    EXPECT_NE(test::starting_with(log, "ibpad")[0].find(", 5)"), std::string::npos);
}

// An id outside 1 to 10 gives -1, one inside without a device gives KV_ERR_NOT_OPEN. Neither
// lowers the count, which stays at 0.
TEST_F(DriverCore, CloseRejectsIdsOutsideTheTableAndSlotsNotOpen) {
    struct Case {
        int id;
        int expected;
    } cases[] = {{0, -1}, {11, -1}, {-3, -1}, {3, KV_ERR_NOT_OPEN}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id);
        EXPECT_EQ(kv_close(c.id), c.expected) << c.id;
        EXPECT_EQ(kv_err, c.expected);
    }
    EXPECT_EQ(open_count, 0);
}

TEST_F(DriverCore, CloseInstrOfASlotWithoutDeviceGives221) {
    kv_err = 0;
    // The lower-level close has its own code for a slot without a device, where kv_close would
    // answer KV_ERR_NOT_OPEN.
    EXPECT_EQ(kv_close_instr_gpib(4), KV_ERR_CLOSE);
    EXPECT_EQ(open_count, 0);
}

TEST_F(DriverCore, LocalNeedsAnOpenSlotAndPutsTheDecadeToLocal) {
    EXPECT_EQ(kv_local_gpib(2), KV_ERR_NOT_OPEN);
    EXPECT_EQ(kv_local_gpib(0), -1);

    short id = 0;
    ASSERT_EQ(kv_init_gpib(5, &id), 0);
    // A decade goes to remote when it is addressed to listen, so a write has to come first;
    // otherwise the change back to local could not be seen.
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
    // The observer shows the driver's handle, where 0 means no device. The simulator's own
    // descriptors do start at 0, so a 0 in its log is a real device.
    EXPECT_EQ(calls.back().rfind("ibtmo(0)", 0), 0u) << calls.back();

    short id = 0;
    ASSERT_EQ(kv_init_gpib(5, &id), 0);
    EXPECT_EQ(kv_timout_gpib(id, 11), 0);
    // Only the call on the open slot reached the library; the one with handle 0 failed before it.
    EXPECT_EQ(test::starting_with(sim.log(), "ibtmo").size(), 1u);
    EXPECT_EQ(kv_timout_gpib(id, 18), KV_ERR_LOCAL); // no such time-out code
    EXPECT_EQ(kv_timout_gpib(11, 11), -1);
}

// Both ends belong to the range. The functions return -1 when the value is outside and put the
// caller's code in kv_err, so the two numbers differ: 5.0001 returns -1 and leaves -3.
TEST_F(DriverCore, RangeTests) {
    struct Case {
        double value;
        int expected;
    } cases[] = {{0.0, 0}, {-0.0, 0}, {5.0, 0}, {-0.001, -1}, {5.0001, -1}, {NAN, -1}, {INFINITY, -1}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value);
        kv_err = 0;
        // NAN has to count as outside. It fails every comparison, so a test written as "below the
        // minimum or above the maximum" would let it through.
        EXPECT_EQ(kv_invalid_real_range(c.value, 0.0, 5.0, -3), c.expected) << c.value;
        EXPECT_EQ(kv_err, c.expected ? -3 : 0);
    }
    kv_err = 0;
    EXPECT_EQ(kv_invalid_integer_range(4, 1, 4, -2), 0);
    EXPECT_EQ(kv_invalid_integer_range(5, 1, 4, -2), -1);
    EXPECT_EQ(kv_err, -2);
}

// The setup does its work once and then leaves the arrays alone. A GPIB open runs it too, so a
// repeat that cleared them would free serial slots in use.
TEST_F(DriverCore, SetupArraysMarksSerialSlotsFreeOnlyOnce) {
    kv_setup_arrays();
    for (int s = 1; s <= KV_SERIAL_SLOTS; ++s) {
        EXPECT_EQ(group_addr[s], -1);
        EXPECT_EQ(unit_addr[s], -1);
        EXPECT_EQ(com_port[s], 0);
    }
    // Stands for a serial slot in use; the second setup must keep these values.
    group_addr[2] = 3;
    unit_addr[2] = 4;
    com_port[2] = 1;
    kv_setup_arrays();
    EXPECT_EQ(group_addr[2], 3);
    EXPECT_EQ(unit_addr[2], 4);
    EXPECT_EQ(com_port[2], 1);
}

// A failed device open gives the same code as a full table. Nothing is kept in the slot, so the
// retry asks the library again, which makes two ibdev calls in the log.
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

// The device is opened first and addressed afterwards. When the addressing fails, the slot holds a
// handle but address 0, which makes it free again for the next open.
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

// The address and the count are recorded after ibpad and before ibeos, so a failure here leaves
// the slot taken while the caller's id keeps its 42. A second open of the same address finds that
// slot and returns it.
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
    // CloseInstrDevs comes first because the count was 0; an open with the count above 0 leaves it
    // out.
    EXPECT_EQ(call_names(),
              (std::vector<std::string>{"CloseInstrDevs", "OpenDev", "ibpad", "ibeos", "ibconfig"}));
    auto log = sim.log();
    ASSERT_EQ(log.size(), 4u);
    // The device is opened with address 0 and gets its real one from the ibpad that follows, which
    // is why a free slot's device can be reused for another address.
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
    // The decade is put to local while its descriptor is still online; after ibonl the descriptor
    // could no longer reach it.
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
    // Eight bytes arrive, the zero goes to index 8 and the # at index 9 is untouched: the buffer
    // is ended but not cleared behind the reply.
    EXPECT_EQ(std::string(buf, 10), std::string("12A456\r\n\0#", 10)); // ended at the count
    EXPECT_EQ(rsp_count, 8);
    EXPECT_TRUE(gpib::ibsta & gpib::END);
}

// The open succeeds because it sends nothing to the instrument. Each kind of transfer then reports
// its own code, and a read shows the time-out bit beside the error bit.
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
    // The S message turns the output on, which the simulated decade reports as 0x01 in its status
    // byte.
    ASSERT_EQ(kv_write_msg_gpib(id, "S\r\n", 3), 0);
    char sb = 0;
    EXPECT_EQ(kv_poll_gpib(id, &sb), 0);
    EXPECT_EQ(sb, 0x01);
    EXPECT_EQ(kv_poll_gpib(0, &sb), -1);
}

} // namespace

namespace {

// Slots and the descriptors behind them after an open whose address setting failed: no slot may
// ever hold a descriptor that was closed or that another slot holds.
class SlotDescriptors : public DriverCore {
  protected:
    // The base fixture goes first because it reloads the library and resets the driver; the bus is
    // then set up again with the four boxes these tests need.
    void SetUp() override {
        DriverCore::SetUp();
        ASSERT_TRUE(sim.configure("5/6,7/6,9/6,11/6"));
    }
    // Leaves a free slot that still holds a device. The ASSERT ends only this helper, so the
    // calling test goes on after a failure here.
    void open_with_failing_ibpad(int address) {
        sim.fail_next("ibpad");
        short id = 0;
        ASSERT_EQ(kv_init_gpib(address, &id), KV_ERR_ADDRESS);
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed open
    // returns id 0.
    short open(int address) {
        short id = 0;
        EXPECT_EQ(kv_init_gpib(address, &id), 0) << address;
        return id;
    }
    void expect_distinct_descriptors() {
        for (int i = 1; i <= KV_GPIB_SLOTS; ++i) {
            for (int j = i + 1; j <= KV_GPIB_SLOTS; ++j) {
                // Testing one side is enough: empty slots may share the value 0, and a handle
                // above 0 can match only another one in use.
                if (dev_handle[i] > 0) {
                    EXPECT_NE(dev_handle[i], dev_handle[j]) << "slots " << i << " and " << j;
                }
            }
        }
    }
};

TEST_F(SlotDescriptors, AFailedOpenThenACloseNeverLetsTwoSlotsShareADescriptor) {
    short first = open(5);
    ASSERT_EQ(first, 1);
    open_with_failing_ibpad(7); // slot 2 keeps its device, open_count stays 1
    ASSERT_EQ(kv_close(2), 0);  // open_count falls to 0 while slot 1 is open
    // With the count at 0 this open is treated as the first one although slot 1 is in use. It must
    // neither hand slot 1's descriptor to address 9 nor close the device under slot 1.
    short third = open(9);
    expect_distinct_descriptors();

    sim.clear_log();
    char setting[8] = "777777";
    ASSERT_EQ(kv_set_value(first, setting, 6), 0);
    char other[8] = "999999";
    ASSERT_EQ(kv_set_value(third, other, 6), 0);
    // Distinct numbers alone do not prove that slot 1 still works, so each slot writes its own
    // text: one through a mixed-up descriptor would arrive at the wrong address.
    EXPECT_EQ(sim.writes(), (std::vector<test::Transfer>{{5, 'w', "777777\r\n"}, {9, 'w', "999999\r\n"}}));
    EXPECT_EQ(sim.setting(5), "777777");
    EXPECT_EQ(sim.setting(9), "999999");
}

TEST_F(SlotDescriptors, AFailedOpenThenACloseNeverJamsTheTable) {
    open(5);
    open_with_failing_ibpad(7);
    // Slot 1 was the only counted open, so the count is 0 while slot 2 still holds the device of
    // the failed open.
    ASSERT_EQ(kv_close(1), 0);
    short seven = open(7);
    expect_distinct_descriptors();
    // Every further address gets a slot of its own, up to the tenth.
    std::vector<short> ids{seven};
    for (int address : {9, 11, 12, 13, 14, 15, 16, 17, 18})
        ids.push_back(open(address));
    // Sorted because only the set matters: ten opens must use ten different slots, in whatever
    // order they were taken.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<short>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    expect_distinct_descriptors();

    sim.clear_log();
    for (int address : {7, 9, 11}) {
        int slot = 0;
        // Finds the slot through the address table, so the write also proves that the table and
        // the descriptors agree.
        for (int i = 1; i <= KV_GPIB_SLOTS; ++i)
            if (gpib_address[i] == address)
                slot = i;
        char setting[8] = "123456";
        ASSERT_EQ(kv_set_value(slot, setting, 6), 0) << address;
    }
    EXPECT_EQ(sim.writes(), (std::vector<test::Transfer>{
                                {7, 'w', "123456\r\n"}, {9, 'w', "123456\r\n"}, {11, 'w', "123456\r\n"}}));
}

// The utilities index the tables with the id directly, so they have to refuse one outside before
// using it. They answer as for a slot not open, where kv_close gives -1.
TEST_F(DriverCore, UtilitiesTreatAnIdOutsideTheTableAsNotOpen) {
    kv_setup_arrays();
    char buf[KV_READ_SIZE];
    struct Case {
        const char* name;
        // One signature for functions with different parameters. The two device_closed functions
        // return only a flag, so their lambdas pass on kv_err when it is set.
        int (*call)(int id, char* buf);
        int expected;
    } cases[] = {
        {"kv_close_instr_serial", [](int id, char*) { return kv_close_instr_serial(id); }, KV_ERR_CLOSE},
        {"kv_device_closed_serial", [](int id, char*) { return kv_device_closed_serial(id) ? kv_err : 0; },
         KV_ERR_NOT_OPEN},
        {"kv_close_instr_gpib", [](int id, char*) { return kv_close_instr_gpib(id); }, KV_ERR_CLOSE},
        {"kv_device_closed_gpib", [](int id, char*) { return kv_device_closed_gpib(id) ? kv_err : 0; },
         KV_ERR_NOT_OPEN},
        {"kv_read_msg_gpib", [](int id, char* b) { return kv_read_msg_gpib(id, b, KV_READ_SIZE); },
         KV_ERR_READ},
        {"kv_write_msg_gpib", [](int id, char*) { return kv_write_msg_gpib(id, "1\r\n", 3); }, KV_ERR_WRITE},
    };
    for (const auto& c : cases)
        for (int id : {0, 11, -1, 1000, -1000}) {
            SCOPED_TRACE(testing::Message() << c.name << ", id " << id);
            kv_err = 0;
            EXPECT_EQ(c.call(id, buf), c.expected) << c.name << " " << id;
        }
    kv_err = 0;
    EXPECT_EQ(kv_close_instr_serial(10), KV_ERR_CLOSE) << "slot 10 is no serial slot";
    EXPECT_EQ(open_count, 0);
}

} // namespace

namespace {

// The driver over a tiny fake library that answers every call with the status the test sets.
class OnAFakeLibrary : public ::testing::Test {
  protected:
    // The library's own record is read through this type with a plain cast, so its fields must
    // match the fake library's in order, type and size; nothing checks this.
    struct FakeCall {
        char name[16];
        int args[6];
        char data[64];
        long count;
    };
    // The pointers are fetched after the load because they lead into the library's own variables.
    // A good status is set before the open, whose calls would otherwise be judged by whatever the
    // fake held.
    void SetUp() override {
        gpib::reload_library(std::string(KV_TEST_BIN_DIR) + "/libfake-gpib-vars.so");
        ASSERT_TRUE(gpib::library_loaded());
        test::reset_driver_state();
        status = static_cast<int*>(gpib::library_symbol("fake_status"));
        count = static_cast<int*>(gpib::library_symbol("fake_count"));
        reply = static_cast<char*>(gpib::library_symbol("fake_reply"));
        last = static_cast<FakeCall*>(gpib::library_symbol("fake_last"));
        ASSERT_NE(status, nullptr);
        ASSERT_NE(count, nullptr);
        ASSERT_NE(reply, nullptr);
        *status = 0x0100;
        *count = 0;
        std::strcpy(reply, "fake\n");
        ASSERT_EQ(kv_init_gpib(5, &id), 0);
    }
    // Brings the default library back for later tests. The pointers above lead into the fake one
    // and must not be used after this.
    void TearDown() override { gpib::reload_library(); }
    // The status word the fake answers with; it stays in force for each following call until the
    // test changes it.
    int* status = nullptr;
    int* count = nullptr;  // what the fake reports as moved, whatever the call asked for
    char* reply = nullptr; // what its reads put into the buffer, beyond the count too
    // The name, arguments and count of the fake's most recent call, to see what the driver asked
    // for.
    FakeCall* last = nullptr;
    short id = 0;
};

// Transfers and the poll need a status that says done, so 0 fails them. Going to local fails only
// on the error bit, so 0 passes there and 0x8100 does not.
TEST_F(OnAFakeLibrary, AStatusOfZeroFailsATransferButNoOtherCall) {
    char buf[KV_READ_SIZE];
    char sb = 0;
    struct Case {
        int status, write, read, poll, local;
    } cases[] = {
        {0x0100, 0, 0, 0, 0},
        {0x2100, 0, 0, 0, 0},
        {0, KV_ERR_WRITE, KV_ERR_READ, KV_ERR_POLL, 0},
        {0x8100, KV_ERR_WRITE, KV_ERR_READ, KV_ERR_POLL, KV_ERR_LOCAL},
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "status 0x" << std::hex << c.status);
        *status = c.status;
        *count = 3; // every byte moved: only the status decides
        EXPECT_EQ(kv_write_msg_gpib(id, "1\r\n", 3), c.write) << c.status;
        EXPECT_EQ(kv_read_msg_gpib(id, buf, KV_READ_SIZE), c.read) << c.status;
        EXPECT_EQ(kv_poll_gpib(id, &sb), c.poll) << c.status;
        EXPECT_EQ(kv_local_gpib(id), c.local) << c.status;
    }
}

// The activities take the status of their own decade's last exchange from the driver, not from
// whatever bus call came last.
TEST_F(OnAFakeLibrary, EachSlotKeepsTheStatusOfItsLastExchange) {
    short other = 0;
    ASSERT_EQ(kv_init_gpib(6, &other), 0);
    char setting[8] = "123";
    *status = 0x8100;
    *count = 5;
    // This exchange fails, and its status 0x8100 is kept for this slot; the other slot's read and
    // the poll that follow must not replace it.
    EXPECT_EQ(kv_set_value(id, setting, 3), KV_ERR_WRITE);
    *status = 0x2100;
    char reading[8];
    EXPECT_EQ(kv_get_value(other, reading, 4), 0);
    *status = 0x0100;
    char sb = 0;
    EXPECT_EQ(kv_poll_gpib(id, &sb), 0) << "no exchange: the kept status stays";

    struct Case {
        const char* name;
        int slot, bus_status;
    } cases[] = {{"the failed write", id, 0x8100}, {"the other decade's read", other, 0x2100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with -1 so that a field the driver did not write would show up.
        kv_status kept{-1, -1, -1};
        ASSERT_EQ(kv_last_status(c.slot, &kept), 0);
        EXPECT_EQ(kept.bus_status, c.bus_status);
        EXPECT_EQ(kept.port_error, 0);
        EXPECT_EQ(kept.retries, 0);
    }
    for (int bad : {0, -1, KV_GPIB_SLOTS + 1}) {
        SCOPED_TRACE(testing::Message() << "id " << bad);
        kv_status link{-1, -1, -1};
        // The error is returned, yet the structure is filled as well, with the status of the last
        // call on the link instead of one slot's.
        EXPECT_EQ(kv_last_status(bad, &link), KV_ERR_NOT_OPEN);
        EXPECT_EQ(link.bus_status, 0x0100) << "no slot: the link's last call, the poll";
    }
    // A missing destination has its own code, -2, even when the id is good.
    EXPECT_EQ(kv_last_status(id, nullptr), -2);
    kv_reset_state();
    kv_status after_reset{-1, -1, -1};
    ASSERT_EQ(kv_last_status(id, &after_reset), 0);
    EXPECT_EQ(after_reset.bus_status, 0) << "the reset forgets it";
}

TEST_F(OnAFakeLibrary, AReadAsksForAtMostOneHundredBytes) {
    char reading[8];
    *count = 5;
    ASSERT_EQ(kv_get_value(id, reading, 4), 0);
    EXPECT_STREQ(last->name, "ibrd");
    // The read asks for the full KV_READ_SIZE although the caller wants 4 characters; the reply
    // "fake" and its line feed is cut to length afterwards.
    EXPECT_EQ(last->count, KV_READ_SIZE);
    EXPECT_STREQ(reading, "fake");
}

// A library whose status says done while its count says fewer bytes went out than were asked.
TEST_F(OnAFakeLibrary, AWriteSucceedsOnlyWhenItsCountIsTheLength) {
    struct Case {
        const char* name;
        int status, moved, expected;
    } cases[] = {
        {"every byte", 0x0100, 8, 0},
        {"one byte short", 0x0100, 7, KV_ERR_WRITE},
        {"nothing moved", 0x0100, 0, KV_ERR_WRITE},
        {"more than asked", 0x0100, 9, KV_ERR_WRITE},
        {"a negative count", 0x0100, -1, KV_ERR_WRITE},
        {"the error bit with every byte", 0x8100, 8, KV_ERR_WRITE},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        *status = c.status;
        *count = c.moved;
        char text[8] = "123456";
        EXPECT_EQ(kv_set_value(id, text, 6), c.expected);
        EXPECT_EQ(kv_err, c.expected);
        EXPECT_EQ(last->count, 8) << "the text and CR LF asked for";
    }
}

// A library that leaves bytes beyond its count in the buffer: an older, longer reply's rest.
TEST_F(OnAFakeLibrary, AReadUsesExactlyItsCount) {
    struct Case {
        const char* name;
        const char* in_buffer; // what the library leaves in the buffer
        int moved;
        int length;
        std::string reading; // length characters and the zero behind them
        int expected;
    } cases[] = {
        {"the count ends the reply", "99\r\n56\r\n", 4, 6, std::string("99\r\n\0\0\0", 7), 0},
        {"the setting alone", "99\r\n56\r\n", 4, 2, std::string("99\0", 3), 0},
        {"a reply of nothing", "123456\r\n", 0, 6, std::string(7, '\0'), 0},
        {"every byte counted", "123456\r\n", 8, 6, std::string("123456\0", 7), 0},
        {"a count beyond the read", "123456\r\n", KV_READ_SIZE + 1, 6, "untouched", KV_ERR_READ},
        {"a negative count", "123456\r\n", -1, 6, "untouched", KV_ERR_READ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::strcpy(reply, c.in_buffer);
        *count = c.moved;
        char reading[16] = "untouched";
        EXPECT_EQ(kv_get_value(id, reading, c.length), c.expected);
        if (c.expected == 0) {
            // The comparison takes one character more than the length, so the closing zero is
            // tested too; a plain string comparison would stop at the first zero and miss
            // leftovers behind it.
            EXPECT_EQ(std::string(reading, static_cast<std::size_t>(c.length) + 1), c.reading);
        } else {
            EXPECT_STREQ(reading, c.reading.c_str()) << "a failed read leaves the caller's buffer alone";
        }
        // The message layer's own buffer ends at the count as well.
        char buffer[KV_READ_SIZE];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(kv_receive(id, buffer), c.expected);
        if (c.expected == 0) {
            // The search for the end is limited to the buffer's size, so a missing zero shows as a
            // wrong length and not as a read past the array.
            EXPECT_EQ(std::string(buffer, strnlen(buffer, sizeof buffer)),
                      std::string(c.in_buffer).substr(0, static_cast<std::size_t>(c.moved)));
        }
    }
}

TEST_F(OnAFakeLibrary, InitMarksTheSerialSlotsFree) {
    // The GPIB open in SetUp has already run the array setup, so a serial slot counts as free
    // through its -1 entries before any serial open.
    EXPECT_EQ(arrays_ready, 1);
    for (int s = 1; s <= KV_SERIAL_SLOTS; ++s) {
        EXPECT_EQ(group_addr[s], -1) << s;
        EXPECT_EQ(unit_addr[s], -1) << s;
    }
    // So a serial close of a slot never opened says "not open" rather than freeing slot 0's zeros.
    serial_mode = 1;
    EXPECT_EQ(kv_close(1), KV_ERR_NOT_OPEN);
}

} // namespace
