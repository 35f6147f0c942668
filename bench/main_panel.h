// The program's main panel on Qt's offscreen platform, as the benchmarks that run the whole program
// start it.
#pragma once

#include <QtTest/QTest>

#include <cstdlib>

#include "app/Ohmstaffel.h"
#include "tests/support/ui_testing.h"

namespace bench {

// Loads and shows the main panel as boxtest; false when the run-time or the panel file fails.
// `active` says whether its window got the keyboard.
inline bool show_main_panel(bool& active) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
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

} // namespace bench
