// What the results file costs: settings per second of a test run without waits, with recording on
// beside recording off, measured in turns in the same run (best of each), on the simulated bus.
#include <QApplication>
#include <QWidget>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/Ohmstaffel.h"
#include "app/Protokoll.h"
#include "bench/main_panel.h"
#include "bench/ratio.h"
#include "driver/kv.h"
#include "platform/gpib/gpib.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every message the decade ever received; the call history is capped and would miscount a long run.
long long (*received_total)(int) = nullptr;

void plan(int cycles) {
    SetCtrlVal(boxtest, BOXTEST_SELECT, 3);
    SetCtrlVal(boxtest, BOXTEST_WARTEN, 0.0);
    SetCtrlVal(boxtest, BOXTEST_WARTEZEIT, 0.0);
    SetCtrlVal(boxtest, BOXTEST_INTERVALL, 0.0);
    SetCtrlVal(boxtest, BOXTEST_ANZAHL, static_cast<short>(cycles));
}

struct Turn {
    long long settings;
    double seconds;
};

Turn test_run() {
    long long before = received_total(5);
    auto t = Clock::now();
    TestLauf();
    double s = std::chrono::duration<double>(Clock::now() - t).count();
    return {received_total(5) - before, s};
}

long lines_in(const char* path) {
    long lines = 0;
    if (FILE* f = std::fopen(path, "rb")) {
        char block[65536];
        for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
            lines += std::count(block, block + n, '\n');
        std::fclose(f);
    }
    return lines;
}

} // namespace

int main(int argc, char** argv) {
    // 20,000 settings a turn: long enough that a turn shows the steady cost, not the machine's hiccups.
    int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
    bool active = false;
    if (!bench::show_main_panel(active))
        return 1;
    if (!active)
        std::fprintf(stderr, "protokoll_bench: the main panel never became active\n");
    received_total = reinterpret_cast<long long (*)(int)>(gpib::library_symbol("kvsim_received_total"));
    if (kv_init_gpib(5, &id) != 0 || received_total == nullptr) {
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
    // Best of each; a row's cost is what a setting costs more with recording on, per row made.
    constexpr int turns = 5;
    double off = 0, on = 0;
    long long settings = 0;
    long rows = 0, lines = 0;
    for (int turn = 0; turn < turns; ++turn) {
        Turn t = test_run();
        off = std::max(off, static_cast<double>(t.settings) / t.seconds);
        if (ProtokollStart(path) != 0)
            return 1;
        long before = lines_in(path);
        t = test_run();
        ProtokollStop();
        on = std::max(on, static_cast<double>(t.settings) / t.seconds);
        settings += t.settings;
        lines = lines_in(path);
        rows += lines - before;
    }
    std::remove(path);
    double row_ns = (1e9 / on - 1e9 / off) * static_cast<double>(settings) / static_cast<double>(rows);
    std::printf("test run without waits, mode 3, %d cycles, best of %d turns each:\n", cycles, turns);
    std::printf("  recording off: %.0f settings/s\n  recording on:  %.0f settings/s (%ld lines written)\n",
                off, on, lines);
    std::printf("  a row costs the run %.0f ns\n", row_ns);
    return bench::ratio("protokoll_on_off", on / off, ">=", 0.8) ? 0 : 3;
}
