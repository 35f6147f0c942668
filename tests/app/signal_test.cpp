// SIGTERM during an endurance test without waits, again and again: the program, started as main()
// starts it (WinMain, then the end by the signal), ends at once with the signal's status and the
// summary row, and never needs the watchdog that bounds the end. Each try is a child process of this
// test program; the signal comes at a moment that differs from try to try.
#include <QAction>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "app/Protokoll.h"
#include "app/Seriell.h"
#include "platform/ui/ui_extra.h"
#include "tests/support/app_fixture.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::click;
using test::Operator;
using test::shown;

const char* const kChildSetting = "KV_SIGNAL_CHILD";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The file's last whole row, without its CR LF.
std::string last_row(const std::string& text) {
    std::size_t end = text.rfind("\r\n");
    if (end == std::string::npos || end == 0)
        return {};
    std::size_t start = text.rfind("\r\n", end - 1);
    start = start == std::string::npos ? 0 : start + 2;
    return text.substr(start, end - start);
}

class SignalChild : public test::App {};

// The child's side: start-up answered, then an endurance test of many cycles without any wait,
// recorded into KV_PROTOKOLL, until the parent's signal ends it.
TEST_F(SignalChild, ZeroWaitEnduranceTest) {
    const char* where = std::getenv(kChildSetting);
    if (where == nullptr)
        GTEST_SKIP() << "runs only as the child of EndBySignal.AZeroWaitEnduranceTestEndsAtEachSigterm";
    // What this run remembers goes with it: the parent removes the folder named here.
    std::ofstream(where) << std::getenv("XDG_CONFIG_HOME");
    platform::set_delay_function(nullptr); // the waits as the program has them
    Operator op;
    op.will(Operator::key(Qt::Key_Return)); // "Suchlauf beendet"; nothing after it is answered
    test::Script script;
    script.when([] { return shown(select_panel); }, [] { click(select_panel, SELECT_OK); });
    script.when([] { return shown(ident_panel); }, [] { click(ident_panel, IDENT_OK); });
    script.when([] { return shown(boxtest); },
                [this] {
                    plan(1, 0, 0, 0, 30000);
                    commit(BOXTEST_DAUERTEST, CB_Dauertest);
                });
    int status = WinMain(nullptr, nullptr, nullptr, 1);
    EndAsSignalled();
    std::fprintf(stderr, "WinMain returned %d without a signal\n", status);
    std::_Exit(3);
}

// The child's side: the main panel up, "Schnittstelle …" chooses the IEC bus, and its bus search,
// slow as behind a LAN gateway, shows its window; the parent's signal comes while it searches.
TEST_F(SignalChild, SearchOfASwitchToTheBus) {
    const char* where = std::getenv(kChildSetting);
    if (where == nullptr)
        GTEST_SKIP() << "runs only as the child of EndBySignal.ASignalDuringTheSearchOfASwitchToTheBusEndsIt";
    std::ofstream(where) << std::getenv("XDG_CONFIG_HOME");
    platform::set_delay_function(nullptr);
    const std::string ready = std::string(where) + ".searching";
    Operator op;
    op.will(Operator::key(Qt::Key_Return)); // the start-up's "Suchlauf beendet" only
    test::Script script, watch;
    script.when([] { return shown(select_panel); }, [] { click(select_panel, SELECT_OK); });
    script.when([] { return shown(ident_panel); }, [] { click(ident_panel, IDENT_OK); });
    script.when([] { return shown(boxtest); },
                [this] {
                    sim.call_time("FindLstn", 0.1); // thirty addresses: three seconds
                    ui_testing::menu_action(boxtest, MENUBAR_SCHNITTSTELLE)->trigger();
                });
    script.when([] { return shown(schnittstelle_panel); },
                [] {
                    SetCtrlVal(schnittstelle_panel, SCHNITTSTELLE_ART, static_cast<int>(VERBINDUNG_IEC));
                    click(schnittstelle_panel, SCHNITTSTELLE_OK); // the search runs inside this click
                });
    watch.when(
        [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle() == "Suchlauf")
                    return true;
            return false;
        },
        [&] { std::ofstream(ready) << "searching\n"; });
    int status = WinMain(nullptr, nullptr, nullptr, 1);
    EndAsSignalled();
    std::fprintf(stderr, "WinMain returned %d without a signal\n", status);
    std::_Exit(3);
}

// A signal while "Schnittstelle …" searches the bus ends the program: the list and the number of
// decades, which the search leads to, do not come up to wait for an answer.
TEST(EndBySignal, ASignalDuringTheSearchOfASwitchToTheBusEndsIt) {
    char folder[] = "/tmp/kv-signal-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string config = std::string(folder) + "/config", err = std::string(folder) + "/err";
    pid_t pid = test::start_child("SignalChild.SearchOfASwitchToTheBus", {{kChildSetting, config}}, err);
    ASSERT_GT(pid, 0);
    struct stat st {};
    const std::string searching = config + ".searching";
    for (auto end = Clock::now() + 20s; ::stat(searching.c_str(), &st) != 0 && Clock::now() < end;)
        std::this_thread::sleep_for(1ms);
    bool started = ::stat(searching.c_str(), &st) == 0;
    if (started)
        ::kill(pid, SIGTERM);
    auto sent = Clock::now();
    int status = 0;
    bool ended = started && test::wait_child(pid, 3s, status);
    double lived = std::chrono::duration<double>(Clock::now() - sent).count();
    test::kill_child(pid);
    std::string said = slurp(err), remembered = slurp(config);
    if (remembered.rfind("/tmp/kv-test-config-", 0) == 0)
        std::filesystem::remove_all(remembered);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(started) << "the search window never came:\n" << said;
    EXPECT_TRUE(ended) << "still running " << lived << " s after SIGTERM\n" << said;
    EXPECT_EQ(test::shell_status(status), 143) << test::how_ended(status) << "\n" << said;
    EXPECT_EQ(said.find("ended now"), std::string::npos) << "the watchdog had to end it:\n" << said;
}

TEST(EndBySignal, AZeroWaitEnduranceTestEndsAtEachSigterm) {
    char folder[] = "/tmp/kv-signal-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> after_us(0, 30000);
    constexpr int kTries = 50;
    constexpr double kBound = 3.0; // seconds from the signal to the end
    for (int i = 0; i < kTries; ++i) {
        const std::string base = std::string(folder) + "/" + std::to_string(i);
        const std::string file = base + ".csv", err = base + ".err", config = base + ".config";
        int wait_us = after_us(random);
        SCOPED_TRACE(testing::Message() << "try " << i << ", SIGTERM " << wait_us << " µs into the test");
        pid_t pid = test::start_child("SignalChild.ZeroWaitEnduranceTest",
                                      {{kChildSetting, config}, {"KV_PROTOKOLL", file}}, err);
        ASSERT_GT(pid, 0);
        bool running = false;
        for (auto end = Clock::now() + 20s; !running && Clock::now() < end;) {
            running = slurp(file).find(";Dauertest;") != std::string::npos;
            std::this_thread::sleep_for(1ms);
        }
        if (!running) {
            test::kill_child(pid);
            FAIL() << "the endurance test never started:\n" << slurp(err);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
        ::kill(pid, SIGTERM);
        auto sent = Clock::now();
        int status = 0;
        bool ended =
            test::wait_child(pid, std::chrono::milliseconds(static_cast<int>(kBound * 1000)), status);
        double lived = std::chrono::duration<double>(Clock::now() - sent).count();
        test::kill_child(pid);
        std::string said = slurp(err), rows = slurp(file), row = last_row(rows);
        std::string remembered = slurp(config);
        if (remembered.rfind("/tmp/kv-test-config-", 0) == 0)
            std::filesystem::remove_all(remembered);
        EXPECT_TRUE(ended) << "still running " << lived << " s after SIGTERM\n" << said;
        EXPECT_EQ(test::shell_status(status), 143) << test::how_ended(status) << "\n" << said;
        EXPECT_EQ(said.find("ended now"), std::string::npos) << "the watchdog had to end it:\n" << said;
        EXPECT_NE(row.find(";Dauertest;"), std::string::npos) << row;
        EXPECT_NE(row.find(";Zusammenfassung;"), std::string::npos) << row;
        EXPECT_NE(row.find("Programm beendet durch SIGTERM"), std::string::npos) << row;
        if (HasFailure())
            break; // one failed try tells it; the others would only repeat it
    }
    std::filesystem::remove_all(folder);
}

} // namespace
