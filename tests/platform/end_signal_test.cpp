// The end by a signal is bounded whatever the program still does: each case runs as a child process
// of this test program that keeps itself alive in its own way after SIGTERM, and the parent times how
// long the child lives on and how it ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "platform/ui/ui_extra.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const kCaseSetting = "KV_END_SIGNAL_CASE";
const char* const kReadySetting = "KV_END_SIGNAL_READY";

std::atomic<bool> signalled{false};
void note_signal(int) {
    signalled = true;
}
void record_and_return(int) {
    EndSignalRecorded(); // the end is recorded, but nothing ends the loop below
}

// Tells the parent that the handler is in place, and which folder of remembered settings the test
// program made for this child: ended by a signal, the child cannot remove it.
void ready() {
    std::ofstream(std::getenv(kReadySetting)) << std::getenv("XDG_CONFIG_HOME");
}

// The child's side: what keeps it alive is named by the setting.
TEST(EndSignalChild, KeepsItselfAlive) {
    const char* which = std::getenv(kCaseSetting);
    if (which == nullptr)
        GTEST_SKIP() << "runs only as the child of EndSignal.TheEndIsBoundedWhateverStillRuns";
    std::string c = which;
    if (c == "loop") {
        // The end recorded, then an event loop that never ends.
        SetEndSignalCallback(record_and_return);
        ready();
        for (;;)
            ProcessSystemEventsWait(10);
    }
    if (c == "stuck") {
        // Stuck before the end is recorded, without event processing: the callback never runs.
        SetEndSignalCallback(record_and_return);
        ready();
        for (;;)
            std::this_thread::sleep_for(1s);
    }
    if (c == "popup") {
        // A popup opened after the signal has nobody to answer it: it returns at once.
        SetEndSignalCallback(note_signal);
        ready();
        while (!signalled)
            ProcessSystemEventsWait(10);
        int answer = MessagePopup("Ende", "Wartet niemand?");
        std::fprintf(stderr, "popup gave %d\n", answer);
        EndSignalRecorded();
        EndAsSignalled();
    }
    FAIL() << "no such case " << c;
}

struct Case {
    const char* name;
    double at_least, at_most; // seconds from the signal to the end
    const char* said;         // on standard error, or nothing
};

TEST(EndSignal, TheEndIsBoundedWhateverStillRuns) {
    const double grace = EndSignalGrace, latest = EndSignalLatest;
    const Case cases[] = {
        {"loop", grace - 0.1, grace + 1.5,
         "ui: the program was still running 2 s after recording its end by a signal: ended now"},
        {"stuck", latest - 0.1, latest + 1.5,
         "ui: the program was still running 12 s after an end signal: ended now"},
        {"popup", 0, 1.5, nullptr},
    };
    char folder[] = "/tmp/kv-end-signal-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    struct Run {
        pid_t pid = -1;
        std::string ready, err;
        Clock::time_point signalled;
    } runs[std::size(cases)];
    // All at once: the longest case sets the time the test takes.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Run& r = runs[i];
        r.ready = std::string(folder) + "/" + cases[i].name + ".ready";
        r.err = std::string(folder) + "/" + cases[i].name + ".err";
        r.pid = test::start_child("EndSignalChild.KeepsItselfAlive",
                                  {{kCaseSetting, cases[i].name}, {kReadySetting, r.ready}}, r.err);
        ASSERT_GT(r.pid, 0) << cases[i].name;
    }
    for (Run& r : runs) {
        struct stat st {};
        for (auto end = Clock::now() + 20s; ::stat(r.ready.c_str(), &st) != 0 && Clock::now() < end;)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(::stat(r.ready.c_str(), &st), 0) << "the child never got ready";
        ::kill(r.pid, SIGTERM);
        r.signalled = Clock::now();
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Run& r = runs[i];
        SCOPED_TRACE(c.name);
        int status = 0;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            r.signalled + std::chrono::duration<double>(c.at_most) - Clock::now());
        bool ended = test::wait_child(r.pid, std::max(left, 0ms), status);
        double lived = std::chrono::duration<double>(Clock::now() - r.signalled).count();
        test::kill_child(r.pid);
        std::ifstream config(r.ready);
        std::string remembered((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
        if (remembered.rfind("/tmp/kv-test-config-", 0) == 0)
            std::filesystem::remove_all(remembered);
        std::ifstream in(r.err);
        std::stringstream said;
        said << in.rdbuf();
        EXPECT_TRUE(ended) << c.name << ": still running " << lived << " s after SIGTERM\n" << said.str();
        if (!ended)
            continue;
        EXPECT_GE(lived, c.at_least) << c.name << ": ended before the program's own end had its time";
        EXPECT_EQ(test::shell_status(status), 143) << c.name << ": " << test::how_ended(status);
        if (c.said != nullptr) {
            EXPECT_NE(said.str().find(c.said), std::string::npos) << said.str();
        } else {
            EXPECT_EQ(said.str().find("ended now"), std::string::npos) << said.str();
            EXPECT_NE(said.str().find("popup gave -"), std::string::npos) << "closed unanswered\n"
                                                                          << said.str();
        }
    }
    std::string command = "rm -rf '" + std::string(folder) + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

} // namespace
