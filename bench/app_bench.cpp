// The whole program on the simulated bus, on Qt's offscreen platform: (a) a test run's wall time over
// the waits it asked for, (b) settings per second without waits beside bare driver pairs, (c)
// continuous reading beside bare driver reads, (d) the abort key's latency beside the 0.1 s slice.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/Ohmstaffel.h"
#include "driver/kv.h"
#include "platform/gpib/gpib.h"
#include "tests/support/ui_testing.h"

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

int (*history_count)(int) = nullptr;

void plan(int mode, double warten, double wartezeit, int cycles) {
    SetCtrlVal(boxtest, BOXTEST_SELECT, mode);
    SetCtrlVal(boxtest, BOXTEST_WARTEN, warten);
    SetCtrlVal(boxtest, BOXTEST_WARTEZEIT, wartezeit);
    SetCtrlVal(boxtest, BOXTEST_INTERVALL, 0.0);
    SetCtrlVal(boxtest, BOXTEST_ANZAHL, static_cast<short>(cycles));
}

double bare_pairs_per_second(int n) {
    char reading[8];
    auto t = Clock::now();
    for (int i = 0; i < n; ++i) {
        char setting[8] = "123456";
        kv_set_value(Dekade, setting, Stellen);
        kv_get_value(Dekade, reading, Stellen);
    }
    return n / seconds_since(t);
}

double bare_reads_per_second(int n) {
    char reading[8];
    auto t = Clock::now();
    for (int i = 0; i < n; ++i)
        kv_get_value(Dekade, reading, Stellen);
    return n / seconds_since(t);
}

void press_escape() {
    QTest::keyClick(ui_testing::panel_window(boxtest)->windowHandle(), Qt::Key_Escape);
}

} // namespace

int main(int argc, char** argv) {
    int cycles = argc > 1 ? std::atoi(argv[1]) : 10;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (InitCVIRTE(nullptr, nullptr, nullptr) == 0)
        return 1;
    SetCallbackTable(ohmstaffel_callbacks, ohmstaffel_callback_count);
    boxtest = LoadPanel(0, "Ohmstaffel.uir", BOXTEST);
    if (boxtest < 0)
        return 1;
    DisplayPanel(boxtest);
    if (!QTest::qWaitForWindowActive(ui_testing::panel_window(boxtest)))
        std::fprintf(stderr, "app_bench: the main panel never became active\n");
    history_count = reinterpret_cast<int (*)(int)>(gpib::library_symbol("kvsim_history_count"));
    if (kv_init_gpib(5, &id) != 0 || history_count == nullptr) {
        std::fprintf(stderr, "app_bench: no simulated decade at address 5\n");
        return 1;
    }
    Dekade = id;
    Stellen = 6;

    // (a) Mode 3 with 0.1 s settle and dwell.
    plan(3, 0.1, 0.1, cycles);
    int before = history_count(5);
    auto t = Clock::now();
    TestLauf();
    double wall = seconds_since(t);
    int written = history_count(5) - before;
    double asked = written * 0.2;
    std::printf("(a) test run, mode 3, %d cycles: %d settings, %.3f s wall, %.3f s asked for\n", cycles,
                written, wall, asked);
    std::printf("    wall / asked = %.4f, program overhead %.2f %%\n", wall / asked,
                (wall / asked - 1) * 100);

    // (b) The same without waits.
    plan(3, 0, 0, 200);
    before = history_count(5);
    t = Clock::now();
    TestLauf();
    double through_program = (history_count(5) - before) / seconds_since(t);
    double bare = bare_pairs_per_second(4000);
    std::printf(
        "(b) without waits: %.0f settings/s through the program, %.0f bare driver pairs/s, ratio %.3f\n",
        through_program, bare, through_program / bare);

    // (c) Continuous reading for two seconds.
    int reads = 0;
    gpib::set_call_observer([&](std::string_view line) {
        if (line.rfind("ibrd", 0) == 0)
            ++reads;
    });
    QTimer::singleShot(2000, press_escape);
    t = Clock::now();
    CB_Lesen(boxtest, BOXTEST_LESEN, EVENT_COMMIT, nullptr, 0, 0);
    double reading_rate = reads / seconds_since(t);
    gpib::set_call_observer(nullptr);
    double bare_reads = bare_reads_per_second(20000);
    std::printf("(c) continuous reading: %.0f reads/s, %.0f bare driver reads/s, ratio %.3f\n", reading_rate,
                bare_reads, reading_rate / bare_reads);

    // (d) A real key event during a long wait, at different moments within a slice.
    double worst = 0, sum = 0;
    const int trials = 20;
    for (int i = 0; i < trials; ++i) {
        Taste = 0;
        Clock::time_point pressed;
        QTimer::singleShot(300 + i * 7, [&] {
            pressed = Clock::now();
            press_escape();
        });
        Pause(10.0f);
        double latency = seconds_since(pressed);
        worst = std::max(worst, latency);
        sum += latency;
    }
    std::printf("(d) abort key to the end of the wait: mean %.3f s, worst %.3f s; worst / 0.1 s slice = %.2f "
                "(the design allows 2)\n",
                sum / trials, worst, worst / 0.1);
    return 0;
}
