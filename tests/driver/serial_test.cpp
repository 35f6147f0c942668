// The X3.28 serial link over kernel pseudo-terminals, checked byte by byte as the far end received it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "driver/kv.h"
#include "platform/rs232/rs232.h"
#include "sim/pty_server.h"
#include "tests/support/driver_state.h"
#include "tests/support/memory_line.h"

namespace {

using namespace std::chrono_literals;

// Tests the driver's serial link against simulated decades behind pseudo-terminals, comparing the
// received bytes as hex text. In SerialLink, decade_on starts a far end and points KV_COMn at it,
// so it has to come before open, which makes the driver use that port. The far end works alongside
// the test; tests therefore wait for a number of bytes, or pause briefly, before they count what
// arrived. OddBlocks covers received blocks and frame lengths on a line in memory, where the test
// queues the bytes itself.
std::string hex(const std::string& bytes) {
    std::string out;
    // Holds a space, two digits and the terminator; the first byte goes without the space.
    char b[4];
    // As unsigned char a check such as 0x83 prints as two digits and is not extended with its
    // sign.
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", c);
        out += b;
    }
    return out;
}

// The order of the members matters: face refers to decade and pty to face. They are built in this
// order and destroyed in reverse, so the server goes before the things it uses.
struct FarEnd {
    FarEnd(int group, int unit, bool bcc) : face(decade, group, unit, bcc), pty(face) { pty.start(); }
    sim::Decade decade{6};
    sim::X328Face face;
    sim::PtyServer pty;
};

class SerialLink : public ::testing::Test {
  protected:
    void SetUp() override { test::reset_driver_state(); }
    // The ports are closed while their far ends still exist. The variables are removed so that no
    // later test opens the path of a terminal that is gone.
    void TearDown() override {
        for (int port = 1; port <= 4; ++port)
            rs232::CloseCom(port);
        for (int port = 1; port <= 4; ++port)
            unsetenv(("KV_COM" + std::to_string(port)).c_str());
    }

    // Calling it again for a port replaces that port's far end and its path. The driver reads the
    // path when it opens the port, so one already open is not moved by this.
    FarEnd& decade_on(int port, int group = 1, int unit = 2, bool bcc = true) {
        ends[port] = std::make_unique<FarEnd>(group, unit, bcc);
        EXPECT_TRUE(ends[port]->pty.ok()) << ends[port]->pty.error();
        setenv(("KV_COM" + std::to_string(port)).c_str(), ends[port]->pty.slave_path().c_str(), 1);
        return *ends[port];
    }
    int open(int port = 1, int group = 1, int unit = 2, int bcc = 1, double timeout = 0.3) {
        int id = 0;
        EXPECT_EQ(kv_init_serial(port, 9600, timeout, bcc, group, unit, &id), 0);
        return id;
    }
    // What the far end has received once `n` bytes are there (or the time is up).
    std::string received(FarEnd& end, std::size_t n) {
        // After two seconds it returns what there is, so that missing bytes show up in the
        // caller's comparison instead of hanging the test.
        auto until = std::chrono::steady_clock::now() + 2s;
        while (end.pty.received().size() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return end.pty.received();
    }
    int frames(FarEnd& end) {
        return end.pty.with_face([](sim::X328Face& f) { return static_cast<int>(f.frames().size()); });
    }

    // Indexed by port number 1 to 4; entry 0 is unused.
    std::unique_ptr<FarEnd> ends[5];
};

// An empty text makes an enquiry ending in 05, any other text a data frame from 02 to 03 plus the
// check, if that is on. Group and unit are single hex digits, each sent twice: 15 and 10 become
// "FF" and "AA", 46 46 41 41.
TEST_F(SerialLink, FramesGoOutByteForByte) {
    struct Case {
        int group, unit, bcc;
        const char* code;
        const char* text;
        const char* expected;
    } cases[] = {
        {1, 2, 1, "po", "", "04 31 31 32 32 70 6F 05"},
        {1, 2, 1, "sr", "123456\r\n", "04 31 31 32 32 73 72 02 31 32 33 34 35 36 0D 0A 03 83"},
        {1, 2, 0, "sr", "123456\r\n", "04 31 31 32 32 73 72 02 31 32 33 34 35 36 0D 0A 03"},
        {0, 0, 1, "po", "", "04 30 30 30 30 70 6F 05"},
        {15, 10, 1, "po", "", "04 46 46 41 41 70 6F 05"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "group " << c.group << ", unit " << c.unit << ", check " << c.bcc << ", " << c.code);
        FarEnd& end = decade_on(1, 14, 14); // addressed elsewhere: it stays silent
        int id = open(1, c.group, c.unit, c.bcc);
        std::string expected = c.expected;
        // n bytes take 3n - 1 characters of hex text: "04 31" has 5, and (5 + 1) / 3 gives 2.
        std::size_t n = (expected.size() + 1) / 3;
        EXPECT_EQ(kv_send_x3_28_message(id, c.code, c.text), 0);
        EXPECT_EQ(hex(received(end, n)), expected);
        rs232::CloseCom(1);
        // Without the reset the next pair of addresses would get slot 2, and the settings of this
        // case would still stand.
        test::reset_driver_state();
    }
}

// The values follow from an exclusive or over all bytes with bit 7 set: 61, 62, 63 and 03 give 63,
// and so E3. In the last line the digits, CR and LF cancel each other out, which leaves 03 and so
// 83.
TEST_F(SerialLink, BlockCheckCharacter) {
    EXPECT_EQ(kv_calculate_bcc("abc\x03"), 0xE3);
    EXPECT_EQ(kv_calculate_bcc("\x03"), 0x83);
    EXPECT_EQ(kv_calculate_bcc("123456\r\n\x03"), 0x83);
}

// The code is minus the position of the first bad argument. Rows with several bad ones fix the
// order: with all six wrong the port wins (-1), with a valid port the baud rate does (-2), and
// with check, group and unit wrong it is the check (-4).
TEST_F(SerialLink, InitTestsItsArgumentsInOrder) {
    struct Case {
        int com, baud;
        double timeout;
        int bcc, group, unit, expected;
    } cases[] = {
        {5, 9600, 1, 1, 1, 2, -1},    {0, 9600, 1, 1, 1, 2, -1},       {1, 1199, 1, 1, 1, 2, -2},
        {1, 19201, 1, 1, 1, 2, -2},   {1, 9600, 72000.5, 1, 1, 2, -3}, {1, 9600, NAN, 1, 1, 2, -3},
        {1, 9600, -0.1, 1, 1, 2, -3}, {1, 9600, 1, 2, 1, 2, -4},       {1, 9600, 1, 1, 16, 2, -5},
        {1, 9600, 1, 1, 1, -1, -6},   {5, 1199, NAN, 2, 16, -1, -1},   {1, 1199, NAN, 2, 16, -1, -2},
        {1, 9600, 1, 2, 16, -1, -4},
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "COM" << c.com << ", " << c.baud << " baud, time-out " << c.timeout << ", check "
                     << c.bcc << ", group " << c.group << ", unit " << c.unit);
        // Cleared so that the 1 expected below proves that a refused call switches to serial mode
        // too.
        serial_mode = 0;
        int id = 77;
        EXPECT_EQ(kv_init_serial(c.com, c.baud, c.timeout, c.bcc, c.group, c.unit, &id), c.expected)
            << c.com << " " << c.baud << " " << c.timeout;
        EXPECT_EQ(kv_err, c.expected);
        EXPECT_EQ(serial_mode, 1);
        EXPECT_EQ(id, 77);
    }
    decade_on(1);
    int id = 0;
    // The upper limits are all allowed values: 19200 baud, 72000 seconds, group 15 and unit 15.
    EXPECT_EQ(kv_init_serial(1, 19200, 72000.0, 0, 15, 15, &id), 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(max_retries, 5);
}

TEST_F(SerialLink, AMissingOrHeldPortIsToldApart) {
    setenv("KV_COM3", "/nonexistent/tty", 1);
    int id = 0;
    EXPECT_EQ(kv_init_serial(3, 9600, 1, 1, 1, 2, &id), rs232::kNoSuchPort);
    EXPECT_EQ(group_addr[1], -1) << "a failed open leaves the slot free";

    FarEnd& end = decade_on(1);
    // Port 2 is pointed at the terminal that port 1 already holds; the same device under a second
    // port number is reported as busy, not as missing.
    setenv("KV_COM2", end.pty.slave_path().c_str(), 1);
    open(1);
    EXPECT_EQ(kv_init_serial(2, 9600, 1, 1, 3, 3, &id), rs232::kPortBusy);
}

TEST_F(SerialLink, ThePortIsRawAndASecondOpenAppliesTheNewSettings) {
    FarEnd& end = decade_on(1);
    open(1);
    // A second descriptor on the same terminal lets the test read the settings the driver made.
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process.
    int fd = ::open(end.pty.slave_path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "ETX, EOT and NAK are no terminal keys";
    EXPECT_EQ(t.c_iflag & (ISTRIP | IXON | ICRNL), 0u) << "bit 7 of the check stays";
    // With output processing off, the CR and LF of a frame go out unchanged.
    EXPECT_EQ(t.c_oflag & OPOST, 0u);

    struct Case {
        long baud;
        speed_t line;
    } cases[] = {{2400, B2400}, {14400, B9600}, {19200, B19200}, {1200, B1200}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << " baud");
        // The port is already open, so this call only has to apply the new rate. 14400 lies
        // exactly between 9600 and 19200 and runs at the lower one.
        EXPECT_EQ(rs232::OpenComConfig(1, "", c.baud, 0, 8, 1, 512, 512), 0) << c.baud;
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.line) << c.baud;
    }
    EXPECT_EQ(rs232::OpenComConfig(1, "", 9600, 7, 8, 1, 512, 512), rs232::kBadSettings) << "no such parity";
    ::close(fd);
}

// Slots belong to address pairs, not ports: nine units of one group on the same port fill the
// serial table, and the tenth pair is refused.
TEST_F(SerialLink, NineAddressPairsThenNoSlot) {
    decade_on(1);
    for (int unit = 0; unit < 9; ++unit)
        EXPECT_EQ(open(1, 3, unit), unit + 1);
    int id = 0;
    EXPECT_EQ(kv_init_serial(1, 9600, 1, 1, 3, 9, &id), KV_ERR_NO_SLOT);
}

// The slot is found by group and unit alone. Opening the same pair on port 2 keeps the slot number
// and only changes the port entered for it.
TEST_F(SerialLink, SamePairGetsTheSameSlotAndMovesWithItsPort) {
    decade_on(1);
    decade_on(2);
    int a = open(1, 4, 5);
    EXPECT_EQ(open(1, 4, 5), a);
    EXPECT_EQ(open(2, 4, 5), a);
    EXPECT_EQ(com_port[a], 2);
}

TEST_F(SerialLink, CloseFreesTheSlotButLeavesThePortOpen) {
    decade_on(1);
    int id = open(1);
    EXPECT_EQ(kv_close(id), 0);
    EXPECT_EQ(group_addr[id], -1);
    EXPECT_EQ(com_port[id], 0);
    // Several slots can share a port, so closing one must not close the line; a flush that still
    // succeeds shows that it is open.
    EXPECT_EQ(rs232::FlushInQ(1), 0) << "the port stays open";
    EXPECT_EQ(kv_close(id), KV_ERR_NOT_OPEN);
    // In serial mode an id outside the table counts as not open; in GPIB mode kv_close answers
    // such an id with -1.
    EXPECT_EQ(kv_close(10), KV_ERR_NOT_OPEN);
}

// retries counts the NAKs answered with a resend, so six NAKs mean six frames but five retries. A
// stray byte also costs a frame, yet leaves retries alone: five NAKs, a stray and the ACK make 7
// frames and 5 retries.
TEST_F(SerialLink, AnswersToADataFrame) {
    struct Case {
        const char* name;
        sim::X328Faults faults;
        int status, frames, retries;
    } cases[] = {
        {"ACK", {}, 0, 1, 0},
        {"NAK NAK ACK", {.nak_frames = 2}, 0, 3, 2},
        {"six NAKs", {.nak_frames = 6}, KV_ERR_RETRIES, 6, 5},
        {"EOT", {.eot_answer = true}, KV_ERR_EOT, 1, 0},
        {"stray byte, then ACK", {.stray_answers = 1}, 0, 2, 0},
        {"five NAKs, a stray byte, then ACK", {.nak_frames = 5, .stray_answers = 1}, 0, 7, 5},
        {"stray bytes only", {.stray_answers = 99}, KV_ERR_RETRIES, 6, 0},
        {"no answer", {.silent = true}, KV_ERR_READ, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FarEnd& end = decade_on(1);
        // The faults have to be in place before the first frame goes out.
        end.pty.with_face([&](sim::X328Face& f) { f.faults() = c.faults; });
        int id = open(1, 1, 2, 1, 0.2);
        EXPECT_EQ(kv_send_x3_28(id, "sr", "111111\r\n"), c.status) << c.name;
        std::this_thread::sleep_for(30ms); // let a late frame arrive before counting
        EXPECT_EQ(frames(end), c.frames) << c.name;
        EXPECT_EQ(retry_count, c.retries) << c.name;
        rs232::CloseCom(1);
        test::reset_driver_state();
    }
}

// Each block with a wrong check is answered with NAK and asked for again. The sixth may still be
// good; if it is bad too, it gets its NAK and the exchange ends without an ACK.
TEST_F(SerialLink, PollingABlock) {
    struct Case {
        const char* name;
        sim::X328Faults faults;
        bool bcc;
        int status, naks, acks;
        // Says whether the far end adds a check to its blocks, separately from whether the driver
        // tests one.
        bool decade_bcc = true;
    } cases[] = {
        {"good block", {}, true, 0, 0, 1},
        {"EOT", {.eot_block = true}, true, KV_ERR_EOT, 0, 0},
        {"five bad, then good", {.bad_bcc_blocks = 5}, true, 0, 5, 1},
        {"six bad", {.bad_bcc_blocks = 6}, true, KV_ERR_RETRIES, 6, 0},
        // The decade sends wrong checks, but the driver's check is off: nothing is tested, all taken.
        {"check off", {.bad_bcc_blocks = 3}, false, 0, 0, 1, true},
        {"check off on both sides", {}, false, 0, 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FarEnd& end = decade_on(1, 1, 2, c.decade_bcc);
        end.pty.with_face([&](sim::X328Face& f) { f.faults() = c.faults; });
        end.decade.preset("123456");
        int id = open(1, 1, 2, c.bcc ? 1 : 0, 0.3);
        char reply[KV_BUF_SIZE] = "old";
        EXPECT_EQ(kv_receive_x3_28(id, "po", "", reply), c.status) << c.name;
        std::this_thread::sleep_for(30ms);
        end.pty.with_face([&](sim::X328Face& f) {
            EXPECT_EQ(f.naks_received(), c.naks) << c.name;
            EXPECT_EQ(f.acks_received(), c.acks) << c.name;
        });
        // The reply is compared only after success; nothing is asked of the buffer when the
        // exchange failed.
        if (c.status == 0) {
            EXPECT_STREQ(reply, "123456") << c.name;
        }
        rs232::CloseCom(1);
        test::reset_driver_state();
    }
}

// After the ACK the driver waits for the far end's closing byte. If it never comes, the full
// time-out of 250 ms passes, but the text was already accepted and the call returns 0.
TEST_F(SerialLink, MissingClosingByteCostsOneTimeOutAndStillSucceeds) {
    FarEnd& end = decade_on(1);
    end.pty.with_face([](sim::X328Face& f) { f.faults().no_closing = true; });
    int id = open(1, 1, 2, 1, 0.25);
    char reply[KV_BUF_SIZE];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kv_receive_x3_28(id, "po", "", reply), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_STREQ(reply, "000000");
}

TEST_F(SerialLink, SettingAndReadingTheDecade) {
    FarEnd& end = decade_on(1);
    int id = open(1);
    // Four characters in mixed case end up as six in the decade: the letter in upper case and the
    // missing places filled with 0 on the right.
    char setting[8] = "12a4";
    EXPECT_EQ(kv_set_value(id, setting, 4), 0);
    EXPECT_EQ(end.decade.setting(), "12A400");
    char reading[8];
    EXPECT_EQ(kv_get_value(id, reading, 6), 0);
    EXPECT_STREQ(reading, "12A400");
    EXPECT_EQ(kv_DMM2(id, std::strcpy(setting, "On")), 0);
    EXPECT_TRUE(end.decade.output_on());
}

TEST_F(SerialLink, EachSlotKeepsThePortErrorAndRetriesOfItsLastExchange) {
    FarEnd& end = decade_on(1);
    int naking = open(1, 1, 2, 1, 0.2);
    decade_on(2, 3, 4);
    int quiet = open(2, 3, 4, 1, 0.2);
    end.pty.with_face([](sim::X328Face& f) { f.faults() = {.nak_frames = 2}; });
    char setting[8] = "111111";
    EXPECT_EQ(kv_set_value(naking, setting, 6), 0);
    std::this_thread::sleep_for(30ms);
    ends[2]->pty.with_face([](sim::X328Face& f) { f.faults() = {.silent = true}; });
    EXPECT_EQ(kv_set_value(quiet, setting, 6), KV_ERR_READ);

    struct Case {
        const char* name;
        int slot, port_error, retries;
    } cases[] = {{"two NAKs, then ACK", naking, 0, 2}, {"no answer", quiet, rs232::kTimeout, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kv_status kept{-1, -1, -1};
        ASSERT_EQ(kv_last_status(c.slot, &kept), 0);
        EXPECT_EQ(kept.port_error, c.port_error);
        EXPECT_EQ(kept.retries, c.retries);
    }
    kv_status link{-1, -1, -1};
    EXPECT_EQ(kv_last_status(KV_SERIAL_SLOTS + 1, &link), KV_ERR_NOT_OPEN);
    EXPECT_EQ(link.port_error, rs232::kTimeout) << "no slot: the link's last call";
}

// A read first repeats the slot's last message and then polls. With nothing sent yet that message
// is empty, so "sr" goes out as an enquiry ending in 05. The expected bytes are 8 for the enquiry,
// 8 for the poll and one ACK.
TEST_F(SerialLink, ReadBeforeAnySettingSendsTheEmptyMessageAsEnquiry) {
    FarEnd& end = decade_on(1);
    int id = open(1);
    char reading[8];
    EXPECT_EQ(kv_get_value(id, reading, 6), 0);
    std::string got = received(end, 17);
    EXPECT_EQ(hex(got.substr(0, 8)), "04 31 31 32 32 73 72 05");
    EXPECT_EQ(hex(got.substr(8, 8)), "04 31 31 32 32 70 6F 05");
    EXPECT_EQ(hex(got.substr(16, 1)), "06");
}

TEST_F(SerialLink, AFarEndThatHangsUpIsAnErrorNotData) {
    // Held here and not through decade_on, so that it can be destroyed in the middle of the test.
    auto end = std::make_unique<FarEnd>(1, 2, true);
    setenv("KV_COM1", end->pty.slave_path().c_str(), 1);
    int id = open(1, 1, 2, 1, 5.0);
    end.reset();
    auto start = std::chrono::steady_clock::now();
    // The time-out is 5 s, so an answer in under 1 s can only come from noticing the closed line.
    EXPECT_EQ(rs232::ComRdByte(1), rs232::kLineClosed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "no waiting for the time-out";
    EXPECT_EQ(kv_send_x3_28(id, "sr", "1\r\n"), KV_ERR_WRITE);
}

TEST_F(SerialLink, ExchangesRefuseSlotsThatAreNotOpen) {
    decade_on(1);
    int id = open(1);
    char reply[KV_BUF_SIZE];
    // One id beyond the table, one free slot inside it, and 0, which is never handed out: all
    // three get the same answer in serial mode.
    for (int bad : {10, id + 1, 0}) {
        SCOPED_TRACE(testing::Message() << "id " << bad);
        EXPECT_EQ(kv_send_x3_28(bad, "sr", "1\r\n"), KV_ERR_NOT_OPEN) << bad;
        EXPECT_EQ(kv_receive_x3_28(bad, "po", "", reply), KV_ERR_NOT_OPEN) << bad;
        EXPECT_EQ(kv_send_x3_28_message(bad, "sr", "1"), KV_ERR_NOT_OPEN) << bad;
        EXPECT_EQ(kv_receive_and_ack(bad, reply), KV_ERR_NOT_OPEN) << bad;
    }
    char text[8] = "1";
    EXPECT_EQ(kv_set_value(10, text, 1), KV_ERR_NOT_OPEN);
}

TEST_F(SerialLink, ASettingGoesOutAsTheDataFrameByteForByte) {
    FarEnd& end = decade_on(1);
    int id = open(1);
    char setting[8] = "123456";
    EXPECT_EQ(kv_set_value(id, setting, 6), 0);
    // 18 bytes: the 6 digits with CR and LF, and the 10 of the frame around them.
    EXPECT_EQ(hex(received(end, 18)), "04 31 31 32 32 73 72 02 31 32 33 34 35 36 0D 0A 03 83");
}

// Two decades on one line, 1/2 and 3/4: each read sends again only what its own decade was sent.
TEST_F(SerialLink, AReadSendsAgainOnlyTheLastMessageOfItsOwnDecade) {
    sim::Decade first{6}, second{6};
    sim::X328Face a(first, 1, 2, true), b(second, 3, 4, true);
    // Both faces listen on the same line, so each sees the other's frames and must answer only to
    // its own address.
    sim::PtyServer pty(std::vector<sim::X328Face*>{&a, &b});
    ASSERT_TRUE(pty.ok()) << pty.error();
    pty.start();
    setenv("KV_COM1", pty.slave_path().c_str(), 1);
    int one = open(1, 1, 2), two = open(1, 3, 4);

    char setting[8] = "222222";
    ASSERT_EQ(kv_set_value(one, setting, 6), 0);
    pty.clear_received();
    char reading[8];
    ASSERT_EQ(kv_get_value(two, reading, 6), 0);
    EXPECT_STREQ(reading, "000000");
    EXPECT_EQ(second.setting(), "000000") << "3/4 was never sent 222222";
    // The enquiry under "sr" (nothing was sent to 3/4 yet), the poll, the ACK.
    std::string line = "04 33 33 34 34 73 72 05 04 33 33 34 34 70 6F 05 06";
    // The last ACK may reach the far end after kv_get_value has returned, so the test waits until
    // the whole line is there.
    auto until = std::chrono::steady_clock::now() + 2s;
    while (hex(pty.received()) != line && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(hex(pty.received()), line);

    pty.clear_received();
    ASSERT_EQ(kv_get_value(one, reading, 6), 0);
    EXPECT_STREQ(reading, "222222");
    // No waiting is needed here: the reading came back, so the far end must already have taken in
    // the 18 bytes sent ahead of the poll.
    std::string got = pty.received();
    EXPECT_EQ(hex(got.substr(0, 18)), "04 31 31 32 32 73 72 02 32 32 32 32 32 32 0D 0A 03 84")
        << "1/2 gets its own message again";
    pty.stop();
}

// What the tests start every case from: no slot, no address and no message left of the case before.
TEST_F(SerialLink, TheResetForgetsSlotsAddressesAndLastMessages) {
    decade_on(1);
    int id = open(1);
    char setting[8] = "123456";
    ASSERT_EQ(kv_set_value(id, setting, 6), 0);
    ASSERT_STRNE(last_msg[id], "");
    ASSERT_EQ(com_port[id], 1);
    kv_reset_state();
    EXPECT_STREQ(last_msg[id], "");
    EXPECT_EQ(com_port[id], 0);
    // The reset leaves 0, not the -1 of a free slot. That is why arrays_ready has to be 0 as well:
    // the next open then marks the slots again.
    EXPECT_EQ(group_addr[id], 0);
    EXPECT_EQ(unit_addr[id], 0);
    EXPECT_EQ(serial_mode, 0);
    EXPECT_EQ(arrays_ready, 0) << "the slot tables are set up again at the next open";
    EXPECT_EQ(std::string(cmd_buf), "");
}

// The pair 1/2 already owns slot 1 on port 1. Opening it again on a missing port finds that slot,
// and the failure clears it, including its link to the working port.
TEST_F(SerialLink, AFailedOpenFreesTheSlotAlsoWhenItWasOpenBefore) {
    decade_on(1);
    int id = open(1, 1, 2);
    ASSERT_EQ(id, 1);
    setenv("KV_COM2", "/nonexistent/tty", 1);
    int again = 0;
    EXPECT_EQ(kv_init_serial(2, 9600, 0.3, 1, 1, 2, &again), rs232::kNoSuchPort);
    EXPECT_EQ(group_addr[1], -1);
    EXPECT_EQ(unit_addr[1], -1);
    EXPECT_EQ(com_port[1], 0);
    EXPECT_EQ(kv_close(1), KV_ERR_NOT_OPEN);
}

TEST_F(SerialLink, ALineWhoseFarEndHungUpIsOpenedAfresh) {
    auto gone = std::make_unique<FarEnd>(1, 2, true);
    setenv("KV_COM1", gone->pty.slave_path().c_str(), 1);
    int id = open(1);
    gone.reset();
    EXPECT_EQ(kv_send_x3_28(id, "sr", "1\r\n"), KV_ERR_WRITE);

    FarEnd& end = decade_on(1); // a new far end, perhaps at the same path
    // The pair keeps its slot number while the dead line behind port 1 is replaced; the setting
    // that follows proves that the new far end is reached.
    EXPECT_EQ(open(1), id);
    char setting[8] = "654321";
    EXPECT_EQ(kv_set_value(id, setting, 6), 0);
    EXPECT_EQ(end.decade.setting(), "654321");
}

// A cable pulled and put back: the device goes away and comes back behind the same name, here a link
// in a folder of the test's own that is pointed at a new pseudo-terminal. The exchange that finds the
// line gone fails; the next one opens the path again, with nobody choosing the port anew.
TEST_F(SerialLink, ALineThatVanishesIsOpenedAgainBeforeTheNextExchange) {
    struct Case {
        const char* name;
        bool old_end_stays; // the old device keeps its terminal but falls silent, its name is taken
        bool back_later;    // the name stays empty for one exchange before the device is back
        int first_status, first_error;
    } cases[] = {
        {"far end closed, back at once", false, false, KV_ERR_WRITE, rs232::kLineClosed},
        {"far end closed, back one exchange later", false, true, KV_ERR_WRITE, rs232::kLineClosed},
        {"the name points at a new device, the old one silent", true, false, KV_ERR_READ, rs232::kTimeout},
    };
    char folder[] = "/tmp/kv-serial-link-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/ttyUSB0";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto old_end = std::make_unique<FarEnd>(1, 2, true);
        ASSERT_EQ(::symlink(old_end->pty.slave_path().c_str(), link.c_str()), 0);
        setenv("KV_COM1", link.c_str(), 1);
        int id = open(1, 1, 2, 1, 0.3);
        char setting[8] = "111111";
        ASSERT_EQ(kv_set_value(id, setting, 6), 0);
        ASSERT_EQ(old_end->decade.setting(), "111111");

        testing::internal::CaptureStderr();
        if (c.old_end_stays)
            old_end->pty.with_face([](sim::X328Face& f) { f.faults().silent = true; });
        else
            old_end.reset();
        ::unlink(link.c_str());
        auto new_end = std::make_unique<FarEnd>(1, 2, true);
        if (!c.back_later) {
            ASSERT_EQ(::symlink(new_end->pty.slave_path().c_str(), link.c_str()), 0);
        }

        std::strcpy(setting, "222222");
        EXPECT_EQ(kv_set_value(id, setting, 6), c.first_status) << "the exchange that finds the line gone";
        EXPECT_EQ(rs232::GetRs232Err(), c.first_error);
        if (c.back_later) {
            std::strcpy(setting, "333333");
            EXPECT_EQ(kv_set_value(id, setting, 6), KV_ERR_WRITE) << "nothing behind the name yet";
            EXPECT_EQ(rs232::GetRs232Err(), rs232::kNoSuchPort);
            ASSERT_EQ(::symlink(new_end->pty.slave_path().c_str(), link.c_str()), 0);
        }
        std::strcpy(setting, "444444");
        EXPECT_EQ(kv_set_value(id, setting, 6), 0) << "the line opened again";
        EXPECT_EQ(new_end->decade.setting(), "444444");
        char reading[8] = "";
        EXPECT_EQ(kv_get_value(id, reading, 6), 0);
        EXPECT_STREQ(reading, "444444");
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("rs232: COM1 (" + link + "): line lost"), std::string::npos) << said;
        EXPECT_NE(said.find("the next exchange opens it again"), std::string::npos) << said;
        EXPECT_NE(said.find("rs232: COM1 (" + link + "): opened again"), std::string::npos) << said;
        EXPECT_EQ(said.find("opening it again failed") != std::string::npos, c.back_later) << said;

        rs232::CloseCom(1);
        test::reset_driver_state();
        ::unlink(link.c_str());
    }
    ::rmdir(folder);
}

// The three refusals have separate codes: an empty path, something that exists but is no serial
// line, and a path that does not exist. None of them may leave slot 1 taken.
TEST_F(SerialLink, AnEmptyPortSettingOrADirectoryIsRefused) {
    struct Case {
        const char* path;
        int expected;
    } cases[] = {
        {"", rs232::kEmptySetting}, {"/tmp", rs232::kNotSerial}, {"/nonexistent", rs232::kNoSuchPort}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "KV_COM3=\"" << c.path << "\"");
        setenv("KV_COM3", c.path, 1);
        int id = 0;
        EXPECT_EQ(kv_init_serial(3, 9600, 0.3, 1, 1, 2, &id), c.expected) << c.path;
        EXPECT_EQ(kv_err, c.expected);
        EXPECT_EQ(group_addr[1], -1) << c.path;
    }
    EXPECT_NE(std::string(rs232::error_text(rs232::kEmptySetting)).find("KV_COMn is set but empty"),
              std::string::npos);
}

// Blocks the decade model cannot send, over a line in memory.
class OddBlocks : public ::testing::Test {
  protected:
    void SetUp() override {
        test::reset_driver_state();
        // Built without an answer function, this line only delivers what a test queues; once that
        // is used up, reads end in a time-out.
        auto owned = std::make_unique<test::MemoryLine>();
        line = owned.get();
        rs232::attach_line(4, std::move(owned));
        ASSERT_EQ(kv_init_serial(4, 9600, 0.1, 1, 1, 2, &id), 0);
    }
    void TearDown() override { rs232::CloseCom(4); }
    test::MemoryLine* line = nullptr;
    int id = 0;
};

TEST_F(OddBlocks, ATextOfMoreThan99BytesIsCutAndTheNextByteTakenForTheCheck) {
    std::string first99(99, '7');
    std::string block = first99 + "\x03";
    // The check is taken over 99 characters and the ETX, which is what the driver works out when
    // it cuts a text at 99.
    char check = static_cast<char>(kv_calculate_bcc(block.c_str()));
    char reply[KV_BUF_SIZE];

    // The 100th text byte stands where the check belongs: refused with NAK.
    line->queue("\x02" + std::string(121, '7') + "\x03" + check);
    EXPECT_EQ(kv_receive_and_ack(id, reply), KV_ERR_READ) << "nothing more comes after the NAKs";
    EXPECT_EQ(line->written(), "\x15\x15") << "the first 99 bytes, then the 21 behind them, both refused";

    // A check after exactly 99 bytes fits them: the text is those 99 bytes.
    line->flush_input();
    // No ETX is queued: after 99 bytes the driver stops looking for one and takes the next byte as
    // the check, which still has to include the ETX in its sum.
    line->queue("\x02" + first99 + check);
    EXPECT_EQ(kv_receive_and_ack(id, reply), 0);
    // The last two bytes of a text are dropped as its CR and LF, whatever they are: 99 - 2 leaves
    // 97.
    EXPECT_EQ(std::string(reply), first99.substr(0, 97));
}

// Dropping two bytes from a text of none or one must stop at the empty string and not go below its
// start.
TEST_F(OddBlocks, ATextShorterThanTwoBytesGivesAnEmptyReply) {
    for (std::string text : {"", "5"}) {
        SCOPED_TRACE(testing::Message() << "text \"" << text << "\"");
        line->flush_input();
        std::string block = text + "\x03";
        line->queue("\x02" + block + std::string(1, static_cast<char>(kv_calculate_bcc(block.c_str()))));
        // The old content shows that the reply is really overwritten with an empty string.
        char reply[KV_BUF_SIZE] = "old";
        EXPECT_EQ(kv_receive_and_ack(id, reply), 0) << text;
        EXPECT_STREQ(reply, "") << text;
    }
}

// 93 bytes of text and 10 around them make the longest frame, 103 bytes. This call only sends and
// does not wait for an answer, so it returns 0 on a silent line. One byte more is refused, and the
// unchanged count shows that not even a part went out.
TEST_F(OddBlocks, AFrameThatDoesNotFitIsRefusedBeforeAnythingIsSent) {
    std::string fits(93, '1'), too_long(94, '1');
    EXPECT_EQ(kv_send_x3_28_message(id, "sr", fits.c_str()), 0);
    EXPECT_EQ(line->written().size(), 103u);
    EXPECT_EQ(kv_send_x3_28_message(id, "sr", too_long.c_str()), KV_ERR_WRITE);
    EXPECT_EQ(line->written().size(), 103u);
}

} // namespace
