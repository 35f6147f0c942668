// The program over an RS-232 line: a simulated decade's X3.28 face on a kernel pseudo-terminal, and
// every activity checked by what crossed the line, byte for byte.
#include <QAction>
#include <QLineEdit>
#include <QListWidget>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "app/Einstellungen.h"
#include "app/Protokoll.h"
#include "app/Seriell.h"
#include "platform/rs232/device_list.h"
#include "platform/rs232/rs232.h"
#include "sim/pty_server.h"
#include "tests/support/app_fixture.h"
#include "tests/support/memory_line.h"

namespace {

using test::click;
using test::Operator;
using test::shown;

// The frames as the protocol describes them, built here apart from the driver's encoder: group 1,
// unit 2, block check on.
std::string sr(const std::string& setting) {
    // The block is the setting, CR, LF and ETX. Together with the lead-in added below it forms the
    // complete frame of one write.
    std::string block = setting + "\r\n\x03";
    // The block check is the exclusive-or of the block's bytes, including ETX but not the STX
    // before it, with the top bit set. For "123456" the digits give 07, CR and LF turn that into
    // 00, ETX makes it 03, and the byte sent is 83.
    unsigned char x = 0;
    for (char c : block)
        x ^= static_cast<unsigned char>(c);
    // The literal is split after \x04 because a hex escape takes in every hex digit that follows;
    // "\x041122" would be read as a single character. The group and the unit are each sent twice,
    // hence 1122.
    return std::string("\x04"
                       "1122sr\x02") +
           block + static_cast<char>(x | 0x80);
}
// A poll carries no block: EOT, the doubled address, "po" and ENQ. It asks the decade for its
// reading.
const std::string kPoll = "\x04"
                          "1122po\x05";
// Sent in place of a setting when there is none to repeat, as at the first read after opening.
const std::string kEnquirySr = "\x04"
                               "1122sr\x05";
// The program's acknowledgement of the block with the reading. It belongs to the expected bytes
// because they are recorded at the decade's end.
const std::string kAck = "\x06";
// A setting written, and the read that sends it again and polls.
std::string set(const std::string& s) {
    // A write is a single frame. It has a name of its own so that expected sequences read as set
    // and get.
    return sr(s);
}
// A read first sends the last setting again, or the enquiry if last is empty, then polls and
// acknowledges. With an empty last that is 8 + 8 + 1 = 17 bytes.
std::string get(const std::string& last) {
    return (last.empty() ? kEnquirySr : sr(last)) + kPoll + kAck;
}

// Frames are compared in this form, so that a mismatch prints readable bytes instead of control
// characters.
std::string hex(const std::string& bytes) {
    std::string out;
    // Room for a space, two digits and the closing zero, the longest text that one byte produces.
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", c);
        out += b;
    }
    return out;
}

// Needs XDG_CONFIG_HOME to be set, since a null pointer must not be made into a string.
std::string config_file() {
    return std::string(std::getenv("XDG_CONFIG_HOME")) + "/ohmstaffel/ohmstaffel.conf";
}
// A file that does not exist reads as an empty string, so a search for a section in it simply
// finds nothing.
std::string read_config() {
    std::ifstream in(config_file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
void write_config(const std::string& text) {
    // The folders are made first, because opening an output stream creates the file but not the
    // path to it.
    std::filesystem::create_directories(std::filesystem::path(config_file()).parent_path());
    std::ofstream(config_file(), std::ios::binary) << text;
}
// A folder of the test's own, for links and files that stand for devices.
std::string scratch_folder() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array. On
    // failure the result is empty, which callers check, and they also remove the folder.
    char dir_template[] = "/tmp/kv-serial-app-XXXXXX";
    return mkdtemp(dir_template) != nullptr ? dir_template : "";
}

// One simulated decade with its serial face behind a pseudo-terminal. The members are built in the
// order of their declaration, each from the one before it, so that order must stay.
struct FarEnd {
    explicit FarEnd(int group = 1, int unit = 2, bool bcc = true)
        : face(decade, group, unit, bcc), pty(face) {
        // The server starts as soon as the members exist, so a new FarEnd can be opened by its
        // path straight away.
        pty.start();
    }
    sim::Decade decade{6};
    sim::X328Face face;
    sim::PtyServer pty;
};

// Adds to the application fixture a decade on COM1 and the means to compare what crossed the line.
// The program finds the line through KV_COM1, as it would find a real device.
class Serial : public test::App {
  protected:
    void SetUp() override {
        App::SetUp();
        fresh_line();
    }
    // The popup and the ports are dealt with before the base class takes the application down. The
    // environment is cleared last, so that no device or setting reaches the next test.
    void TearDown() override {
        leave();
        App::TearDown();
        for (int port = 1; port <= 4; ++port)
            unsetenv(("KV_COM" + std::to_string(port)).c_str());
        unsetenv("KV_SERIELL");
    }
    // The popup and the ports go with the panels; the next case starts on a new line.
    void leave() {
        // The handle is only valid above zero; it is set back to 0 afterwards so that a second
        // call discards nothing.
        if (schnittstelle_panel > 0)
            DiscardPanel(schnittstelle_panel);
        schnittstelle_panel = 0;
        for (int port = 1; port <= 4; ++port)
            rs232::CloseCom(port);
    }
    // Starts afresh between the cases of one test. The ports are closed before the old far end is
    // replaced, and the address given must match the one the program will use.
    void again(int group = 1, int unit = 2, bool bcc = true) {
        leave();
        restart();
        fresh_line(group, unit, bcc);
    }
    void fresh_line(int group = 1, int unit = 2, bool bcc = true) {
        // The new far end is complete before the assignment destroys the old one.
        line = std::make_unique<FarEnd>(group, unit, bcc);
        ASSERT_TRUE(line->pty.ok()) << line->pty.error();
        // Points COM1 at the program's end of the pseudo-terminal; the tests hold the other end.
        setenv("KV_COM1", line->pty.slave_path().c_str(), 1);
        // The settle and dwell slices (0.1 s) apart from the link's own 10 ms after each answer.
        platform::set_delay_function([this](double s) {
            if (s == 0.1) {
                // Counted before the hook runs, so the first slice is number 1. The function
                // itself does not sleep, which lets long settle and dwell times pass at once.
                ++slices;
                if (on_slice)
                    on_slice(slices);
            }
        });
    }
    // Only loads and shows the panels; no link is chosen yet. It returns nothing because the
    // ASSERT macros can only be used in a function returning void.
    void load_panels() {
        boxtest = LoadPanel(0, "Ohmstaffel.uir", BOXTEST);
        ident_panel = LoadPanel(0, "Ohmstaffel.uir", IDENT);
        select_panel = LoadPanel(0, "Ohmstaffel.uir", SELECT);
        ASSERT_GT(boxtest, 0);
        ASSERT_EQ(SeriellLaden(), 0);
        DisplayPanel(boxtest);
        // Key presses sent by the tests need an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(main_window()));
    }
    // The main panel with the six-decade box on COM1 opened as the program opens it.
    void open_serial(int decades = 6) {
        load_panels();
        // The link has to be chosen before opening, and the panels loaded before both.
        Verbindung = VERBINDUNG_RS232;
        ASSERT_EQ(SeriellOeffnen(), 0);
        Stellen = decades;
        // Drops anything sent while opening, so that the expected bytes begin with the test's own
        // first action.
        line->pty.clear_received();
    }
    // What the decade received, once `n` bytes are there (or two seconds have passed).
    std::string on_line(std::size_t n) {
        // The bytes arrive at the far end on their own time, so the method polls for them. After
        // the deadline it returns what there is, and the caller's comparison then shows what is
        // missing.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (line->pty.received().size() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return line->pty.received();
    }
    // Waits for as many bytes as are expected but compares everything received, so surplus bytes
    // that are already there count as a failure too.
    void expect_line(const std::string& expected, const std::string& what) {
        EXPECT_EQ(hex(on_line(expected.size())), hex(expected)) << what;
    }
    template <typename F> void faults(F f) {
        // The fault settings are changed through with_face, and the change stays in force until
        // the face has used up its count or the far end is replaced.
        line->pty.with_face([&](sim::X328Face& face) {
            f(face.faults());
            return 0;
        });
    }
    std::string title() { return main_window()->windowTitle().toStdString(); }

    std::unique_ptr<FarEnd> line;
};

// Ties the hand-built frames to fixed bytes. Should this fail, the expected values of the tests
// below are wrong, not the program.
TEST(SerialFrames, TheTestsOwnFramesMatchTheDocumentedExample) {
    EXPECT_EQ(hex(sr("123456")), "04 31 31 32 32 73 72 02 31 32 33 34 35 36 0D 0A 03 83");
    EXPECT_EQ(hex(kPoll), "04 31 31 32 32 70 6F 05");
}

TEST_F(Serial, SendSendAndReadAndContinuousReading) {
    short bus_id = 0;
    ASSERT_EQ(kv_init_gpib(5, &bus_id), 0) << "a decade on the bus in the same slot must stay untouched";
    open_serial();
    // The serial decade uses the same index as the one on the bus. Only the chosen link decides
    // which of them is reached.
    ASSERT_EQ(Dekade, bus_id);
    SetCtrlVal(boxtest, BOXTEST_SENDSTRING, "12a456");
    commit(BOXTEST_SENDEN, CB_Senden);
    EXPECT_EQ(dmy1, 0);
    // Sending alone makes one frame, with the letter capitalised and no read behind it.
    expect_line(set("12A456"), "Senden");
    EXPECT_EQ(line->decade.setting(), "12A456");

    line->pty.clear_received();
    // Only the settle time is given, so sending and reading must take exactly 0.5 s / 0.1 s = 5
    // slices.
    plan(1, 0.5, 0, 0, 1);
    slices = 0;
    SetCtrlVal(boxtest, BOXTEST_SENDSTRING, "654321");
    commit(BOXTEST_SETBOX, CB_SetBox);
    // The setting appears twice on the line: once as the write, and once as the repetition that
    // opens every read.
    expect_line(set("654321") + get("654321"), "Senden und lesen");
    EXPECT_EQ(slices, 5) << "the settle time";
    EXPECT_EQ(text_of(BOXTEST_READSTRING), "654321");
    EXPECT_EQ(dmy2, 0);

    line->pty.clear_received();
    sim.clear_log();
    test::Script script;
    // Continuous reading ends only on a key, so Escape is pressed once three complete reads have
    // reached the decade.
    script.when([this] { return line->pty.received().size() >= 3 * get("654321").size(); },
                [this] { press(Qt::Key_Escape); });
    EXPECT_EQ(commit(BOXTEST_LESEN, CB_Lesen), 0);
    std::string read = on_line(3 * get("654321").size());
    std::size_t unit = get("654321").size();
    // The total must be a whole number of reads: the key may end the loop between two reads, but
    // not cut one in half.
    ASSERT_EQ(read.size() % unit, 0u) << hex(read);
    for (std::size_t i = 0; i < read.size(); i += unit)
        EXPECT_EQ(hex(read.substr(i, unit)), hex(get("654321"))) << "read " << i / unit;
    EXPECT_EQ(text_of(BOXTEST_READSTRING), "654321");
    // Continuous reading on the bus involves a local command; over the line nothing of it may
    // reach the bus decade.
    EXPECT_TRUE(test::starting_with(sim.log(), "ibloc").empty()) << "no local command on the bus";
    EXPECT_TRUE(idle());
}

// Settings in the order the run writes them, and what that puts on the line: the run's first read
// polls with the last message, or an enquiry when the decade has been sent nothing yet.
std::string run_on_line(const std::vector<std::string>& first_read_and_steps, std::string last) {
    // With an empty last and the steps "000000" and "111111" the result is the enquiry read, then
    // set and get of "000000", then set and get of "111111".
    std::string out;
    out += get(last);
    for (const auto& s : first_read_and_steps) {
        if (s == "read") { // a step test's first read
            out += get(last);
            continue;
        }
        out += set(s) + get(s);
        // Each read repeats the setting before it, so the last one is carried along, also for a
        // "read" entry that follows later.
        last = s;
    }
    return out;
}

// Each mode is compared as one continuous string of bytes, so a frame too many, too few or out of
// order is noticed wherever it falls.
TEST_F(Serial, EveryTestModeAndTheEnduranceTestByteForByte) {
    std::vector<std::string> up, down;
    for (const char* s :
         {"111111", "222222", "333333", "444444", "555555", "666666", "777777", "888888", "999999", "AAAAAA"})
        up.push_back(s);
    for (const char* s :
         {"999999", "888888", "777777", "666666", "555555", "444444", "333333", "222222", "111111", "000000"})
        down.push_back(s);
    // Takes its first list by value and extends that copy, so up and down can be used again for
    // several cases.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        int mode;
        bool endurance;
        // A step is a setting or the word "read". In mode 3 that word stands between the two
        // directions, where TestDown reads first, finds "AAAAAA" and needs no pre-set.
        std::vector<std::string> steps; // after the first read
    } cases[] = {
        {"mode 1", 1, false, with({"000000"}, up)},
        {"mode 2", 2, false, with({"AAAAAA"}, down)},
        {"mode 3", 3, false, with(with(with({"000000"}, up), {"read"}), down)},
        {"mode 4", 4, false, {"31A2a7", "AAAAAA"}},
        {"endurance, mode 4, two cycles", 4, true, {"31A2A7", "AAAAAA", "31A2A7", "AAAAAA"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        again();
        open_serial();
        // Neither end of the range, so modes 1 and 2 as well as 3 have to begin with their
        // pre-set.
        line->decade.preset("123456");
        SetCtrlVal(boxtest, BOXTEST_POS1, "31a2a7");
        // Settle 0.5 s and dwell 1.0 s make 5 + 10 = 15 slices per setting. The short interval of
        // 0.05 s lets the second endurance cycle follow quickly.
        plan(c.mode, 0.5, 1.0, 0.05, c.endurance ? 2 : 1);
        slices = 0;
        if (c.endurance) {
            EXPECT_EQ(commit(BOXTEST_DAUERTEST, CB_Dauertest), 0);
            // The button's call covers only the first cycle, so the test waits here until the
            // timer has run the second and stopped.
            ASSERT_TRUE(QTest::qWaitFor([this] { return timer_on() == 0 && idle(); }, 5000));
        } else {
            EXPECT_EQ(commit(BOXTEST_TESTEN, CB_Testen), 0);
        }
        std::vector<std::string> steps = c.steps;
        std::string expected;
        // Two settings are written without looking at the decade first, so the sequence has no
        // opening read. The letters are capitalised here as the program does it.
        if (c.mode == 4) { // no first read: the two settings alone
            std::string last;
            for (auto s : steps) {
                for (auto& ch : s)
                    ch = ch == 'a' ? 'A' : ch;
                expected += set(s) + get(s);
            }
        } else {
            expected = run_on_line(steps, "");
        }
        expect_line(expected, c.name);
        EXPECT_EQ(line->pty.received().size(), expected.size());
        std::size_t written = 0;
        // Counts the real settings and leaves out the "read" marker, which has no waits. In mode 3
        // these are 1 + 10 + 10 = 21, and 21 * 15 = 315 slices.
        for (const auto& s : steps)
            written += s != "read";
        EXPECT_EQ(slices, static_cast<int>(written) * 15) << "settle 0.5 s and dwell 1 s per setting";
        EXPECT_TRUE(idle());
    }
}

// A refused frame is a failed write, a refused block a failed read. Both bring the same report,
// and the answer decides whether the run stops after that step or goes on.
TEST_F(Serial, ANakingDecadeBringsTheReportAndTheAnswerIsFollowed) {
    struct Case {
        const char* answer;
        bool blocks; // the decade's block refused (a failed read), else its frames refused (a failed write)
        // The pre-set takes 2 messages. A refused write leaves only the read's repetition, 3 in
        // all; a refused block leaves both, 4. Going on after a refused write gives 11 * 2 - 1 =
        // 21.
        long long messages; // the decade took: a write and the read's repetition per step
        const char* setting;
    } cases[] = {{"Ja", false, 3, "111111"}, {"Nein", false, 21, "AAAAAA"}, {"Ja", true, 4, "111111"}};
    for (auto c : cases) {
        SCOPED_TRACE(std::string(c.answer) + (c.blocks ? ", blocks refused" : ", frames refused"));
        again();
        open_serial();
        line->decade.preset("123456");
        // One slice of settle and one of dwell per step, so slice 2 is the dwell of the pre-set
        // and the next transfer is the first loop step.
        plan(1, 0.1, 0.1, 0, 1);
        // In the pre-set's dwell: the first loop step's write (or the block of its read) fails six times.
        on_slice = [this, c](int n) {
            if (n == 2)
                faults([c](sim::X328Faults& f) { (c.blocks ? f.bad_bcc_blocks : f.nak_frames) = 6; });
        };
        Operator op;
        // "Fehler anzeigen" opens the details and then asks again, so one failure takes three
        // popups.
        op.will(Operator::click("Fehler anzeigen"));
        op.will(Operator::key(Qt::Key_Return)); // the report
        op.will(Operator::click(c.answer));
        commit(BOXTEST_TESTEN, CB_Testen);
        ASSERT_EQ(op.seen.size(), 3u);
        EXPECT_EQ(op.seen[0].title, "RS-232 Fehler");
        EXPECT_EQ(op.seen[0].text, "Programm beenden ?");
        EXPECT_EQ(op.seen[0].buttons, (std::vector<std::string>{"Nein", "Ja", "Fehler anzeigen"}));
        EXPECT_EQ(op.seen[0].enter, "Ja");
        EXPECT_EQ(op.seen[1].title, "RS-232 Fehler");
        EXPECT_EQ(op.seen[1].text, "Fehlermeldungen:\nStatus 300: Die Dekade hat den Block zu oft abgelehnt "
                                   "(Wiederholgrenze)\nSchnittstelle: COM1 (" +
                                       line->pty.slave_path() +
                                       "), 9600 Baud, Gruppe 1, Einheit 2\nWiederholungen: 5\n");
        EXPECT_EQ(op.seen[2].buttons, (std::vector<std::string>{"Nein", "Ja"}));
        std::string refused = sr("111111");
        // Asking for a single byte returns at once with everything received so far; the run has
        // already ended.
        std::string all = on_line(1);
        std::size_t n = 0;
        // The search goes on one position behind each hit, so every occurrence of the frame is
        // counted.
        for (std::size_t at = all.find(refused); at != std::string::npos; at = all.find(refused, at + 1))
            ++n;
        // Refused frames: six attempts at the write plus the accepted repetition by the read make
        // 7. With refused blocks the frame itself is accepted, so the write and the repetition
        // give at least 2.
        EXPECT_GE(n, c.blocks ? 2u : 7u) << "the write and the read's repetition, and the refused ones";
        EXPECT_EQ(line->decade.received(), c.messages);
        // Even after the failed write the decade stands at "111111", because the read that follows
        // sends the setting again.
        EXPECT_EQ(line->decade.setting(), c.setting);
        EXPECT_TRUE(idle());
    }
}

// Reads the results file back and checks that a failed transfer over the line appears with its own
// status, in the row of its step and in the summary.
TEST_F(Serial, TheResultsFileCarriesTheLinesStatusCodes) {
    std::string file = std::string(::testing::TempDir()) + "kv_serial_lauf.csv";
    // A file left by an earlier run is removed, so that the number of rows below depends on this
    // run alone.
    std::remove(file.c_str());
    open_serial();
    line->decade.preset("123456");
    plan(1, 0.1, 0.1, 0, 1);
    on_slice = [this](int n) {
        if (n == 2) // the first loop step's write is refused six times
            faults([](sim::X328Faults& f) { f.nak_frames = 6; });
    };
    Operator op;
    op.will(Operator::click("Nein"));
    ASSERT_EQ(ProtokollStart(file.c_str()), 0);
    commit(BOXTEST_TESTEN, CB_Testen);
    // The log is closed before the file is read, so the summary row is in it.
    ProtokollStop();
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<std::string>> rows;
    // Rows end with CR LF, and at moves two characters past each end. Text after the last line end
    // would not become a row.
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        std::vector<std::string> fields;
        std::string row = text.substr(at, end - at);
        // The fields are split at each semicolon, empty ones included, so the positions stay in
        // step with the header. Quoted fields are not treated specially.
        for (std::size_t f = 0, semi;; f = semi + 1) {
            semi = row.find(';', f);
            fields.push_back(row.substr(f, semi == std::string::npos ? std::string::npos : semi - f));
            if (semi == std::string::npos)
                break;
        }
        rows.push_back(fields);
    }
    // Fatal, since the rows up to number 12 are read by index below.
    ASSERT_EQ(rows.size(), 1u + 11u + 1u) << "header, eleven steps and the summary:\n" << text;
    // The columns by their names in the header (behind the byte-order mark).
    auto col = [&](const std::string& name) {
        for (std::size_t i = 0; i < rows[0].size(); ++i)
            if (rows[0][i] == name || rows[0][i] == "\xEF\xBB\xBF" + name)
                return i;
        ADD_FAILURE() << "no column " << name;
        // The type is spelled out because all returns of the lambda must have the same type as the
        // index above.
        return std::size_t{0};
    };
    const std::size_t sent = col("Einstellung gesendet"), ws = col("Status Senden"), rs = col("Status Lesen"),
                      verdict = col("Ergebnis"), answer = col("Antwort"),
                      failed = col("Fehlerhafte Übertragungen");
    // Row 0 is the header and row 1 the pre-set, so row 2 is the first loop step, the one that was
    // refused.
    EXPECT_EQ(rows[2][sent], "111111");
    EXPECT_EQ((std::vector<std::string>{rows[2][ws], rows[2][rs], rows[2][verdict], rows[2][answer]}),
              (std::vector<std::string>{"300", "0", "Übertragungsfehler", "Nein"}));
    // Rows 3 to 11 are the other nine steps. None may carry over the status 300 of the failed one.
    for (std::size_t i = 3; i < 12; ++i)
        EXPECT_EQ(rows[i][ws] + ";" + rows[i][rs], "0;0") << rows[i][sent];
    EXPECT_EQ(rows[12][verdict], "Zusammenfassung");
    EXPECT_EQ(rows[12][failed], "1") << "one failed transfer";
    std::remove(file.c_str());
}

// The faults last for the whole case, so each reading fails. The first report is answered "Nein",
// which leads to a second reading and a second report, and that one is opened for its details and
// then ended.
TEST_F(Serial, EachFaultOfTheLineIsNamedInTheReport) {
    struct Case {
        const char* name;
        std::function<void(sim::X328Faults&)> fault;
        const char* status_line;
        // Set only where the port itself reported an error. When the decade did answer, though
        // badly, the details must have no port line.
        const char* port_line; // or none
    } cases[] = {
        {"every frame refused", [](sim::X328Faults& f) { f.nak_frames = 1 << 30; },
         "Status 300: Die Dekade hat den Block zu oft abgelehnt (Wiederholgrenze)\n", nullptr},
        {"EOT in place of the answer", [](sim::X328Faults& f) { f.eot_answer = true; },
         "Status 301: Die Dekade hat mit EOT geantwortet\n", nullptr},
        {"a silent decade", [](sim::X328Faults& f) { f.silent = true; }, "Status 231: Lesen fehlgeschlagen\n",
         "Port: Zeitüberschreitung (-299)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        again();
        open_serial();
        faults(c.fault);
        // "Nein" reads on, and the second report is answered "Ja" after a look at the report.
        Operator op;
        op.will(Operator::click("Nein"));
        op.will(Operator::click("Fehler anzeigen"));
        op.will(Operator::key(Qt::Key_Return));
        op.will(Operator::click("Ja"));
        auto started = std::chrono::steady_clock::now();
        // -1 because the reading was ended from an error report and not by the key.
        EXPECT_EQ(commit(BOXTEST_LESEN, CB_Lesen), -1);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_EQ(op.seen.size(), 4u);
        EXPECT_EQ(op.seen[0].title, "RS-232 Fehler");
        EXPECT_EQ(op.seen[1].title, "RS-232 Fehler");
        // The popups are the first report, the second report, its details and the last question,
        // so the details are number 2.
        const std::string& text = op.seen[2].text;
        EXPECT_NE(text.find(c.status_line), std::string::npos) << text;
        EXPECT_NE(text.find("COM1 (" + line->pty.slave_path() + ")"), std::string::npos) << text;
        EXPECT_NE(text.find("Wiederholungen: "), std::string::npos) << text;
        if (c.port_line) {
            EXPECT_NE(text.find(c.port_line), std::string::npos) << text;
            // The time is measured with a real clock because the time-out is spent waiting on the
            // line, not in the simulated delays. Two silent reads take at least twice SerZeit, and
            // three seconds are allowed on top.
            EXPECT_GE(took, 2 * SerZeit) << "two reads, each waiting the time-out";
            EXPECT_LT(took, 2 * SerZeit + 3) << "nothing waits longer than the time-out";
        } else {
            EXPECT_EQ(text.find("Port: "), std::string::npos) << text;
        }
        EXPECT_EQ(Taste, 0);
        EXPECT_TRUE(idle());
    }
}

// A USB-serial cable pulled and put back: the decade comes back behind the same name (a link in a
// folder of the test's own, pointed at a new terminal). The exchange that finds the line gone brings
// one report whose details say that the line is opened again; the run goes on over the new line with
// nobody choosing "Schnittstelle" again.
TEST_F(Serial, ALinePulledAndPutBackIsOpenedAgainAndTheRunGoesOn) {
    struct Case {
        const char* name;
        int swap_at;         // the slice in which the cable is pulled and put back
        const char* status;  // the failed transfer's status line
        const char* details; // what the report says of the line
    } cases[] = {
        // Step 2's settle time: its read-back finds the line gone, the next step opens it again.
        {"pulled before a read-back", 3, "Status 230: Senden fehlgeschlagen\n",
         "Die Leitung ist verloren (Gerät getrennt oder geschlossen); sie wird vor dem nächsten Austausch "
         "wieder geöffnet.\n"},
        // Step 2's dwell: step 3's write finds it gone, its read-back opens it again.
        {"pulled before a write", 4, "Status 230: Senden fehlgeschlagen\n",
         "Die Leitung war verloren (Gerät getrennt oder geschlossen) und ist wieder geöffnet.\n"},
    };
    // Writable, since mkdtemp puts the final name into it.
    char folder[] = "/tmp/kv-serial-app-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/ttyUSB0";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        again();
        ASSERT_EQ(::symlink(line->pty.slave_path().c_str(), link.c_str()), 0);
        // COM1 gets the link and not the terminal behind it. Opening the same name again thus
        // leads to whichever terminal the link points at by then.
        setenv("KV_COM1", link.c_str(), 1);
        open_serial();
        // At zero the run needs no pre-set, so with two slices per step the slices 3 and 4 are the
        // settle time and the dwell of the second step.
        line->decade.preset("000000");
        plan(1, 0.1, 0.1, 0, 1);
        slices = 0;
        on_slice = [&](int n) {
            if (n != c.swap_at)
                return;
            // The far end is destroyed first, which closes the line under the open port. Only then
            // is the link pointed at a new one; it has to be removed before, because symlink does
            // not replace an existing name.
            line.reset();
            ::unlink(link.c_str());
            line = std::make_unique<FarEnd>();
            ASSERT_EQ(::symlink(line->pty.slave_path().c_str(), link.c_str()), 0);
        };
        Operator op;
        op.will(Operator::click("Fehler anzeigen"));
        op.will(Operator::key(Qt::Key_Return)); // the report
        // Two answers belong to the details, and this third one lets the run go on.
        op.will(Operator::click("Nein"));       // the run goes on
        op.otherwise(Operator::click("Nein"));  // and on, should more reports come
        commit(BOXTEST_TESTEN, CB_Testen);
        ASSERT_EQ(op.seen.size(), 3u) << "one report, not one per step";
        EXPECT_EQ(op.seen[0].title, "RS-232 Fehler");
        const std::string& text = op.seen[1].text;
        EXPECT_NE(text.find(c.status), std::string::npos) << text;
        EXPECT_NE(text.find("Port: Die Gegenstelle hat die Leitung geschlossen (-210)\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find(c.details), std::string::npos) << text;
        EXPECT_NE(text.find("COM1 (" + link + ")"), std::string::npos) << text;
        // The new decade has seen none of the earlier steps. Its setting can only be "AAAAAA" if
        // the later steps reached it.
        EXPECT_EQ(line->decade.setting(), "AAAAAA") << "the steps after the failed one reached the new line";
        // The first byte must be the EOT that opens a frame, so the new line does not begin with
        // the tail of a broken one.
        EXPECT_EQ(hex(on_line(1).substr(0, 1)), hex(std::string(1, '\x04'))) << "the new line carried frames";
        EXPECT_FALSE(rs232::line_lost(1));
        EXPECT_TRUE(idle());
        ::unlink(link.c_str());
    }
    ::rmdir(folder);
}

// The same during a continuous reading: one report, then the readings of the decade behind the new line.
TEST_F(Serial, AContinuousReadingGoesOnOverALinePutBack) {
    char folder[] = "/tmp/kv-serial-app-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/ttyUSB0";
    ASSERT_EQ(::symlink(line->pty.slave_path().c_str(), link.c_str()), 0);
    // As in the test run above, the port is given the link, so that opening it again finds the new
    // terminal.
    setenv("KV_COM1", link.c_str(), 1);
    open_serial();
    line->decade.preset("123456");
    // Nothing has been sent to this decade, so each read opens with the enquiry and has the length
    // of get("").
    const std::size_t one_read = get("").size();
    Operator op;
    op.will(Operator::click("Fehler anzeigen"));
    op.will(Operator::key(Qt::Key_Return));
    op.will(Operator::click("Nein"));
    op.otherwise(Operator::click("Nein"));
    // Without this, a report at each reading would be answered "Nein" for ever. From the sixth
    // popup on, "Ja" is lined up to end the loop.
    op.at_popup = [&] { // a report at every reading ends it after a few
        if (op.seen.size() >= 6)
            op.will(Operator::click("Ja"));
    };
    test::Script script;
    // Two complete reads prove that the old line worked before it is taken away.
    script.when([&] { return line->pty.received().size() >= 2 * one_read; },
                [&] {
                    line.reset();
                    ::unlink(link.c_str());
                    line = std::make_unique<FarEnd>();
                    // A different reading from the first decade's, so the display shows which of
                    // the two was read last.
                    line->decade.preset("654321");
                    ASSERT_EQ(::symlink(line->pty.slave_path().c_str(), link.c_str()), 0);
                });
    // The new far end starts with nothing received, so these three reads all count on the new
    // line.
    script.when([&] { return line->pty.received().size() >= 3 * one_read; },
                [this] { press(Qt::Key_Escape); });
    EXPECT_EQ(commit(BOXTEST_LESEN, CB_Lesen), 0);
    ASSERT_EQ(op.seen.size(), 3u) << "one report, not one per reading";
    EXPECT_NE(op.seen[1].text.find("Port: Die Gegenstelle hat die Leitung geschlossen (-210)\n"),
              std::string::npos)
        << op.seen[1].text;
    EXPECT_NE(op.seen[1].text.find("sie wird vor dem nächsten Austausch wieder geöffnet"), std::string::npos)
        << op.seen[1].text;
    EXPECT_EQ(text_of(BOXTEST_READSTRING), "654321") << "read from the decade behind the new line";
    EXPECT_TRUE(idle());
    ::unlink(link.c_str());
    ::rmdir(folder);
}

// The step in which the key falls is completed, with its read-back, and the question comes before
// the next one. After "Ja" nothing more may go out on the line.
TEST_F(Serial, TheAbortKeyEndsASerialTestRun) {
    open_serial();
    line->decade.preset("000000");
    // Ten slices per step and no pre-set: the third step covers slices 21 to 30, and 22 lies in
    // its settle time.
    plan(1, 0.5, 0.5, 0, 3);
    on_slice = [this](int n) {
        if (n == 22) // the third loop step's settle time
            press(Qt::Key_Escape);
    };
    Operator op;
    op.will(Operator::click("Ja"));
    commit(BOXTEST_TESTEN, CB_Testen);
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].title, "Ohmstaffel");
    EXPECT_EQ(op.seen[0].text, "Testlauf beenden ?");
    std::string received = on_line(1);
    // Time for a stray frame to arrive, so that the comparison below can notice it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(line->pty.received(), received) << "nothing after the answer";
    EXPECT_EQ(line->decade.setting(), "333333") << "the step under way was finished, no further one";
    // The planned count is shown again, although the run stopped in its first cycle.
    EXPECT_EQ(count_shown(), 3);
    EXPECT_TRUE(idle());
}

// Runs the whole program from its entry point, from the environment or the settings file up to the
// quit.
class SerialStartup : public Serial {
  protected:
    // Blocks until the program quits, so answers and scripts have to be set up before the call,
    // and a script has to choose the quit.
    int run() { return WinMain(nullptr, nullptr, nullptr, 1); }
    Operator op;
    test::Script script;
};

// With KV_SERIELL the program goes straight to the number of decades. Neither the bus search nor
// the list of found decades may appear.
TEST_F(SerialStartup, KvSeriellOpensTheDecadeWithoutASearch) {
    struct Case {
        const char* setting;
        int group, unit;
        bool bcc;
        const char* title;
    } cases[] = {
        {"COM1", 1, 2, true, "[RS-232 COM1, 9600 Baud, Gruppe 1, Einheit 2]"},
        {"COM1:19200:3:14:0", 3, 14, false,
         "[RS-232 COM1, 19200 Baud, Gruppe 3, Einheit 14, ohne Blockprüfung]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // The simulated decade gets the same group, unit and block check as the setting names;
        // otherwise it would not answer.
        again(c.group, c.unit, c.bcc);
        setenv("KV_SERIELL", c.setting, 1);
        op.otherwise(Operator::key(Qt::Key_Return));
        bool select_seen = false;
        std::string shown_title, address, reply;
        test::Script s;
        s.when(
            [&] {
                // Kept once true: the condition is looked at again and again, so a list that was
                // shown only briefly is remembered.
                select_seen = select_seen || shown(select_panel);
                return shown(ident_panel);
            },
            [] {
                // Four decades on a box that has six, to see that the number entered here is used
                // for the link as well.
                SetCtrlVal(ident_panel, IDENT_STELLEN, 4);
                click(ident_panel, IDENT_OK);
            });
        s.when([] { return shown(boxtest); },
               [&] {
                   shown_title = title();
                   address = text_of(BOXTEST_ADRESSE);
                   // The transfer takes place inside the running program, before the quit closes
                   // the port.
                   SetCtrlVal(boxtest, BOXTEST_SENDSTRING, "9876");
                   commit(BOXTEST_SETBOX, CB_SetBox);
                   reply = text_of(BOXTEST_READSTRING);
                   ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger();
               });
        EXPECT_EQ(run(), 0);
        EXPECT_TRUE(op.seen.empty()) << "no search report: " << (op.seen.empty() ? "" : op.seen[0].title);
        EXPECT_FALSE(select_seen);
        EXPECT_TRUE(test::starting_with(sim.log(), "FindLstn").empty());
        EXPECT_TRUE(test::starting_with(sim.log(), "SendIFC").empty());
        EXPECT_NE(shown_title.find(c.title), std::string::npos) << shown_title;
        EXPECT_EQ(shown_title.find("SIMULIERTER"), std::string::npos) << shown_title;
        EXPECT_EQ(Stellen, 4);
        EXPECT_EQ(reply, "9876");
        // The simulated decade keeps six digits, and the program sent four, so only the first four
        // are compared.
        EXPECT_EQ(line->decade.setting().substr(0, 4), "9876");
        EXPECT_EQ(group_addr[1], -1) << "the quit closed the slot";
    }
}

// A line that cannot be opened brings one message with its reason, and the program still reaches
// the main panel. The number of decades is not asked for, as there is no decade.
TEST_F(SerialStartup, AFailedOpenNamesPortDeviceAndStatusAndTheMainPanelComesWithoutADecade) {
    // An ordinary file exists and can be opened, so it tells "no such device" apart from "not a
    // serial interface".
    std::string plain = std::string(::testing::TempDir()) + "kv_not_a_tty";
    std::ofstream(plain) << "x";
    struct Case {
        std::string device;
        std::string status;
    } cases[] = {
        {"/nonexistent/ttyX", "Status -203: Das Gerät gibt es nicht (KV_COMn prüfen)"},
        {plain, "Status -206: Das Gerät ist keine serielle Schnittstelle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        again();
        setenv("KV_COM2", c.device.c_str(), 1);
        // COM2, because COM1 already stands for the simulated decade. Group 5 and unit 6 differ
        // from the defaults, so the message must take them from the setting.
        setenv("KV_SERIELL", "COM2:4800:5:6", 1);
        op.will(Operator::key(Qt::Key_Return));
        bool ident_seen = false;
        std::string address;
        test::Script s;
        s.when(
            [&] {
                ident_seen = ident_seen || shown(ident_panel);
                return shown(boxtest);
            },
            [&] {
                address = text_of(BOXTEST_ADRESSE);
                ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger();
            });
        EXPECT_EQ(run(), 0);
        ASSERT_EQ(op.seen.size(), 1u);
        EXPECT_EQ(op.seen[0].title, "Inintialisierungsfehler");
        EXPECT_EQ(op.seen[0].text, " Dekade an COM2 (" + c.device +
                                       "), Gruppe 5, Einheit 6\n"
                                       "kann nicht initialisiert werden !\n" +
                                       c.status);
        EXPECT_FALSE(ident_seen);
        EXPECT_EQ(Dekade, -1);
        EXPECT_EQ(address, " Keine Dekade gewählt");
        // The operator belongs to the fixture and serves both cases, so its record is emptied
        // before the next one.
        op.seen.clear();
    }
    std::remove(plain.c_str());
}

// An adapter unplugged since the last run: its remembered device is gone. The program says so and
// searches the bus, as a start without a line does; the remembered device stays for its return.
TEST_F(SerialStartup, ARememberedDeviceThatIsGoneIsToldAndTheBusSearchFollows) {
    // A folder of its own, in which the link for the unplugged adapter can point at a name that
    // was never created.
    std::string folder = scratch_folder();
    ASSERT_FALSE(folder.empty());
    std::string gone = folder + "/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0";
    std::filesystem::create_symlink(folder + "/ttyUSB0", gone); // the link's end is gone
    // Written before the start, in place of what an earlier run would have saved.
    write_config("[Schnittstelle]\nArt=1\nPort=2\nBaud=4800\nGruppe=1\nEinheit=2\nBCC=1\nGeraet=" + gone +
                 "\n");
    // Should COM2 be opened after all, it is a line in memory, never a device of this machine.
    auto* guard = new test::MemoryLine;
    rs232::attach_line(2, std::unique_ptr<rs232::Line>(guard));
    op.otherwise(Operator::key(Qt::Key_Return));
    std::string shown_title;
    bool listed = false;
    test::Script s; // a start that skips the list still ends
    // Accepts either panel, so a start that wrongly skips the list fails a check instead of
    // waiting for ever.
    s.when([] { return shown(select_panel) || shown(ident_panel); },
           [&] {
               listed = shown(select_panel);
               if (listed)
                   click(select_panel, SELECT_OK);
               else
                   click(ident_panel, IDENT_OK);
           });
    s.when([] { return shown(ident_panel) || shown(boxtest); },
           [] {
               if (shown(ident_panel))
                   click(ident_panel, IDENT_OK);
           });
    s.when([] { return shown(boxtest) && !shown(ident_panel); },
           [&] {
               shown_title = title();
               ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger();
           });
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(listed) << "the list of the bus search";
    ASSERT_GE(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].title, "Schnittstelle");
    EXPECT_EQ(op.seen[0].text,
              "Das gemerkte Gerät " + gone + " ist nicht vorhanden.\nWeiter mit dem IEC-Bus.");
    // Exactly two messages: the missing device first, the end of the search second. Checked as
    // fatal because the second is indexed below.
    ASSERT_EQ(op.seen.size(), 2u);
    EXPECT_EQ(op.seen[1].title, "Suchlauf beendet");
    EXPECT_FALSE(test::starting_with(sim.log(), "FindLstn").empty());
    EXPECT_EQ(guard->written(), "") << "nothing on a line";
    EXPECT_NE(shown_title.find("SIMULIERTER IEC-BUS"), std::string::npos) << shown_title;
    EXPECT_EQ(shown_title.find("RS-232"), std::string::npos) << shown_title;
    EXPECT_EQ(Verbindung, VERBINDUNG_IEC);
    EXPECT_NE(read_config().find("Geraet=" + gone), std::string::npos) << "kept for when it is back";
    std::filesystem::remove_all(folder);
}

// The real program with a bad KV_SERIELL: one line, a non-zero status, and no window. A platform
// that does not exist would make Qt abort with its own lines, so the check comes before Qt starts.
TEST(KvSeriell, EachBadValueGivesItsLineBeforeAnyWindow) {
    struct Case {
        const char* value;
        const char* reason;
    } cases[] = {
        {"COM5", "\"COM5\" is not a port COM1 to COM4"},
        {"COM1:300", "baud rate \"300\" is not 1200, 2400, 4800, 9600 or 19200"},
        {"COM1:9600:16:0", "group \"16\" is not 0 to 15"},
        {"COM1:9600:1", "a group needs its unit (COMn:BAUD:GROUP:UNIT)"},
        {"COM1:9600:1:2:2", "block check \"2\" is not 0 (off) or 1 (on)"},
        {"", "is set but empty: name a port such as COM1, or unset it"},
        {"gar\nbage", "\"gar\\x0Abage\" is not a port COM1 to COM4"},
        {"COM1:9600:1:2:1:0", "has more than five fields"},
        {"COM1:9600:x:2", "group \"x\" is not 0 to 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The two settings of the test come first, and the loop below leaves out any inherited
        // ones, so each name occurs once in the child's environment.
        std::vector<std::string> env{std::string("KV_SERIELL=") + c.value,
                                     "QT_QPA_PLATFORM=no-such-platform"};
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "KV_SERIELL=", 11) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
                env.emplace_back(*e);
        std::vector<char*> envp;
        // envp only points into the strings of env, so env must not be changed from here on.
        for (auto& e : env)
            envp.push_back(e.data());
        // execle needs a null pointer as the end of the list.
        envp.push_back(nullptr);
        // Carries the child's error output, where the program's message is expected.
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // Everything the child needs was prepared before the fork, so that it allocates nothing.
        if (pid == 0) { // only calls that are safe after a fork in a process with threads
            dup2(err[1], 2);
            close(err[0]);
            execle(KV_PROGRAM, KV_PROGRAM, static_cast<char*>(nullptr), envp.data());
            // Reached only if the program could not be started. 127 differs from the expected 2,
            // so this cannot pass for a refused setting.
            _exit(127);
        }
        // The parent's copy of the writing end has to be closed, or the reading below would never
        // come to its end.
        close(err[1]);
        std::string out;
        char buf[512];
        // Reads until the child has closed its end. Waiting for the child first could block both
        // sides if the pipe filled up.
        for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
        close(err[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal, as after an abort in Qt, fails here with its output.
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 2) << out;
        // A single line break also shows that the one inside "gar\nbage" was printed as \x0A and
        // not passed through.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_EQ(out.rfind("Ohmstaffel: KV_SERIELL=\"", 0), 0u) << out;
        EXPECT_NE(out.find(std::string(": ") + c.reason + "; allowed: COMn[:BAUD[:GROUP:UNIT[:BCC]]]"),
                  std::string::npos)
            << out;
    }
}

// Fields left out take their defaults: 9600 baud, group 1, unit 2, block check on. The last two
// rows use the limits 0 and 15 for group and unit, and the port name may be in small letters.
TEST(KvSeriell, GoodValuesAndTheirDefaults) {
    struct Case {
        const char* value;
        int port, baud, group, unit, bcc;
    } cases[] = {
        {"COM1", 1, 9600, 1, 2, 1},
        {"com4", 4, 9600, 1, 2, 1},
        {"COM2:1200", 2, 1200, 1, 2, 1},
        {"COM3:19200:0:15", 3, 19200, 0, 15, 1},
        {"COM1:2400:15:0:0", 1, 2400, 15, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // SeriellLesen starts from the values already set, so without this reset a field left out
        // could keep the previous case's value.
        SeriellGrundstellung();
        char why[200] = "";
        ASSERT_EQ(SeriellLesen(c.value, why, sizeof why), 0) << c.value << ": " << why;
        EXPECT_EQ((std::vector<int>{SerPort, SerBaud, SerGruppe, SerEinheit, SerBcc}),
                  (std::vector<int>{c.port, c.baud, c.group, c.unit, c.bcc}))
            << c.value;
    }
}

} // namespace

namespace {

using test::click;
using test::Operator;
using test::shown;

// Works the popup in which the operator chooses the link, first by setting controls, then by mouse
// and keyboard where the operator's own input matters.
class Schnittstelle : public Serial {
  protected:
    // The main panel on the bus decade at address 5, as after the start-up dialog.
    void open_bus() {
        // The bus decade is opened by hand, without the start-up dialogs, and the log is cleared
        // afterwards so that later checks see only what the popup caused.
        load_panels();
        ASSERT_EQ(kv_init_gpib(5, &id), 0);
        Dekade = id;
        Stellen = 6;
        sim.clear_log();
    }
    // The rows of one of the popup's lists, as shown.
    std::vector<std::string> listed(int control) {
        std::vector<std::string> out;
        // Stays 0 if the list cannot be asked, and the result is then an empty list.
        int n = 0;
        GetNumListItems(schnittstelle_panel, control, &n);
        for (int i = 0; i < n; ++i) {
            char label[600];
            GetLabelFromIndex(schnittstelle_panel, control, i, label, sizeof label);
            out.emplace_back(label);
        }
        return out;
    }
    std::vector<std::string> ports_listed() { return listed(SCHNITTSTELLE_PORT); }
    // Chooses in the popup opened from the menu, and confirms.
    void choose(int art, int port = 1, int baud = 9600, int group = 1, int unit = 2, int bcc = 1) {
        // Opens the popup by the menu each time, so that it begins with the values of the link in
        // use.
        ui_testing::menu_action(boxtest, MENUBAR_SCHNITTSTELLE)->trigger();
        ASSERT_TRUE(shown(schnittstelle_panel));
        SetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_ART, art);
        // SetCtrlVal changes the value without a commit event, so the callback that enables or
        // dims the line's controls is called by hand.
        CB_SchnittstelleArt(schnittstelle_panel, SCHNITTSTELLE_ART, EVENT_COMMIT, nullptr, 0, 0);
        SetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_PORT, port);
        SetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_BAUD, baud);
        SetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_GRUPPE, group);
        SetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_EINHEIT, unit);
        SetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_BCC, bcc);
        click(schnittstelle_panel, SCHNITTSTELLE_OK);
    }
    int dimmed(int control) {
        // -1 tells an attribute that could not be read from both 0 and 1.
        int v = -1;
        GetCtrlAttribute(schnittstelle_panel, control, ATTR_DIMMED, &v);
        return v;
    }
    std::string path_shown() {
        char text[300] = "";
        GetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_PFAD, text);
        return text;
    }
    std::vector<std::string> devices_listed() { return listed(SCHNITTSTELLE_GERAET); }
    // The popup opened from the menu with RS-232 chosen, as the operator chooses it.
    void open_for_line() {
        // Leaves the popup open, so that a test can work on the device list and the path before it
        // confirms or cancels.
        ui_testing::menu_action(boxtest, MENUBAR_SCHNITTSTELLE)->trigger();
        ASSERT_TRUE(shown(schnittstelle_panel));
        SetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_ART, VERBINDUNG_RS232);
        CB_SchnittstelleArt(schnittstelle_panel, SCHNITTSTELLE_ART, EVENT_COMMIT, nullptr, 0, 0);
    }
    // Typed into the path input, key by key, over what it showed.
    void type_path(const std::string& path) {
        // The widget behind the panel's control is needed for real key events. The cast gives null
        // if it is not a line edit, and that is checked next.
        auto* edit =
            qobject_cast<QLineEdit*>(ui_testing::control_widget(schnittstelle_panel, SCHNITTSTELLE_PFAD));
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        // The old text is selected and deleted separately, so that an empty path really leaves an
        // empty field: typing nothing would not replace the selection.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromStdString(path));
    }
    Operator op;
};

TEST_F(Schnittstelle, ThePopupNamesEachPortsDeviceAndSwitchesToTheLineAndBackToTheBus) {
    // The ports show the kinds of entry: COM1 set by the fixture, COM2 without a variable and so
    // with its standard device, COM3 with an empty one, COM4 with a path of its own.
    unsetenv("KV_COM2");
    setenv("KV_COM3", "", 1);
    setenv("KV_COM4", "/dev/serial/by-id/usb-FTDI-if00", 1);
    open_bus();
    ui_testing::menu_action(boxtest, MENUBAR_SCHNITTSTELLE)->trigger();
    ASSERT_TRUE(shown(schnittstelle_panel));
    EXPECT_EQ(ports_listed(),
              (std::vector<std::string>{"COM1: " + line->pty.slave_path(), "COM2: /dev/ttyS1",
                                        "COM3: KV_COM3 leer", "COM4: /dev/serial/by-id/usb-FTDI-if00"}));
    EXPECT_EQ(dimmed(SCHNITTSTELLE_BAUD), 1) << "the line's settings do not count on the bus";
    // The cancel must leave the bus decade open, so no ibonl may appear in the log.
    click(schnittstelle_panel, SCHNITTSTELLE_CANCEL);
    EXPECT_FALSE(shown(schnittstelle_panel));
    EXPECT_TRUE(test::starting_with(sim.log(), "ibonl").empty()) << "a cancel changes nothing";

    test::Script script;
    // The number of decades is asked for during the change of link, so the script that answers has
    // to exist before the choice is confirmed.
    script.when([] { return shown(ident_panel); },
                [] {
                    SetCtrlVal(ident_panel, IDENT_STELLEN, 4);
                    click(ident_panel, IDENT_OK);
                });
    choose(VERBINDUNG_RS232, 1, 4800, 1, 2, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.done() && !shown(ident_panel); }, 2000));
    // Exactly one close: the old decade is given up once, and the serial one does not touch the
    // bus.
    EXPECT_EQ(test::starting_with(sim.log(), "ibonl").size(), 1u) << "the bus decade closed";
    EXPECT_EQ(Stellen, 4);
    EXPECT_NE(title().find("[RS-232 COM1, 4800 Baud, Gruppe 1, Einheit 2]"), std::string::npos) << title();
    EXPECT_EQ(text_of(BOXTEST_ADRESSE), " RS-232 COM1, Gruppe 1, Einheit 2 ");
    line->pty.clear_received();
    SetCtrlVal(boxtest, BOXTEST_SENDSTRING, "2468");
    commit(BOXTEST_SENDEN, CB_Senden);
    expect_line(set("2468"), "a setting over the line");

    // Back to the bus: the search, the list and the number of decades, as at start-up.
    ui_testing::menu_action(boxtest, MENUBAR_SCHNITTSTELLE)->trigger();
    // -1 is no valid value for any of the three, so a control that was not read shows up in the
    // comparison.
    int art = -1, port = -1, baud = -1;
    GetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_ART, &art);
    GetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_PORT, &port);
    GetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_BAUD, &baud);
    EXPECT_EQ((std::vector<int>{art, port, baud}), (std::vector<int>{VERBINDUNG_RS232, 1, 4800}))
        << "the popup shows the link in use";
    click(schnittstelle_panel, SCHNITTSTELLE_CANCEL);
    // The way back to the bus runs the search, whose closing message needs an answer before the
    // list comes.
    op.will(Operator::key(Qt::Key_Return));
    test::Script back;
    back.when([] { return shown(select_panel); }, [] { click(select_panel, SELECT_OK); });
    back.when([] { return shown(ident_panel); }, [] { click(ident_panel, IDENT_OK); });
    line->pty.clear_received();
    choose(VERBINDUNG_IEC);
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].title, "Suchlauf beendet");
    EXPECT_TRUE(back.done());
    EXPECT_EQ(Verbindung, VERBINDUNG_IEC);
    EXPECT_EQ(group_addr[1], -1) << "the serial decade closed";
    EXPECT_NE(title().find("SIMULIERTER IEC-BUS"), std::string::npos) << title();
    EXPECT_EQ(title().find("RS-232"), std::string::npos) << title();
    sim.clear_log();
    SetCtrlVal(boxtest, BOXTEST_SENDSTRING, "135791");
    commit(BOXTEST_SENDEN, CB_Senden);
    // The decade number was confirmed unchanged at 4, so "135791" is cut to "1357". The bus decade
    // has six digits, hence the comparison of the first four.
    EXPECT_EQ(sim.setting(5).substr(0, 4), "1357") << "four decades, as entered on the way";
    EXPECT_EQ(line->pty.received(), "") << "nothing more on the line";
}

// The choice comes in the middle of a step. The run has to unwind first and only then may the
// decade be exchanged, or the rest of the step would go out on the new line.
TEST_F(Schnittstelle, ChoosingTheLineDuringARunEndsTheRunFirst) {
    open_bus();
    plan(1, 0.5, 0.5, 0, 5);
    std::size_t writes_at_choice = 0;
    // Starts with a value other than LAUF_KEINER, so the check below holds only if the script
    // really ran.
    short run_at_ident = -1;
    test::Script script;
    script.when([] { return shown(ident_panel); },
                [&] {
                    run_at_ident = Lauf;
                    click(ident_panel, IDENT_OK);
                });
    on_slice = [&](int n) {
        // Ten slices per step, so slices 31 to 35 are the settle time of the fourth.
        if (n == 34) { // the fourth loop step's settle time
            writes_at_choice = test::starting_with(sim.log(), "ibwrt").size();
            // Called from within the wait, with the run still on the stack, as when the operator
            // uses the menu during a run.
            choose(VERBINDUNG_RS232);
        }
    };
    op.otherwise(Operator::click("Ja"));
    commit(BOXTEST_TESTEN, CB_Testen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.done() && !shown(ident_panel); }, 2000));
    EXPECT_TRUE(op.seen.empty()) << "no question and no report: "
                                 << (op.seen.empty() ? "" : op.seen[0].title);
    EXPECT_GE(writes_at_choice, 4u);
    // Compared with the count taken at the choice, so even the next setting of the interrupted
    // cycle would be noticed.
    EXPECT_EQ(test::starting_with(sim.log(), "ibwrt").size(), writes_at_choice) << "the run wrote no more";
    EXPECT_EQ(run_at_ident, LAUF_KEINER) << "the decade changed only after the run had ended";
    EXPECT_EQ(line->pty.received(), "") << "none of the run's transfers reached the new decade";
    EXPECT_EQ(Verbindung, VERBINDUNG_RS232);
    EXPECT_GT(group_addr[Dekade], -1);
    EXPECT_TRUE(idle());
}

// A choice confirmed in the popup is used at the next start. KV_SERIELL takes precedence over it
// with a line of its own, and KV_GPIB leads back to the bus.
TEST_F(Schnittstelle, TheChosenLinkIsRememberedAndUsedAtTheNextStartUnlessASettingNamesOne) {
    open_bus();
    // The settings file has to be open for the choice to be stored in it.
    ASSERT_EQ(EinstellungenOeffnen(), 0);
    test::Script script;
    script.when([] { return shown(ident_panel); }, [] { click(ident_panel, IDENT_OK); });
    choose(VERBINDUNG_RS232, 1, 4800, 1, 2, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.done() && !shown(ident_panel); }, 2000));
    // Closed before the program is started again, since each start opens the file itself.
    EinstellungenSchliessen();
    struct Case {
        const char* setting; // or none
        const char* value;
        const char* title; // the line the start takes, or none: the bus
    } cases[] = {
        {nullptr, nullptr, "[RS-232 COM1, 4800 Baud, Gruppe 1, Einheit 2]"},
        {"KV_SERIELL", "COM1:19200", "[RS-232 COM1, 19200 Baud, Gruppe 1, Einheit 2]"},
        {"KV_GPIB", KV_SIM_LIBRARY, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "remembered");
        // The next start of the program, with the settings file as the last run left it.
        leave();
        // Panels, globals and driver state are all set back, because the next start happens in the
        // same process and would otherwise find what the last one left.
        for (int* p : {&boxtest, &ident_panel, &select_panel})
            if (*p > 0)
                DiscardPanel(*p);
        Grundstellung();
        test::reset_driver_state();
        if (c.setting)
            setenv(c.setting, c.value, 1);
        op.otherwise(Operator::key(Qt::Key_Return));
        std::string title_shown;
        test::Script next;
        // The list of decades appears only after a bus search. A script waiting for it on a serial
        // start would never get past it.
        if (c.title == nullptr)
            next.when([] { return shown(select_panel); }, [] { click(select_panel, SELECT_OK); });
        next.when([] { return shown(ident_panel); }, [] { click(ident_panel, IDENT_OK); });
        next.when([] { return shown(boxtest); },
                  [&] {
                      title_shown = title();
                      ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger();
                  });
        EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 1), 0);
        if (c.title != nullptr)
            EXPECT_NE(title_shown.find(c.title), std::string::npos) << title_shown;
        else
            EXPECT_EQ(title_shown.find("RS-232"), std::string::npos) << title_shown;
        bool searched = !test::starting_with(sim.log(), "FindLstn").empty();
        // A search of the bus must happen exactly in the case that expects no line.
        EXPECT_EQ(searched, c.title == nullptr);
        // Taken away again, so that the setting does not decide the next case as well.
        if (c.setting)
            unsetenv(c.setting);
        // Emptied for each case; a FindLstn from the one before would count as a search.
        sim.clear_log();
        op.seen.clear();
    }
}

TEST_F(Schnittstelle, TheDevicesPresentAreListedAndAChoiceOfPortOrDeviceFillsThePath) {
    setenv("KV_COM2", "/dev/serial/by-id/usb-FTDI-if00", 1);
    open_bus();
    open_for_line();
    EXPECT_EQ(path_shown(), line->pty.slave_path()) << "the device of the port in use";
    // The devices differ from machine to machine, so the expected rows come from the same function
    // that the popup's list is compared with. A link is shown with its target, and no devices give
    // one row that says so.
    std::vector<std::string> expected;
    for (const auto& d : rs232::serial_devices())
        expected.push_back(d.target.empty() ? d.path : d.path + " → " + d.target);
    if (expected.empty())
        expected.push_back("(keine seriellen Geräte gefunden)");
    EXPECT_EQ(devices_listed(), expected) << "what this machine has, as the serial layer lists it";
    EXPECT_EQ(dimmed(SCHNITTSTELLE_GERAET), 0);
    EXPECT_EQ(dimmed(SCHNITTSTELLE_PFAD), 0);

    // Another port: its device. A device from the list: its path. Both by the operator's own hand.
    auto* ports =
        qobject_cast<QListWidget*>(ui_testing::control_widget(schnittstelle_panel, SCHNITTSTELLE_PORT));
    ASSERT_NE(ports, nullptr);
    // A real mouse click in the middle of the second row, COM2. Setting the value from the program
    // would bring no commit event and leave the path as it was.
    QTest::mouseClick(ports->viewport(), Qt::LeftButton, {}, ports->visualItemRect(ports->item(1)).center());
    EXPECT_EQ(path_shown(), "/dev/serial/by-id/usb-FTDI-if00");
    auto devices = rs232::serial_devices();
    // On a machine without serial devices the list holds only its notice, and there is nothing to
    // choose.
    if (!devices.empty()) {
        auto* list =
            qobject_cast<QListWidget*>(ui_testing::control_widget(schnittstelle_panel, SCHNITTSTELLE_GERAET));
        ASSERT_NE(list, nullptr);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(static_cast<int>(devices.size()) - 1)).center());
        EXPECT_EQ(path_shown(), devices.back().path);
    }
    click(schnittstelle_panel, SCHNITTSTELLE_CANCEL);
    // COM2 still has the path from its variable, although another device was put into the path
    // field before the cancel.
    EXPECT_EQ(rs232::device_path(2), "/dev/serial/by-id/usb-FTDI-if00") << "a cancel changes nothing";

    ui_testing::menu_action(boxtest, MENUBAR_SCHNITTSTELLE)->trigger();
    EXPECT_EQ(dimmed(SCHNITTSTELLE_GERAET), 1) << "the line's device does not count on the bus";
    EXPECT_EQ(dimmed(SCHNITTSTELLE_PFAD), 1);
    click(schnittstelle_panel, SCHNITTSTELLE_CANCEL);
}

// A path typed in: the decade is reached over it, it is remembered, and the next start takes it with
// no KV_COMn. The path is a link in a folder of the test's own to the decade's pseudo-terminal.
TEST_F(Schnittstelle, ATypedPathIsTakenRememberedAndUsedByTheNextStart) {
    std::string folder = scratch_folder();
    ASSERT_FALSE(folder.empty());
    std::string link = folder + "/usb-Ohmstaffel_Dekade_0042-if00-port0";
    std::filesystem::create_symlink(line->pty.slave_path(), link);
    open_bus();
    ASSERT_EQ(EinstellungenOeffnen(), 0);
    test::Script script;
    script.when([] { return shown(ident_panel); }, [] { click(ident_panel, IDENT_OK); });
    open_for_line();
    // COM3 has no variable here, so the typed path is the only thing that can connect it with the
    // decade.
    SetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_PORT, 3);
    // Typed after the port is set, so the path in the field at the confirmation is the typed one.
    type_path(link);
    click(schnittstelle_panel, SCHNITTSTELLE_OK);
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.done() && !shown(ident_panel); }, 2000));
    // The text behind the check is evaluated only when it fails, that is, when there is a first
    // popup to describe.
    EXPECT_TRUE(op.seen.empty()) << op.seen[0].title << ": " << op.seen[0].text;
    EXPECT_EQ(rs232::device_path(3), link);
    EXPECT_EQ(std::string(SerGeraet), link);
    EXPECT_NE(title().find("[RS-232 COM3, 9600 Baud, Gruppe 1, Einheit 2]"), std::string::npos) << title();
    line->pty.clear_received();
    SetCtrlVal(boxtest, BOXTEST_SENDSTRING, "2468");
    commit(BOXTEST_SENDEN, CB_Senden);
    expect_line(set("2468"), "a setting over the typed path");
    // After this the file holds what the next start will find, and the checks on its text below
    // can rely on it.
    EinstellungenSchliessen();
    // The next start must take the device from the file alone: without it, COM3 would be /dev/ttyS2.
    ASSERT_NE(read_config().find("Geraet=" + link), std::string::npos) << read_config();
    ASSERT_NE(read_config().find("Port=3"), std::string::npos) << read_config();

    leave();
    for (int* p : {&boxtest, &ident_panel, &select_panel})
        if (*p > 0)
            DiscardPanel(*p);
    Grundstellung();
    test::reset_driver_state();
    // KV_COM1 also points at this decade, so it is removed: the remembered path has to be the only
    // way to it.
    unsetenv("KV_COM1");
    ASSERT_EQ(rs232::device_path(3), "/dev/ttyS2") << "nothing of the last run is left but the file";
    op.otherwise(Operator::key(Qt::Key_Return));
    std::string title_shown;
    test::Script next;
    next.when([] { return shown(ident_panel); }, [] { click(ident_panel, IDENT_OK); });
    // The transfer is made before the quit, while the port opened from the remembered path is
    // still open.
    next.when([] { return shown(boxtest); },
              [&] {
                  title_shown = title();
                  line->pty.clear_received();
                  SetCtrlVal(boxtest, BOXTEST_SENDSTRING, "1357");
                  commit(BOXTEST_SENDEN, CB_Senden);
                  expect_line(set("1357"), "a setting at the next start");
                  ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger();
              });
    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 1), 0);
    EXPECT_TRUE(next.done());
    EXPECT_TRUE(op.seen.empty()) << op.seen[0].title << ": " << op.seen[0].text;
    EXPECT_NE(title_shown.find("[RS-232 COM3, 9600 Baud"), std::string::npos) << title_shown;
    EXPECT_TRUE(test::starting_with(sim.log(), "FindLstn").empty()) << "no bus search";
    EXPECT_EQ(rs232::device_path(3), link);
    std::filesystem::remove_all(folder);
}

// A path that names no device is refused with its reason, and the popup stays for it to be put
// right: no decade closed, no port given another device, nothing remembered.
TEST_F(Schnittstelle, ABadTypedPathIsRefusedWithItsReasonAndNothingChanges) {
    // The real folder and the plain file in it serve as two of the bad paths: both exist, but
    // neither is a device.
    std::string folder = scratch_folder();
    ASSERT_FALSE(folder.empty());
    std::ofstream(folder + "/plain") << "x";
    struct Case {
        const char* name;
        std::string path;
        // The exact message, so that each path is seen to fail for its own reason and not for a
        // general one.
        std::string said;
    } cases[] = {
        {"relative", "dev/ttyUSB0",
         "Der Pfad „dev/ttyUSB0“ ist nicht absolut: er muss mit / beginnen (etwa /dev/ttyUSB0)."},
        {"not there", "/nonexistent/ttyUSB9", "Das Gerät /nonexistent/ttyUSB9 gibt es nicht."},
        {"a folder", folder, folder + " ist ein Ordner, kein Gerät."},
        {"a file", folder + "/plain", folder + "/plain ist kein Gerät (keine serielle Schnittstelle)."},
        {"control characters", "/dev/tty\x1b[2JS0", "Der Pfad „/dev/tty\\x1B[2JS0“ enthält Steuerzeichen."},
        {"empty", "", "Kein Gerät angegeben: bitte eines aus der Liste wählen oder seinen Pfad eingeben."},
    };
    open_bus();
    ASSERT_EQ(EinstellungenOeffnen(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is emptied for each path, as every refusal must bring exactly one message.
        op.seen.clear();
        op.will(Operator::key(Qt::Key_Return));
        open_for_line();
        if (c.path.find('\x1b') != std::string::npos) // no key types it: as a paste would put it
            SetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_PFAD, c.path.c_str());
        else
            type_path(c.path);
        click(schnittstelle_panel, SCHNITTSTELLE_OK);
        ASSERT_EQ(op.seen.size(), 1u);
        EXPECT_EQ(op.seen[0].title, "Schnittstelle");
        EXPECT_EQ(op.seen[0].text, c.said);
        EXPECT_TRUE(shown(schnittstelle_panel)) << "the popup stays for the path to be put right";
        // The field keeps even the control character, while the message shows it as \x1B.
        EXPECT_EQ(path_shown(), c.path) << "with the path as typed";
        EXPECT_EQ(Verbindung, VERBINDUNG_IEC);
        EXPECT_EQ(Dekade, id) << "the bus decade stays";
        EXPECT_TRUE(test::starting_with(sim.log(), "ibonl").empty()) << "the bus decade stays open";
        EXPECT_EQ(rs232::device_path(1), line->pty.slave_path());
        // The device to be remembered stays empty, and the file checked next has no section for
        // the link at all.
        EXPECT_EQ(std::string(SerGeraet), "");
        EXPECT_EQ(read_config().find("Schnittstelle"), std::string::npos) << read_config();
        // Closes the popup that the refusal left open, so the next path starts from one newly
        // opened by the menu.
        click(schnittstelle_panel, SCHNITTSTELLE_CANCEL);
    }
    EinstellungenSchliessen();
    std::filesystem::remove_all(folder);
}

} // namespace
