// What the results file costs: settings per second of a test run without waits, with recording on
// beside recording off, measured in turns in the same run (best of each), on the simulated bus.
#include <QApplication>
#include <QWidget>
#include <QtTest/QTest>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/Ohmstaffel.h"
#include "app/Protokoll.h"
#include "driver/kv.h"
#include "platform/gpib/gpib.h"
#include "tests/support/ui_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

int (*history_count)(int) = nullptr;

void plan(int cycles) {
    SetCtrlVal(boxtest, BOXTEST_SELECT, 3);
    SetCtrlVal(boxtest, BOXTEST_WARTEN, 0.0);
    SetCtrlVal(boxtest, BOXTEST_WARTEZEIT, 0.0);
    SetCtrlVal(boxtest, BOXTEST_INTERVALL, 0.0);
    SetCtrlVal(boxtest, BOXTEST_ANZAHL, static_cast<short>(cycles));
}

double settings_per_second() {
    int before = history_count(5);
    auto t = Clock::now();
    TestLauf();
    double s = std::chrono::duration<double>(Clock::now() - t).count();
    return (history_count(5) - before) / s;
}

} // namespace

int main(int argc, char** argv) {
    int cycles = argc > 1 ? std::atoi(argv[1]) : 100;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (InitCVIRTE(nullptr, nullptr, nullptr) == 0)
        return 1;
    SetCallbackTable(ohmstaffel_callbacks, ohmstaffel_callback_count);
    boxtest = LoadPanel(0, "Ohmstaffel.uir", BOXTEST);
    if (boxtest < 0)
        return 1;
    DisplayPanel(boxtest);
    if (!QTest::qWaitForWindowActive(ui_testing::panel_window(boxtest)))
        std::fprintf(stderr, "protokoll_bench: the main panel never became active\n");
    history_count = reinterpret_cast<int (*)(int)>(gpib::library_symbol("kvsim_history_count"));
    if (kv_init_gpib(5, &id) != 0 || history_count == nullptr) {
        std::fprintf(stderr, "protokoll_bench: no simulated decade at address 5\n");
        return 1;
    }
    Dekade = id;
    Stellen = 6;
    plan(cycles);

    char path[] = "/tmp/protokoll-bench-XXXXXX.csv";
    int fd = mkstemps(path, 4);
    if (fd < 0)
        return 1;
    close(fd);
    double off = 0, on = 0;
    for (int turn = 0; turn < 5; ++turn) {
        off = std::max(off, settings_per_second());
        if (ProtokollStart(path) != 0)
            return 1;
        on = std::max(on, settings_per_second());
        ProtokollStop();
    }
    long rows = 0;
    if (FILE* f = std::fopen(path, "r")) {
        for (int c; (c = std::fgetc(f)) != EOF;)
            rows += c == '\n';
        std::fclose(f);
    }
    std::remove(path);
    std::printf("test run without waits, mode 3, %d cycles, best of 5 turns each:\n", cycles);
    std::printf("  recording off: %.0f settings/s\n  recording on:  %.0f settings/s (%ld lines written)\n",
                off, on, rows);
    std::printf("ratio protokoll_on_off %.3f (goal >= 0.8)\n", on / off);
    return 0;
}
