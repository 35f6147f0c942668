// Decade commands over the simulated GPIB bus: what goes out, and what the caller gets back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/kv.h"
#include "platform/delay.h"
#include "tests/support/driver_state.h"
#include "tests/support/sim_bus.h"

namespace {

class Commands : public ::testing::Test {
  protected:
    void SetUp() override {
        gpib::reload_library();
        test::reset_driver_state();
        ASSERT_TRUE(sim.configure("5/6"));
        ASSERT_EQ(kv_init_gpib(5, &id), 0);
        platform::set_delay_function([this](double s) { waited += s; });
        sim.clear_log();
    }
    void TearDown() override { platform::set_delay_function(nullptr); }

    // The bytes of every write that reached the bus, as the simulator logged them.
    std::vector<std::string> writes() { return test::starting_with(sim.log(), "ibwrt"); }

    test::SimBus sim;
    short id = 0;
    double waited = 0;
};

TEST_F(Commands, SetValueSendsTheCutTextWithCrLf) {
    struct Case {
        const char* text;
        int length;
        const char* sent; // as logged: text, byte count
        const char* caller_after;
    } cases[] = {
        {"12a4", 4, "\"12A4\\r\\n\", 6)", "12A4"},
        {"123456", 4, "\"1234\\r\\n\", 6)", "1234"},
        {"12", 4, "\"12\\r\\n\", 4)", "12"},
        {"aaaaaa", 6, "\"AAAAAA\\r\\n\", 8)", "AAAAAA"},
        {"", 0, "\"\\r\\n\", 2)", ""},
    };
    for (auto c : cases) {
        sim.clear_log();
        char buf[16] = {};
        std::strcpy(buf, c.text);
        EXPECT_EQ(kv_set_value(id, buf, c.length), 0) << c.text;
        EXPECT_STREQ(buf, c.caller_after);
        auto w = writes();
        ASSERT_EQ(w.size(), 1u) << c.text;
        EXPECT_NE(w[0].find(c.sent), std::string::npos) << w[0];
    }
    EXPECT_EQ(waited, 0.0) << "only read-and-set waits";
}

TEST_F(Commands, SendOfAnEmptyTextIsCrLfAlone) {
    EXPECT_EQ(kv_send(id, ""), 0);
    EXPECT_EQ(std::string(cmd_buf), "\r\n");
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_NE(writes()[0].find("\"\\r\\n\", 2)"), std::string::npos);
}

TEST_F(Commands, SendRefusesATextThatDoesNotFitTheBuffer) {
    std::string longest(101, '1'), too_long(102, '1');
    EXPECT_EQ(kv_send(id, longest.c_str()), 0);
    EXPECT_EQ(std::strlen(cmd_buf), 103u);
    EXPECT_EQ(kv_send(id, too_long.c_str()), KV_ERR_WRITE);
    EXPECT_EQ(writes().size(), 1u) << "nothing sent for the refused text";
    EXPECT_EQ(std::strlen(cmd_buf), 103u) << "cmd_buf keeps the last message";
}

TEST_F(Commands, GetValueCopiesLengthCharactersOfTheReply) {
    sim.preset(5, "123456");
    struct Case {
        int length;
        std::string expected;
    } cases[] = {
        {6, "123456"},
        {8, "123456\r\n"},
        {10, std::string("123456\r\n\0\0", 10)}, // behind the LF: what rsp_buf held, zeros at first
        {0, ""},
    };
    for (const auto& c : cases) {
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(kv_get_value(id, buf, c.length), 0) << c.length;
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(c.length)), c.expected) << c.length;
        EXPECT_EQ(buf[c.length], '\0');
    }
}

TEST_F(Commands, AShorterReplyOverwritesOnlyItsOwnLengthOfTheReplyBuffer) {
    std::memcpy(rsp_buf, "abcdefghijkl", 12);
    sim.preset(5, "123456");
    char buf[16];
    ASSERT_EQ(kv_get_value(id, buf, 10), 0);
    EXPECT_EQ(std::string(buf), "123456\r\nij");
}

TEST_F(Commands, FailedReadLeavesTheCallersBufferAlone) {
    sim.read_timeouts(5, 1);
    char buf[8] = "keep";
    EXPECT_EQ(kv_get_value(id, buf, 6), KV_ERR_READ);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(kv_get_value(0, buf, 6), -1);
    char text[8] = "12";
    EXPECT_EQ(kv_set_value(11, text, 2), -1);
    EXPECT_TRUE(writes().empty());
}

TEST_F(Commands, ReadAndSetKeepsMarkedDecadesAndVerifies) {
    sim.configure("5/4");
    test::reset_driver_state();
    ASSERT_EQ(kv_init_gpib(5, &id), 0);
    sim.preset(5, "1234");
    sim.clear_log();
    char text[8] = "X5XX", back[8] = {};
    EXPECT_EQ(kv_read_and_set(id, text, back, 4), 0);
    EXPECT_STREQ(text, "1534");
    EXPECT_STREQ(back, "1534");
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_NE(writes()[0].find("\"1534\\r\\n\", 6)"), std::string::npos) << writes()[0];
    EXPECT_DOUBLE_EQ(waited, 0.2);

    // A stuck relay: the decade reports 1634, not what was sent.
    sim.preset(5, "1634");
    sim.stick(5, 1);
    char again[8] = "X5XX";
    EXPECT_EQ(kv_read_and_set(id, again, back, 4), KV_ERR_VERIFY);
    EXPECT_STREQ(again, "1534");
    EXPECT_STREQ(back, "1634");
}

TEST_F(Commands, ReadAndSetSendsNothingWhenTheFirstReadFails) {
    sim.read_timeouts(5, 1);
    char text[8] = "X5XX", back[8] = {};
    EXPECT_EQ(kv_read_and_set(id, text, back, 4), KV_ERR_READ);
    EXPECT_TRUE(writes().empty());
    EXPECT_STREQ(text, "X5XX");
}

TEST_F(Commands, SwitchCommandTakesOnAndOffOnly) {
    struct Case {
        const char* state;
        const char* sent;
        const char* after;
    } cases[] = {
        {"On", "\"S\\r\\n\", 3)", "S"},
        {"Off", "\"R\\r\\n\", 3)", "R"},
        {"on", nullptr, "on"},
        {"ON", nullptr, "ON"},
        {"", nullptr, ""},
    };
    for (auto c : cases) {
        sim.clear_log();
        char buf[8];
        std::strcpy(buf, c.state);
        EXPECT_EQ(kv_DMM2(id, buf), 0) << c.state;
        EXPECT_STREQ(buf, c.after);
        auto w = writes();
        if (c.sent == nullptr) {
            EXPECT_TRUE(w.empty()) << c.state;
        } else {
            ASSERT_EQ(w.size(), 1u);
            EXPECT_NE(w[0].find(c.sent), std::string::npos) << w[0];
        }
    }
    EXPECT_FALSE(sim.output(5)); // "Off" came last of the two that were sent
}

TEST_F(Commands, TransfersOnASlotNotOpenFollowTheBusCall) {
    char text[8] = "1";
    EXPECT_EQ(kv_set_value(4, text, 1), KV_ERR_WRITE);
    char buf[8];
    EXPECT_EQ(kv_get_value(4, buf, 1), KV_ERR_READ);
}

} // namespace
