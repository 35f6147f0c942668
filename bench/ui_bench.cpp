// The program on a real X server (run it under tests/e2e/with_xvfb.sh), with keys that come the way an
// operator's do, from the X server through Qt's window-system connection:
//   Escape pressed through XTest at a random moment of a continuous reading, the simulated bus taking
//   2 ms per transfer: the time from the key to the end of the reading, worst of many;
//   the processor time of the whole process over the wall time while it does nothing: at the main
//   panel, and during a settle wait with recording on.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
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

} // namespace

int main(int argc, char** argv) {
    double idle_seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int keys = argc > 2 ? std::atoi(argv[2]) : 40;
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

    // Escape during a continuous reading on a bus of 2 ms per transfer.
    transfer_time(0.002);
    std::random_device seed_source;
    unsigned seed = seed_source();
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> moment(0.02, 0.2);
    std::vector<double> latency, delivered, moments;
    // When Qt hands the key to the program: the rest of the latency is the reading's own end.
    struct Seen : QObject {
        Clock::time_point at{};
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress && at == Clock::time_point{})
                at = Clock::now();
            return false;
        }
    } seen;
    qApp->installEventFilter(&seen);
    for (int i = 0; i < keys; ++i) {
        seen.at = {};
        std::atomic<long long> pressed{0};
        double after = moment(random);
        moments.push_back(after * 1000.0);
        std::thread key([&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(after));
            keyboard.press_escape();
            pressed = Clock::now().time_since_epoch().count();
            keyboard.release_escape();
        });
        CB_Lesen(boxtest, BOXTEST_LESEN, EVENT_COMMIT, nullptr, 0, 0);
        auto ended = Clock::now();
        key.join();
        auto from = Clock::time_point(Clock::duration(pressed.load()));
        if (ended < from) {
            std::fprintf(stderr, "ui_bench: the reading ended before the key\n");
            return 1;
        }
        latency.push_back(std::chrono::duration<double>(ended - from).count() * 1000.0);
        delivered.push_back(std::chrono::duration<double>(seen.at - from).count() * 1000.0);
        QTest::qWait(20); // the release, and nothing left over for the next reading
    }
    transfer_time(0);
    qApp->removeEventFilter(&seen);
    if (std::getenv("KV_BENCH_VERBOSE") != nullptr)
        for (std::size_t i = 0; i < latency.size(); ++i)
            std::printf("  key %zu at %.1f ms: handed over after %.2f ms, reading ended after %.2f ms\n", i,
                        moments[i], delivered[i], latency[i]);
    std::printf("  the key handed to the program: median %.2f ms, worst %.2f ms\n", bench::median(delivered),
                *std::max_element(delivered.begin(), delivered.end()));
    double sum = 0, worst = 0;
    for (double l : latency) {
        sum += l;
        worst = std::max(worst, l);
    }
    std::printf(
        "continuous reading, 2 ms per transfer, %d keys through the X server (seed %u): mean %.2f ms, "
        "worst %.2f ms\n",
        keys, seed, sum / keys, worst);
    ok &= bench::ratio("key_latency_continuous_ms", worst, "<=", 10);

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
