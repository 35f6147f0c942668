// Decade commands over the simulated GPIB bus: what goes out, and what the caller gets back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/kv.h"
#include "platform/delay.h"
#include "tests/support/driver_state.h"
#include "tests/support/sim_bus.h"

namespace {

// Checks the driver's decade commands on a simulated bus, following a text from the caller's
// buffer to the bytes a decade receives, and a reply back into the caller's buffer. Each test
// starts with one box of six decades at address 5, already opened, and an empty transfer log. The
// driver keeps its buffers, slots and last error in globals, so these are reset before the open.
// Waits go to a function that adds up the seconds instead of sleeping. Tests steer the replies
// with presets, time-outs, failed calls and a stuck relay.
class Commands : public ::testing::Test {
  protected:
    void SetUp() override {
        gpib::reload_library();
        test::reset_driver_state();
        ASSERT_TRUE(sim.configure("5/6"));
        ASSERT_EQ(kv_init_gpib(5, &id), 0);
        platform::set_delay_function([this](double s) { waited += s; });
        // Emptied last, so that the bus calls of the open do not count among those a test looks
        // at.
        sim.clear_log();
    }
    // The delay function captures this fixture, so it has to be removed before the fixture is
    // destroyed; a later wait would otherwise write through a dangling pointer.
    void TearDown() override { platform::set_delay_function(nullptr); }

    // Every write that reached a decade: its address and its bytes.
    std::vector<test::Transfer> writes() { return sim.writes(); }
    // The expected log of a command that sends a single message to address 5.
    static std::vector<test::Transfer> to5(std::string bytes) { return {{5, 'w', std::move(bytes)}}; }

    test::SimBus sim;
    short id = 0;
    // Seconds the driver asked to wait since the fixture was set up; it adds up over several
    // commands in one test.
    double waited = 0;
};

// The command works in the caller's own buffer: "123456" with length 4 is cut to "1234" there, and
// lower-case letters become capitals. CR LF goes out on the bus but does not show up in the
// caller's text.
TEST_F(Commands, SetValueSendsTheCutTextWithCrLf) {
    struct Case {
        const char* text;
        int length;
        const char* sent;
        const char* caller_after;
    } cases[] = {
        {"12a4", 4, "12A4\r\n", "12A4"},
        {"123456", 4, "1234\r\n", "1234"},
        {"12", 4, "12\r\n", "12"},
        {"aaaaaa", 6, "AAAAAA\r\n", "AAAAAA"},
        {"", 0, "\r\n", ""},
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\", length " << c.length);
        sim.clear_log();
        char buf[16] = {};
        // A writable copy is needed because the command changes the text it is given.
        std::strcpy(buf, c.text);
        EXPECT_EQ(kv_set_value(id, buf, c.length), 0) << c.text;
        EXPECT_STREQ(buf, c.caller_after);
        EXPECT_EQ(writes(), to5(c.sent)) << c.text;
    }
    EXPECT_EQ(waited, 0.0) << "only read-and-set waits";
}

TEST_F(Commands, SendOfAnEmptyTextIsCrLfAlone) {
    EXPECT_EQ(kv_send(id, ""), 0);
    EXPECT_EQ(std::string(cmd_buf), "\r\n");
    EXPECT_EQ(writes(), to5("\r\n"));
}

// The limit is 101 characters: with CR LF they make the 103 seen in cmd_buf. A text of 102 is
// refused before cmd_buf is touched, so the earlier message is still there.
TEST_F(Commands, SendRefusesATextThatDoesNotFitTheBuffer) {
    std::string longest(101, '1'), too_long(102, '1');
    EXPECT_EQ(kv_send(id, longest.c_str()), 0);
    EXPECT_EQ(std::strlen(cmd_buf), 103u);
    EXPECT_EQ(kv_send(id, too_long.c_str()), KV_ERR_WRITE);
    EXPECT_EQ(writes(), to5(longest + "\r\n")) << "nothing sent for the refused text";
    EXPECT_EQ(std::strlen(cmd_buf), 103u) << "cmd_buf keeps the last message";
}

// The reply is the setting plus CR LF, 8 bytes here. Length 6 cuts the line end off, 8 includes
// it, and 10 fills the last two places with zeros.
TEST_F(Commands, GetValueCopiesLengthCharactersOfTheReply) {
    sim.preset(5, "123456");
    struct Case {
        int length;
        std::string expected;
    } cases[] = {
        {6, "123456"},
        {8, "123456\r\n"},
        {10, std::string("123456\r\n\0\0", 10)}, // behind the reply: zeros
        {0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length);
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(kv_get_value(id, buf, c.length), 0) << c.length;
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(c.length)), c.expected) << c.length;
        // A zero follows the copied characters, so the caller's buffer needs room for length + 1
        // bytes.
        EXPECT_EQ(buf[c.length], '\0');
    }
}

TEST_F(Commands, AShorterReplyLeavesNothingOfTheReplyBufferBehindIt) {
    // Leftovers of a longer reply: without an end at the count, a read of length 10 would return
    // "ij" behind the 8 bytes received.
    std::memcpy(rsp_buf, "abcdefghijkl", 12);
    sim.preset(5, "123456");
    char buf[16];
    ASSERT_EQ(kv_get_value(id, buf, 10), 0);
    EXPECT_EQ(std::string(buf, 11), std::string("123456\r\n\0\0\0", 11));
    EXPECT_EQ(rsp_buf[8], '\0') << "the reply buffer ends at the count";
}

// The reading of a box of two decades after one of six, with the number of decades still at six:
// the older, longer reply's rest must not show through.
TEST_F(Commands, AReplyAfterALongerOneIsCutAtItsCount) {
    // Starts over with two boxes; the slot opened by SetUp is forgotten and both addresses are
    // opened anew.
    gpib::reload_library();
    test::reset_driver_state();
    ASSERT_TRUE(sim.configure("5/6,7/2"));
    short six = 0, two = 0;
    ASSERT_EQ(kv_init_gpib(5, &six), 0);
    ASSERT_EQ(kv_init_gpib(7, &two), 0);
    sim.preset(5, "123456");
    sim.preset(7, "99");
    char buf[8];
    ASSERT_EQ(kv_get_value(six, buf, 6), 0);
    ASSERT_STREQ(buf, "123456");
    // Six characters are asked for but only "99" and CR LF arrive, so the last two places must be
    // zeros and not the "56" of the first box.
    ASSERT_EQ(kv_get_value(two, buf, 6), 0);
    EXPECT_EQ(std::string(buf, 7), std::string("99\r\n\0\0\0", 7));

    // Read-and-set takes its kept decades from the reply alone, and verifies against it alone.
    ASSERT_EQ(kv_get_value(six, buf, 6), 0);
    // Each X asks to keep the present character. The reply supplies four, so the last two marks
    // stay X; what is sent then differs from what is read back, which gives KV_ERR_VERIFY.
    char text[8] = "XXXXXX", back[8] = "";
    EXPECT_EQ(kv_read_and_set(two, text, back, 6), KV_ERR_VERIFY);
    EXPECT_STREQ(text, "99\r\nXX") << "no position taken from the older reply";
    EXPECT_EQ(std::string(back, 7), std::string("99\r\n\0\0\0", 7));
}

TEST_F(Commands, FailedReadLeavesTheCallersBufferAlone) {
    sim.read_timeouts(5, 1);
    char buf[8] = "keep";
    EXPECT_EQ(kv_get_value(id, buf, 6), KV_ERR_READ);
    EXPECT_STREQ(buf, "keep");
    // Ids 0 and 11 lie outside the slots 1 to 10 and give -1 without a bus call, unlike the
    // time-out above, which comes from the bus.
    EXPECT_EQ(kv_get_value(0, buf, 6), -1);
    char text[8] = "12";
    EXPECT_EQ(kv_set_value(11, text, 2), -1);
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(sim.transfers().empty()) << "the timed-out read moved nothing";
}

TEST_F(Commands, ReadAndSetKeepsMarkedDecadesAndVerifies) {
    // Four decades instead of six, so the driver is reset and the address opened again before the
    // test.
    sim.configure("5/4");
    test::reset_driver_state();
    ASSERT_EQ(kv_init_gpib(5, &id), 0);
    sim.preset(5, "1234");
    sim.clear_log();
    char text[8] = "X5XX", back[8] = {};
    // The present "1234" is read first, the X places of "X5XX" are filled from it to give "1534",
    // and that is sent, waited for and read back. Both buffers are changed.
    EXPECT_EQ(kv_read_and_set(id, text, back, 4), 0);
    EXPECT_STREQ(text, "1534");
    EXPECT_STREQ(back, "1534");
    EXPECT_EQ(writes(), to5("1534\r\n"));
    EXPECT_DOUBLE_EQ(waited, 0.2);

    // A stuck relay: the decade reports 1634, not what was sent.
    sim.preset(5, "1634");
    // The index counts from 0, so the second decade stays at 6. Text and read-back both reach the
    // caller, who can compare them to see which decade failed.
    sim.stick(5, 1);
    char again[8] = "X5XX";
    EXPECT_EQ(kv_read_and_set(id, again, back, 4), KV_ERR_VERIFY);
    EXPECT_EQ(kv_err, KV_ERR_VERIFY);
    EXPECT_STREQ(again, "1534");
    EXPECT_STREQ(back, "1634");
}

// Without the present setting the marks cannot be filled, so the text keeps its X marks and no
// half-made setting goes out.
TEST_F(Commands, ReadAndSetSendsNothingWhenTheFirstReadFails) {
    sim.read_timeouts(5, 1);
    char text[8] = "X5XX", back[8] = {};
    EXPECT_EQ(kv_read_and_set(id, text, back, 4), KV_ERR_READ);
    EXPECT_TRUE(writes().empty());
    EXPECT_STREQ(text, "X5XX");
}

// The comparison is exact and case-sensitive. A word that was sent is replaced by its letter in
// the caller's buffer; any other word returns 0 too, sends nothing and stays as it was, so the
// return value does not tell the two apart.
TEST_F(Commands, SwitchCommandTakesOnAndOffOnly) {
    struct Case {
        const char* state;
        const char* sent;
        const char* after;
    } cases[] = {
        {"On", "S\r\n", "S"},  {"Off", "R\r\n", "R"},   {"on", nullptr, "on"},
        {"ON", nullptr, "ON"}, {"Onn", nullptr, "Onn"}, {"", nullptr, ""},
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "state \"" << c.state << "\"");
        sim.clear_log();
        char buf[8];
        std::strcpy(buf, c.state);
        EXPECT_EQ(kv_DMM2(id, buf), 0) << c.state;
        EXPECT_STREQ(buf, c.after);
        EXPECT_EQ(writes(), c.sent ? to5(c.sent) : std::vector<test::Transfer>{}) << c.state;
    }
    EXPECT_FALSE(sim.output(5)); // "Off" came last of the two that were sent
}

TEST_F(Commands, ReadAndSetTakesLowerCaseMarksAndStopsAtAFailedStep) {
    sim.preset(5, "123456");
    sim.clear_log();
    char text[8] = "xaXa5x", back[8] = {};
    // From "123456", the places marked x or X keep 1, 3 and 6, while a, a and 5 are new, which
    // gives "1A3A56".
    EXPECT_EQ(kv_read_and_set(id, text, back, 6), 0);
    EXPECT_STREQ(text, "1A3A56");
    EXPECT_EQ(writes(), to5("1A3A56\r\n"));

    // Step 5, the write, fails: no read-back.
    sim.clear_log();
    sim.fail_next("ibwrt");
    char failed_send[8] = "X9XXXX";
    EXPECT_EQ(kv_read_and_set(id, failed_send, back, 6), KV_ERR_WRITE);
    EXPECT_EQ(kv_err, KV_ERR_WRITE);
    // The failed write left the decade at "1A3A56", so this text was built from that setting with
    // only the 9 new.
    EXPECT_STREQ(failed_send, "193A56") << "changed before the send";
    EXPECT_EQ(sim.transfers().size(), 1u) << "only the first read";

    // Step 7, the read-back, fails: the read-back buffer is left alone.
    sim.clear_log();
    std::strcpy(back, "keep");
    // The wait serves as the hook between write and read-back. The test for a write already made
    // keeps the time-out from hitting the first read. This replaces the fixture's counter, so
    // waited no longer grows.
    platform::set_delay_function([this](double) {
        if (!sim.writes().empty())
            sim.read_timeouts(5, 1); // the wait between writing and reading back
    });
    char failed_read[8] = "X8XXXX";
    EXPECT_EQ(kv_read_and_set(id, failed_read, back, 6), KV_ERR_READ);
    EXPECT_EQ(kv_err, KV_ERR_READ);
    EXPECT_EQ(writes(), to5("183A56\r\n"));
    EXPECT_STREQ(back, "keep");
}

// The limits differ: 101 characters for a text to send, 100 for a reply. Read-and-set does both
// and refuses 101. The lambdas give the three functions one signature so that one loop can run
// them.
TEST_F(Commands, LengthsOutsideTheBuffersAreRefusedBeforeAnythingIsTouched) {
    struct Case {
        const char* name;
        int (*call)(short id, char* text, char* back, int length);
        int length, expected;
    } cases[] = {
        {"set -1", [](short i, char* t, char*, int n) { return kv_set_value(i, t, n); }, -1, -3},
        {"set 102", [](short i, char* t, char*, int n) { return kv_set_value(i, t, n); }, 102, -3},
        {"set 101", [](short i, char* t, char*, int n) { return kv_set_value(i, t, n); }, 101, 0},
        {"get -1", [](short i, char*, char* b, int n) { return kv_get_value(i, b, n); }, -1, -3},
        {"get 101", [](short i, char*, char* b, int n) { return kv_get_value(i, b, n); }, 101, -3},
        {"get 100", [](short i, char*, char* b, int n) { return kv_get_value(i, b, n); }, 100, 0},
        {"read and set -5", [](short i, char* t, char* b, int n) { return kv_read_and_set(i, t, b, n); }, -5,
         -4},
        {"read and set 101", [](short i, char* t, char* b, int n) { return kv_read_and_set(i, t, b, n); },
         101, -4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clear_log();
        char text[KV_BUF_SIZE + 8];
        std::memset(text, '1', sizeof text);
        text[sizeof text - 1] = '\0';
        char back[KV_BUF_SIZE + 8];
        std::memset(back, '#', sizeof back);
        // The offset of 4 leaves guard bytes in front: a length of -1 taken as an index would put
        // its zero at position 3, where the checks below would find it.
        EXPECT_EQ(c.call(id, text + 4, back + 4, c.length), c.expected) << c.name;
        EXPECT_EQ(kv_err, c.expected) << c.name;
        if (c.expected != 0) {
            EXPECT_TRUE(sim.transfers().empty()) << c.name;
            EXPECT_EQ(std::string(text, 4), "1111") << c.name;
            EXPECT_EQ(std::string(back, sizeof back), std::string(sizeof back, '#')) << c.name;
        }
    }
}

// Slot 4 is within the table but was never opened. These calls make no open test of their own, so
// the caller sees the plain write or read error instead of KV_ERR_NOT_OPEN.
TEST_F(Commands, TransfersOnASlotNotOpenFollowTheBusCall) {
    char text[8] = "1";
    EXPECT_EQ(kv_set_value(4, text, 1), KV_ERR_WRITE);
    char buf[8];
    EXPECT_EQ(kv_get_value(4, buf, 1), KV_ERR_READ);
}

} // namespace
