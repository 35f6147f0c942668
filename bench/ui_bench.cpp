// The program on a real X server (run it under tests/e2e/with_xvfb.sh), with keys that come the way an
// operator's do, from the X server through Qt's window-system connection:
//   Escape pressed through XTest at a random moment of a continuous reading, the simulated bus taking
//   2 ms per transfer: the time from the key to the end of the reading, beside the same for a bare Qt
//   window that runs the same loop (process events, a 2 ms transfer) in the same run, keys to the two
//   in turns, measured the same way; the 90th percentile and the worst of each;
//   the processor time of the whole process over the wall time while it does nothing: at the main
//   panel, and during a settle wait with recording on.
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/Ohmstaffel.h"
#include "app/Protokoll.h"
#include "bench/main_panel.h"
#include "bench/ratio.h"
#include "bench/xtest_keyboard.h"
#include "driver/kv.h"
#include "platform/gpib/gpib.h"
#include "tests/support/ui_testing.h"

namespace {

using bench::Clock;

double process_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Processor time over wall time while f runs.
template <typename F> double cpu_share(F f) {
    double cpu = process_seconds();
    auto t = Clock::now();
    f();
    return (process_seconds() - cpu) / bench::seconds_since(t);
}

// The q-th quantile by nearest rank (1: the largest).
double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// The yardstick: a window with nothing in it whose loop only processes events and waits a transfer,
// as the simulated bus does (the same sleep), until Escape.
class BareWindow : public QWidget {
  public:
    void read_until_escape() {
        escape_ = false;
        while (!escape_) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            std::this_thread::sleep_for(std::chrono::duration<double>(0.002));
        }
    }

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape)
            escape_ = true;
        QWidget::keyPressEvent(e);
    }

  private:
    bool escape_ = false;
};

} // namespace

int main(int argc, char** argv) {
    double idle_seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int keys = argc > 2 ? std::atoi(argv[2]) : 60;
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "ui_bench: needs an X server (run it under tests/e2e/with_xvfb.sh)\n");
        return 1;
    }
    bool active = false;
    if (!bench::show_main_panel(active, "xcb"))
        return 1;
    QWidget* window = ui_testing::panel_window(boxtest);
    if (!active) {
        std::fprintf(stderr, "ui_bench: the main panel never became active\n");
        return 1;
    }
    auto transfer_time = reinterpret_cast<void (*)(double)>(gpib::library_symbol("kvsim_transfer_time"));
    if (kv_init_gpib(5, &id) != 0 || transfer_time == nullptr) {
        std::fprintf(stderr, "ui_bench: no simulated decade at address 5\n");
        return 1;
    }
    Dekade = id;
    Stellen = 6;

    bench::XTestKeyboard keyboard; // used by the key thread only
    if (!keyboard.open())
        return 1;
    keyboard.focus(static_cast<unsigned long>(window->winId()));
    bool ok = true;

    // Escape during a continuous reading on a bus of 2 ms per transfer, and during the same loop of a
    // bare Qt window, keys to the two in turns.
    transfer_time(0.002);
    std::random_device seed_source;
    unsigned seed = seed_source();
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> moment(0.02, 0.2);
    // When Qt hands the key to a window: the rest of the latency is the loop's own end.
    struct Seen : QObject {
        Clock::time_point at{};
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress && at == Clock::time_point{})
                at = Clock::now();
            return false;
        }
    } seen;
    qApp->installEventFilter(&seen);
    BareWindow bare;
    bare.setWindowTitle("bare");
    bare.resize(320, 200);
    bare.show();
    struct Side {
        const char* name;
        QWidget* window;
        std::vector<double> latency, delivered, moments;
    } sides[2] = {{"program", window, {}, {}, {}}, {"bare Qt", &bare, {}, {}, {}}};
    // One key to each window first, untimed: Qt's first key of a process sets up its keyboard tables
    // (about 3 ms here), which would otherwise fall on whichever side has the first key.
    for (QWidget* w : {static_cast<QWidget*>(&bare), window}) {
        keyboard.focus(static_cast<unsigned long>(w->winId()));
        if (!QTest::qWaitForWindowActive(w)) {
            std::fprintf(stderr, "ui_bench: a window did not take the keyboard\n");
            return 1;
        }
        keyboard.press_escape();
        keyboard.release_escape();
        QTest::qWait(100);
    }
    for (int i = 0; i < 2 * keys; ++i) {
        Side& side = sides[i % 2];
        keyboard.focus(static_cast<unsigned long>(side.window->winId()));
        if (!QTest::qWaitForWindowActive(side.window)) {
            std::fprintf(stderr, "ui_bench: the %s window did not take the keyboard\n", side.name);
            return 1;
        }
        QTest::qWait(20); // the focus change's own events are done with
        seen.at = {};
        std::atomic<long long> pressed{0};
        double after = moment(random);
        side.moments.push_back(after * 1000.0);
        std::thread key([&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(after));
            // Timed from just before the press goes to the X server: a time taken after the server's
            // reply could come after the key was handled, if this thread is not run again at once.
            pressed = Clock::now().time_since_epoch().count();
            keyboard.press_escape();
            keyboard.release_escape();
        });
        if (&side == &sides[0])
            CB_Lesen(boxtest, BOXTEST_LESEN, EVENT_COMMIT, nullptr, 0, 0);
        else
            bare.read_until_escape();
        auto ended = Clock::now();
        key.join();
        auto from = Clock::time_point(Clock::duration(pressed.load()));
        if (ended < from || seen.at < from) {
            std::fprintf(stderr, "ui_bench: %s: the loop ended before the key\n", side.name);
            return 1;
        }
        side.latency.push_back(std::chrono::duration<double>(ended - from).count() * 1000.0);
        side.delivered.push_back(std::chrono::duration<double>(seen.at - from).count() * 1000.0);
        QTest::qWait(20); // the release, and nothing left over for the next reading
    }
    transfer_time(0);
    qApp->removeEventFilter(&seen);
    bare.hide();
    keyboard.focus(static_cast<unsigned long>(window->winId()));
    for (Side& side : sides) {
        if (std::getenv("KV_BENCH_VERBOSE") != nullptr)
            for (std::size_t i = 0; i < side.latency.size(); ++i)
                std::printf("  %s key %zu at %.1f ms: handed over after %.2f ms, loop ended after %.2f ms\n",
                            side.name, i, side.moments[i], side.delivered[i], side.latency[i]);
        std::printf("  %s: key handed over after median %.2f ms, worst %.2f ms; loop ended after median %.2f "
                    "ms, 90th percentile %.2f ms, worst %.2f ms\n",
                    side.name, bench::median(side.delivered), percentile(side.delivered, 1.0),
                    bench::median(side.latency), percentile(side.latency, 0.9),
                    percentile(side.latency, 1.0));
    }
    std::printf(
        "continuous reading beside a bare Qt loop, 2 ms per transfer, %d keys each through the X server "
        "(seed %u)\n",
        keys, seed);
    ok &= bench::ratio("key_latency_p90_vs_bare_qt",
                       percentile(sides[0].latency, 0.9) / percentile(sides[1].latency, 0.9), "<=", 1.1);
    ok &= bench::ratio("key_latency_worst_vs_bare_qt",
                       percentile(sides[0].latency, 1.0) / percentile(sides[1].latency, 1.0), "<=", 1.5);

    // Doing nothing at the main panel.
    double idle = cpu_share([&] {
        QTimer::singleShot(static_cast<int>(idle_seconds * 1000), [] { QuitUserInterface(0); });
        RunUserInterface();
    });
    // A settle wait with recording on.
    std::string file = "/tmp/ui_bench-" + std::to_string(getpid()) + ".csv";
    if (ProtokollStart(file.c_str()) != 0)
        return 1;
    Taste = 0;
    double waiting = cpu_share([&] { Pause(static_cast<float>(idle_seconds)); });
    ProtokollStop();
    std::remove(file.c_str());
    std::printf("processor time over wall time, %.0f s each: idle at the main panel %.5f, settle wait with "
                "recording on %.5f\n",
                idle_seconds, idle, waiting);
    ok &= bench::ratio("idle_cpu_share", std::max(idle, waiting), "<=", 0.005);
    return ok ? 0 : 3;
}
