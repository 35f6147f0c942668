// Rules of the X3.28 exchanges, over a line in memory whose far end answers each write as the test
// says: when the input is discarded, when the link waits, how strays and time-outs are bounded.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/kv.h"
#include "platform/delay.h"
#include "platform/rs232/rs232.h"
#include "tests/support/driver_state.h"
#include "tests/support/memory_line.h"
#include "tests/support/trickle_line.h"

namespace {

using namespace std::chrono_literals;

// Checks the rules of the serial exchanges on lines that live in memory. Exchange attaches such a
// line as port 4 and opens a slot on it; each write of the driver takes the next entry of answers
// as its reply. Writes and waits are noted in events in the order they happen, and a test sets
// frames back to 0 to start again at the first answer. Trickle is a line that sends slowly without
// end or refuses its time-out, for the tests of the rs232 layer and of a failing open.
constexpr char ACK = 0x06, NAK = 0x15, EOT = 0x04;

// A block as the decade sends it: STX, text, ETX, check.
std::string block(const std::string& text) {
    // The check covers the text and the ETX but not the STX, so ETX is added before the
    // calculation and STX after it.
    std::string t = text + "\x03";
    return "\x02" + t + static_cast<char>(kv_calculate_bcc(t.c_str()));
}

// The event of a trace line "[rs232 SECONDS.MICROS] PORT EVENT", or "" when it is not of that form.
std::string traced_event(const std::string& line, const std::string& port) {
    const std::string head = "[rs232 ";
    if (line.rfind(head, 0) != 0)
        return "";
    // The time needs at least one digit before the dot and exactly six behind it. In "[rs232
    // 12.000345] " the dot is at 9 and the bracket at 16, which is 9 + 7.
    std::size_t dot = line.find('.', head.size()), close = line.find("] ", head.size());
    if (dot == std::string::npos || close != dot + 7 || dot == head.size())
        return "";
    // The cast is needed because isdigit is undefined for negative char values.
    for (std::size_t i = head.size(); i < close; ++i)
        if (i != dot && !std::isdigit(static_cast<unsigned char>(line[i])))
            return "";
    if (line.compare(close + 2, port.size(), port) != 0)
        return "";
    return line.substr(close + 2 + port.size());
}

class Exchange : public ::testing::Test {
  protected:
    void SetUp() override {
        test::reset_driver_state();
        // Waits are only written down, not spent, so a test can check their length and place
        // without taking that time.
        platform::set_delay_function([this](double s) { events.push_back("wait " + std::to_string(s)); });
        auto owned = std::make_unique<test::MemoryLine>([this](std::string_view) {
            events.push_back("frame");
            // Writes beyond the end of the list get an empty answer, which the driver sees as
            // silence until its time-out.
            std::size_t n = frames++;
            return n < answers.size() ? answers[n] : std::string();
        });
        // The line is handed over to the rs232 layer; this plain pointer stays usable only until
        // CloseCom(4).
        line = owned.get();
        rs232::attach_line(4, std::move(owned));
        ASSERT_EQ(kv_init_serial(4, 9600, 0.1, 1, 1, 2, &id), 0);
    }
    // The delay function holds a pointer to this fixture and must be gone before the fixture is.
    void TearDown() override {
        platform::set_delay_function(nullptr);
        rs232::CloseCom(4);
    }

    test::MemoryLine* line = nullptr;
    int id = 0;
    std::vector<std::string> answers; // what the far end says to the n-th write
    std::size_t frames = 0;
    std::vector<std::string> events;
};

// In the first case a kept stale ACK would give status 0 after one frame; the expected KV_ERR_EOT
// proves that the fresh answer was read. In the second the first frame brings NAK and ACK together
// and the second frame gets no answer, so success depends on the ACK surviving the resend.
TEST_F(Exchange, TheInputIsDiscardedOncePerExchangeAndNeverBeforeAResend) {
    struct Case {
        const char* name;
        std::string stale; // in the queue before the exchange
        std::vector<std::string> answers;
        int status;
        std::size_t frames;
    } cases[] = {
        {"a stale ACK is discarded", std::string(1, ACK), {std::string(1, EOT)}, KV_ERR_EOT, 1},
        // NAK and ACK at once: the ACK answers the resend, so it must still be there.
        {"nothing discarded before a resend", "", {std::string{NAK, ACK}}, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        line->flush_input();
        line->queue(c.stale);
        answers = c.answers;
        frames = 0;
        EXPECT_EQ(kv_send_x3_28(id, "sr", "1\r\n"), c.status) << c.name;
        EXPECT_EQ(frames, c.frames) << c.name;
    }

    // The poll too: a stale EOT must not stand for the decade's answer.
    line->flush_input();
    line->queue(std::string(1, EOT));
    // The far end sends a full block and then EOT. The reply has lost the CR and LF at the end of
    // the text.
    answers = {block("123456\r\n") + EOT};
    frames = 0;
    char reply[KV_BUF_SIZE];
    EXPECT_EQ(kv_receive_x3_28(id, "po", "", reply), 0);
    EXPECT_STREQ(reply, "123456");
}

// NAK, a byte that is no answer, and ACK: the first two each lead to another frame, and all three
// are followed by a wait. to_string prints six decimals, hence "0.010000".
TEST_F(Exchange, EachAnswerByteIsFollowedByATenMillisecondWait) {
    answers = {std::string(1, NAK), std::string(1, 0x02), std::string(1, ACK)};
    EXPECT_EQ(kv_send_x3_28(id, "sr", "1\r\n"), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"frame", "wait 0.010000", "frame", "wait 0.010000", "frame",
                                                "wait 0.010000"}));
    events.clear();
    frames = 0;
    answers = {};
    EXPECT_EQ(kv_send_x3_28(id, "sr", "1\r\n"), KV_ERR_READ);
    EXPECT_EQ(events, (std::vector<std::string>{"frame"})) << "no answer, no wait";
}

// Two counters run side by side, each allowing five. Five strays and five NAKs followed by ACK
// still succeed with the 11th frame; the sixth of one kind ends the exchange. retry_count shows
// only the NAKs, so it is 0 after strays alone.
TEST_F(Exchange, StraysAndNaksAreBoundedApart) {
    struct Case {
        const char* name;
        std::string answers; // one byte per frame
        int status, retries;
        std::size_t frames;
    } cases[] = {
        {"five NAKs, a stray, ACK", "\x15\x15\x15\x15\x15\x02\x06", 0, 5, 7},
        {"five strays, five NAKs, ACK", "\x02\x30\x02\xFF\x02\x15\x15\x15\x15\x15\x06", 0, 5, 11},
        {"strays only", std::string(50, '\x30'), KV_ERR_RETRIES, 0, 6},
        {"six NAKs", std::string(6, NAK), KV_ERR_RETRIES, 5, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers.clear();
        // Each byte becomes the answer to one frame, so the length of the string limits how many
        // frames are answered.
        for (char b : c.answers)
            answers.push_back(std::string(1, b));
        frames = 0;
        EXPECT_EQ(kv_send_x3_28(id, "sr", "1\r\n"), c.status) << c.name;
        EXPECT_EQ(retry_count, c.retries) << c.name;
        EXPECT_EQ(frames, c.frames) << c.name;
    }
}

// A setting of 91 characters is the longest that fits: with CR and LF it makes 93 bytes of text.
// At 92 the call must refuse before it touches the line or last_msg, because a later read sends
// last_msg again.
TEST_F(Exchange, ASerialTextThatDoesNotFitOneFrameIsRefusedAndTheLastMessageKept) {
    answers = {std::string(1, ACK)};
    char first[8] = "123456";
    ASSERT_EQ(kv_set_value(id, first, 6), 0);
    std::string sent = line->written();

    std::string longest(91, '1'), too_long(92, '1');
    EXPECT_EQ(kv_set_value(id, too_long.data(), 92), KV_ERR_WRITE);
    EXPECT_EQ(kv_err, KV_ERR_WRITE);
    EXPECT_EQ(line->written(), sent) << "nothing went out";
    EXPECT_STREQ(last_msg[id], "123456\r\n") << "a read sends the message that went out";

    frames = 0;
    EXPECT_EQ(kv_set_value(id, longest.data(), 91), 0);
    // The 10 bytes around the text are EOT, four address characters, two code characters, STX, ETX
    // and the check.
    EXPECT_EQ(line->written().size() - sent.size(), 91u + 2 + 10) << "the whole frame, check included";
}

TEST_F(Exchange, TheTraceShowsEveryByteInBothDirectionsWithTimeAndPort) {
    answers = {std::string(1, NAK), std::string(1, ACK)};
    // Set only after the slot was opened, so the trace holds the exchange and nothing of the open.
    setenv("KV_TRACE", "1", 1);
    ::testing::internal::CaptureStderr();
    int status = kv_send_x3_28(id, "sr", "1\r\n");
    std::string err = ::testing::internal::GetCapturedStderr();
    // Cleared before the first assertion, so that a failure here cannot leave the trace on for
    // later tests.
    unsetenv("KV_TRACE");
    ASSERT_EQ(status, 0);
    std::vector<std::string> lines;
    for (std::size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(err.substr(at, nl - at));
    // The group and unit digits are each sent twice, giving 1122. The check B5 is 31, 0D, 0A and
    // 03 combined by exclusive or, which gives 35, with bit 7 set.
    const std::string frame =
        "> 04 31 31 32 32 73 72 02 31 0D 0A 03 B5 \"\\x041122sr\\x021\\r\\n\\x03\\xB5\"";
    const std::vector<std::string> expected = {"input discarded", frame, "< 15 \"\\x15\"", frame,
                                               "< 06 \"\\x06\""};
    ASSERT_EQ(lines.size(), expected.size()) << err;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(traced_event(lines[i], "COM4 (in memory) "), expected[i]) << lines[i];
}

TEST(SerialInit, AFailedTimeOutSettingIsReportedAndChangesNothingElse) {
    test::reset_driver_state();
    auto owned = std::make_unique<test::TrickleLine>();
    owned->refuse_timeout = true;
    rs232::attach_line(2, std::move(owned));
    max_retries = 3;
    bcc_mode = 1;
    int id = 77;
    EXPECT_EQ(kv_init_serial(2, 9600, 1.0, 0, 4, 5, &id), rs232::kBadSettings);
    EXPECT_EQ(kv_err, rs232::kBadSettings);
    EXPECT_EQ(id, 77);
    EXPECT_EQ(max_retries, 3);
    EXPECT_EQ(bcc_mode, 1);
    EXPECT_EQ(group_addr[1], 4) << "the slot stays open";
    EXPECT_EQ(com_port[1], 2);
    rs232::CloseCom(2);
}

} // namespace
