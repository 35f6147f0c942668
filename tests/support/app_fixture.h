// The real program's panels and callbacks on the offscreen platform, over the simulated bus, with
// waits that take no time and let a test act at a chosen slice.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/Einstellungen.h"
#include "app/Ohmstaffel.h"
#include "driver/kv.h"
#include "platform/delay.h"
#include "tests/support/driver_state.h"
#include "tests/support/operator.h"
#include "tests/support/sim_bus.h"
#include "tests/support/ui_testing.h"

namespace test {

class App : public ::testing::Test {
  protected:
    void SetUp() override { start(); }
    void TearDown() override { finish(); }

    // Begins afresh, for a table of cases within one test: no panels, a new bus, all state at its start.
    void restart() {
        finish();
        start();
    }
    void start() {
        // Nothing remembered by an earlier test: no settings file, and none open.
        EinstellungenSchliessen();
        if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
            std::error_code ignored;
            std::filesystem::remove_all(std::string(config) + "/ohmstaffel", ignored);
        }
        gpib::reload_library();
        reset_driver_state();
        Grundstellung();
        ASSERT_TRUE(sim.configure("5/6"));
        platform::set_delay_function([this](double s) {
            waited += s;
            ++slices;
            if (on_slice)
                on_slice(slices);
        });
        SetCallbackTable(ohmstaffel_callbacks, ohmstaffel_callback_count);
    }
    void finish() {
        platform::set_delay_function(nullptr);
        gpib::set_call_observer(nullptr);
        SetMouseCursor(VAL_DEFAULT_CURSOR);
        while (RemovePopup(0) == 0) {
        }
        for (int* p : {&boxtest, &ident_panel, &select_panel})
            if (*p > 0)
                DiscardPanel(*p);
        Grundstellung();
        { // a quit asked for outside the event loop would end the next test's loop at once: spend it
            QTimer quit;
            quit.setSingleShot(true);
            QObject::connect(&quit, &QTimer::timeout, [] { QuitUserInterface(0); });
            quit.start(0);
            RunUserInterface();
        }
        on_slice = nullptr;
        slices = 0;
        calls = writes = 0;
        waited = 0;
        QApplication::processEvents();
    }

    // The panels loaded and the main panel shown, with a six-decade box at address 5 chosen.
    void open_main(int decades = 6) {
        boxtest = LoadPanel(0, "Ohmstaffel.uir", BOXTEST);
        ident_panel = LoadPanel(0, "Ohmstaffel.uir", IDENT);
        select_panel = LoadPanel(0, "Ohmstaffel.uir", SELECT);
        ASSERT_GT(boxtest, 0);
        ASSERT_GT(ident_panel, 0);
        ASSERT_GT(select_panel, 0);
        DisplayPanel(boxtest);
        ASSERT_TRUE(QTest::qWaitForWindowActive(main_window()));
        ASSERT_EQ(kv_init_gpib(5, &id), 0);
        Dekade = id;
        Stellen = decades;
        sim.clear_log();
    }
    QWidget* main_window() { return ui_testing::panel_window(boxtest); }
    void press(Qt::Key key) { QTest::keyClick(main_window()->windowHandle(), key); }
    std::string text_of(int control) {
        char buf[256] = ""; // the most a text display gives, and its end
        GetCtrlVal(boxtest, control, buf);
        return buf;
    }
    int attribute(int control, int attr) {
        int v = -1;
        GetCtrlAttribute(boxtest, control, attr, &v);
        return v;
    }
    bool idle() {
        for (int c = BOXTEST_SENDEN; c <= BOXTEST_ENDE; c++)
            if (attribute(c, ATTR_DIMMED) != 0)
                return false;
        return attribute(BOXTEST_HINWEIS, ATTR_VISIBLE) == 0 && !ui_testing::wait_cursor_shown();
    }
    void plan(int mode, double warten, double wartezeit, double intervall, int anzahl) {
        SetCtrlVal(boxtest, BOXTEST_SELECT, mode);
        SetCtrlVal(boxtest, BOXTEST_WARTEN, warten);
        SetCtrlVal(boxtest, BOXTEST_WARTEZEIT, wartezeit);
        SetCtrlVal(boxtest, BOXTEST_INTERVALL, intervall);
        SetCtrlVal(boxtest, BOXTEST_ANZAHL, static_cast<short>(anzahl));
        TestDauer();
    }
    // The settings the decade received, in order.
    std::vector<std::string> received() { return sim.history(5); }
    int commit(int control, CtrlCallbackPtr cb) { return cb(boxtest, control, EVENT_COMMIT, nullptr, 0, 0); }
    // Runs f when a bus call whose log line starts with `call` is made for the n-th time from now.
    void at_call(const char* call, int n, std::function<void()> f) {
        calls = 0;
        gpib::set_call_observer([this, call, n, f](std::string_view line) {
            if (line.rfind(call, 0) == 0 && ++calls == n)
                f();
        });
    }
    void at_write(int n, std::function<void()> f) { at_call("ibwrt", n, std::move(f)); }
    // Runs f once the event loop turns again.
    void soon(std::function<void()> f) { QTimer::singleShot(0, f); }
    short count_shown() {
        short v = -1;
        GetCtrlVal(boxtest, BOXTEST_COUNT, &v);
        return v;
    }
    int timer_on() { return attribute(BOXTEST_TIMER, ATTR_ENABLED); }

    SimBus sim;
    double waited = 0;
    int slices = 0;
    int calls = 0;
    int writes = 0; // for the tests' own call observers
    std::function<void(int)> on_slice;
};

// Performs steps on panels as their moment comes: each waits for its condition, then acts.
class Script {
  public:
    Script() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (!steps_.empty() && steps_.front().first()) {
                auto act = steps_.front().second;
                steps_.pop_front();
                act();
            }
        });
        timer_.start();
    }
    void when(std::function<bool()> ready, std::function<void()> act) { steps_.emplace_back(ready, act); }
    bool done() const { return steps_.empty(); }

  private:
    QTimer timer_;
    std::deque<std::pair<std::function<bool()>, std::function<void()>>> steps_;
};

inline bool shown(int panel) {
    QWidget* w = ui_testing::panel_window(panel);
    return w != nullptr && w->isVisible();
}

inline void click(int panel, int control) {
    QTest::mouseClick(qobject_cast<QAbstractButton*>(ui_testing::control_widget(panel, control)),
                      Qt::LeftButton);
}

} // namespace test
