// The whole program on the simulated bus, on Qt's offscreen platform, each figure measured side by
// side in this one run and counted by the simulator (settings received, reads answered, never capped)
// on both sides alike:
//   a test run with 0.1 s waits, its wall time over the waits it asked for;
//   zero-wait test runs, settings per second beside bare driver pairs, rounds in turns;
//   continuous reading, reads per second beside bare driver reads, rounds in turns;
//   the abort key, posted as a real key event by another thread at random moments during a wait.
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtTest/QTest>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/Ohmstaffel.h"
#include "bench/ratio.h"
#include "driver/kv.h"
#include "platform/gpib/gpib.h"
#include "tests/support/ui_testing.h"

namespace {

using bench::Clock;
using bench::seconds_since;

long long (*received_total)(int) = nullptr;
long long (*reads_total)(int) = nullptr;

void plan(int mode, double warten, double wartezeit, int cycles) {
    SetCtrlVal(boxtest, BOXTEST_SELECT, mode);
    SetCtrlVal(boxtest, BOXTEST_WARTEN, warten);
    SetCtrlVal(boxtest, BOXTEST_WARTEZEIT, wartezeit);
    SetCtrlVal(boxtest, BOXTEST_INTERVALL, 0.0);
    SetCtrlVal(boxtest, BOXTEST_ANZAHL, static_cast<short>(cycles));
}

// Escape, pressed and released on the main panel's window from another thread, as the window
// system would deliver it; the moment it was posted.
Clock::time_point post_escape() {
    QWindow* window = ui_testing::panel_window(boxtest)->windowHandle();
    auto posted = Clock::now();
    QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
    return posted;
}

// Settings per second of zero-wait test runs of `cycles` cycles in mode 3.
double program_settings_rate(int cycles) {
    plan(3, 0, 0, cycles);
    long long before = received_total(5);
    auto t = Clock::now();
    TestLauf();
    return static_cast<double>(received_total(5) - before) / seconds_since(t);
}

// The same texts as a test run writes, each set and read back through the driver.
double bare_pairs_rate(int pairs) {
    static const char* texts[] = {"000000", "111111", "222222", "333333", "444444", "555555",
                                  "666666", "777777", "888888", "999999", "AAAAAA"};
    char reading[8], setting[8];
    long long before = received_total(5);
    auto t = Clock::now();
    for (int i = 0; i < pairs; ++i) {
        std::memcpy(setting, texts[i % 11], 7);
        kv_set_value(Dekade, setting, Stellen);
        kv_get_value(Dekade, reading, Stellen);
    }
    return static_cast<double>(received_total(5) - before) / seconds_since(t);
}

// Reads per second of continuous reading, ended by a key after `seconds`.
double program_reads_rate(double seconds) {
    std::thread key([seconds] {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        post_escape();
    });
    long long before = reads_total(5);
    auto t = Clock::now();
    CB_Lesen(boxtest, BOXTEST_LESEN, EVENT_COMMIT, nullptr, 0, 0);
    double rate = static_cast<double>(reads_total(5) - before) / seconds_since(t);
    key.join();
    return rate;
}

double bare_reads_rate(double seconds) {
    char reading[8];
    long long before = reads_total(5);
    auto t = Clock::now();
    while (seconds_since(t) < seconds)
        for (int i = 0; i < 1000; ++i)
            kv_get_value(Dekade, reading, Stellen);
    return static_cast<double>(reads_total(5) - before) / seconds_since(t);
}

// Nanoseconds per call of f, best of five runs of n calls.
template <typename F> double ns_per_call(int n, F f) {
    double best = 1e300;
    for (int r = 0; r < 5; ++r) {
        auto t = Clock::now();
        for (int i = 0; i < n; ++i)
            f(i);
        best = std::min(best, seconds_since(t) * 1e9 / n);
    }
    return best;
}

// Where a step's time goes: the cost of each call a step makes, with nothing pending.
void profile() {
    char reading[8], setting[8] = "123456", text[12];
    static const char* texts[] = {"111111", "222222"};
    const int n = 100000;
    std::printf("profile, ns per call:\n");
    std::printf("  kv_set_value + kv_get_value  %7.0f\n", ns_per_call(n, [&](int) {
                    kv_set_value(Dekade, setting, Stellen);
                    kv_get_value(Dekade, reading, Stellen);
                }));
    std::printf("  kv_get_value                 %7.0f\n",
                ns_per_call(n, [&](int) { kv_get_value(Dekade, reading, Stellen); }));
    std::printf("  ProcessSystemEvents          %7.0f\n", ns_per_call(n, [](int) { ProcessSystemEvents(); }));
    std::printf("  ProcessDrawEvents            %7.0f\n", ns_per_call(n, [](int) { ProcessDrawEvents(); }));
    std::printf("  Anzeigen, same text          %7.0f\n",
                ns_per_call(n, [](int) { Anzeigen(BOXTEST_READSTRING, "123456"); }));
    std::printf("  Anzeigen, new text           %7.0f\n",
                ns_per_call(n, [](int i) { Anzeigen(BOXTEST_SENDSTRING, texts[i & 1]); }));
    std::printf("  Fmt of six ints              %7.0f\n",
                ns_per_call(n, [&](int i) { Fmt(text, "%s<%i%i%i%i%i%i", i, i, i, i, i, i); }));
    std::printf("  Pause(0)                     %7.0f\n", ns_per_call(n, [](int) { Pause(0.0f); }));
}

} // namespace

int main(int argc, char** argv) {
    int cycles = argc > 1 ? std::atoi(argv[1]) : 3;
    // A second argument runs one figure alone, for a profiler: waits, settings, reads or key.
    std::string only = argc > 2 ? argv[2] : "";
    auto run = [&](const char* figure) { return only.empty() || only == figure; };
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (InitCVIRTE(nullptr, nullptr, nullptr) == 0)
        return 1;
    SetCallbackTable(ohmstaffel_callbacks, ohmstaffel_callback_count);
    boxtest = LoadPanel(0, "Ohmstaffel.uir", BOXTEST);
    if (boxtest < 0)
        return 1;
    DisplayPanel(boxtest);
    if (!QTest::qWaitForWindowActive(ui_testing::panel_window(boxtest))) {
        std::fprintf(stderr, "app_bench: the main panel never became active\n");
        return 1;
    }
    received_total = reinterpret_cast<long long (*)(int)>(gpib::library_symbol("kvsim_received_total"));
    reads_total = reinterpret_cast<long long (*)(int)>(gpib::library_symbol("kvsim_reads_total"));
    if (kv_init_gpib(5, &id) != 0 || received_total == nullptr || reads_total == nullptr) {
        std::fprintf(stderr, "app_bench: no simulated decade at address 5\n");
        return 1;
    }
    Dekade = id;
    Stellen = 6;
    bool ok = true;

    QKeyEvent first(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier); // its keyboard device made here

    // A test run with 0.1 s settle and dwell: every setting asks for two waits of one slice.
    if (run("waits")) {
        plan(3, 0.1, 0.1, cycles);
        long long before = received_total(5);
        auto t = Clock::now();
        TestLauf();
        double wall = seconds_since(t);
        long long written = received_total(5) - before;
        double asked = static_cast<double>(written) * 0.2;
        std::printf(
            "test run, mode 3, %d cycles, 0.1 s waits: %lld settings, %.3f s wall, %.3f s asked for\n",
            cycles, written, wall, asked);
        ok &= bench::ratio("waits_wall_over_asked", wall / asked, "<=", 1.01);
    }

    // Zero waits, rounds in turns.
    std::vector<double> program, bare;
    if (run("settings")) {
        program_settings_rate(50); // warm up
        for (int r = 0; r < 9; ++r) {
            program.push_back(program_settings_rate(1000));
            bare.push_back(bare_pairs_rate(20000));
        }
        std::printf("zero waits: median %.0f settings/s through the program, %.0f bare driver pairs/s\n",
                    bench::median(program), bench::median(bare));
        ok &= bench::ratio("zero_wait_settings", bench::median(program) / bench::median(bare), ">=", 0.5);
    }

    // Continuous reading, rounds in turns.
    if (run("reads")) {
        program.clear();
        bare.clear();
        for (int r = 0; r < 7; ++r) {
            program.push_back(program_reads_rate(0.3));
            bare.push_back(bare_reads_rate(0.3));
        }
        std::printf("continuous reading: median %.0f reads/s through the program, %.0f bare driver reads/s\n",
                    bench::median(program), bench::median(bare));
        ok &= bench::ratio("continuous_reads", bench::median(program) / bench::median(bare), ">=", 0.5);
    }

    if (run("profile"))
        profile();

    // The abort key at random moments during a long wait.
    if (run("key")) {
        std::random_device seed_source;
        unsigned seed = seed_source();
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> moment(0.1, 0.4);
        const int trials = 48;
        std::vector<double> latency;
        for (int i = 0; i < trials; ++i) {
            Taste = 0;
            std::atomic<long long> posted{0};
            double after = moment(random);
            std::thread key([&posted, after] {
                std::this_thread::sleep_for(std::chrono::duration<double>(after));
                posted = post_escape().time_since_epoch().count();
            });
            Pause(10.0f);
            auto ended = Clock::now();
            key.join();
            latency.push_back(
                std::chrono::duration<double>(ended - Clock::time_point(Clock::duration(posted.load())))
                    .count());
            SetDefault();
        }
        double sum = 0;
        for (double l : latency)
            sum += l;
        std::printf("abort key, %d keys at random moments (seed %u): mean %.4f s, worst %.4f s\n", trials,
                    seed, sum / trials, *std::max_element(latency.begin(), latency.end()));
        ok &= bench::ratio("abort_key_worst_s", *std::max_element(latency.begin(), latency.end()), "<=", 0.2);
        std::printf("abort key mean %.4f s\n", sum / trials);
    }
    return ok ? 0 : 3;
}
