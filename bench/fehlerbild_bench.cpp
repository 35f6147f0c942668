// What the open window "Fehlerbild" costs a run: settings per second of a test run without waits with
// the window open beside closed, in turns of closed then open in the same run on the simulated bus.
// The picture counts in both halves; the open window adds its redraws a few times a second.
#include <QApplication>
#include <QtTest/QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/Fehlerbild.h"
#include "app/Ohmstaffel.h"
#include "bench/main_panel.h"
#include "bench/ratio.h"
#include "driver/kv.h"
#include "platform/gpib/gpib.h"
#include "view/fault_picture_window.h"
#include "view/view.h"

namespace {

using Clock = std::chrono::steady_clock;

long long (*received_total)(int) = nullptr;

} // namespace

int main(int argc, char** argv) {
    // 30,000 settings a half turn, about half a second: a redraw or two of the open window in each, and
    // halves short enough that both see the machine at the same speed.
    int cycles = argc > 1 ? std::atoi(argv[1]) : 1500;
    bool active = false;
    if (!bench::show_main_panel(active))
        return 1;
    received_total = reinterpret_cast<long long (*)(int)>(gpib::library_symbol("kvsim_received_total"));
    if (kv_init_gpib(5, &id) != 0 || received_total == nullptr) {
        std::fprintf(stderr, "fehlerbild_bench: no simulated decade at address 5\n");
        return 1;
    }
    Dekade = id;
    Stellen = 6;
    // A relay that fails at one position: the picture has mismatches to count and colour.
    if (auto stick =
            reinterpret_cast<void (*)(int, int, char, int)>(gpib::library_symbol("kvsim_stick_position")))
        stick(5, 2, '5', 1);
    bench::zero_wait_plan(cycles);

    constexpr int turns = 15;
    std::vector<double> closed, open, ratios;
    long redraws = 0;
    // The window goes before the process's own teardown, on every way out: Qt's platform is gone by then.
    struct CloseWindow {
        ~CloseWindow() { FehlerbildSchluss(); }
    } close_window;
    for (int turn = 0; turn < turns; ++turn) {
        bench::Turn off = bench::test_run(received_total);
        CB_Fehlerbild(0, MENUBAR_FEHLERBILD, nullptr, boxtest);
        view::FaultPictureWindow* w = view::fault_picture_window();
        if (w == nullptr || !QTest::qWaitForWindowExposed(w)) {
            std::fprintf(stderr, "fehlerbild_bench: the window did not come up\n");
            return 1;
        }
        // The operator starts the run on the main panel, which is active again.
        QWidget* main = ui_testing::panel_window(boxtest);
        main->activateWindow();
        if (!QTest::qWaitForWindowActive(main))
            std::fprintf(stderr, "fehlerbild_bench: the main panel did not become active again\n");
        long before = w->redraws();
        bench::Turn on = bench::test_run(received_total);
        redraws += w->redraws() - before;
        w->hide();
        QApplication::processEvents();
        double off_rate = static_cast<double>(off.settings) / off.seconds;
        double on_rate = static_cast<double>(on.settings) / on.seconds;
        closed.push_back(off_rate);
        open.push_back(on_rate);
        ratios.push_back(on_rate / off_rate);
    }
    if (redraws == 0) {
        std::fprintf(stderr, "fehlerbild_bench: the open window was not redrawn during the runs\n");
        return 1;
    }
    std::printf("test run without waits, mode 3, %d cycles, %d turns of window closed then open, medians:\n",
                cycles, turns);
    std::printf("  window closed: %.0f settings/s\n  window open:   %.0f settings/s (%ld redraws in all)\n",
                bench::median(closed), bench::median(open), redraws);
    std::printf("  open/closed of the turns: min %.3f, max %.3f\n",
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    return bench::ratio("fault_picture_on_off", bench::median(ratios), ">=", 0.9) ? 0 : 3;
}
