// The program's main panel, as the benchmarks that run the whole program start it, and a timed
// zero-wait test run counted by the simulator.
#pragma once

#include <QtTest/QTest>

#include <chrono>
#include <cstdlib>

#include "app/Ohmstaffel.h"
#include "tests/support/ui_testing.h"

namespace bench {

// Loads and shows the main panel as boxtest on the Qt platform named (offscreen unless said); false
// when the run-time or the panel file fails. `active` says whether its window got the keyboard.
inline bool show_main_panel(bool& active, const char* platform = "offscreen") {
    setenv("QT_QPA_PLATFORM", platform, 1);
    if (InitCVIRTE(nullptr, nullptr, nullptr) == 0)
        return false;
    SetCallbackTable(ohmstaffel_callbacks, ohmstaffel_callback_count);
    boxtest = LoadPanel(0, "Ohmstaffel.uir", BOXTEST);
    if (boxtest < 0)
        return false;
    DisplayPanel(boxtest);
    active = QTest::qWaitForWindowActive(ui_testing::panel_window(boxtest));
    return true;
}

// A plan of `cycles` cycles of mode 3 without waits.
inline void zero_wait_plan(int cycles) {
    SetCtrlVal(boxtest, BOXTEST_SELECT, 3);
    SetCtrlVal(boxtest, BOXTEST_WARTEN, 0.0);
    SetCtrlVal(boxtest, BOXTEST_WARTEZEIT, 0.0);
    SetCtrlVal(boxtest, BOXTEST_INTERVALL, 0.0);
    SetCtrlVal(boxtest, BOXTEST_ANZAHL, static_cast<short>(cycles));
}

// One test run: the settings the decade at address 5 received (counted by the simulator, never capped)
// and the seconds it took.
struct Turn {
    long long settings;
    double seconds;
};

inline Turn test_run(long long (*received_total)(int)) {
    long long before = received_total(5);
    auto t = std::chrono::steady_clock::now();
    TestLauf();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    return {received_total(5) - before, s};
}

} // namespace bench
