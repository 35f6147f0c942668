// What the results file costs: settings per second of a test run without waits, with recording on
// beside recording off, measured in turns in the same run on the simulated bus. Each turn is a pair,
// off then on, so both halves see the machine in the same state; the figure is the median pair.
#include <QApplication>
#include <QWidget>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
    // 200,000 settings a turn, a few tenths of a second: long enough that a turn shows the steady
    // cost, not the machine's hiccups (turns of 20 ms scattered from 0.5 to 0.9).
    int cycles = argc > 1 ? std::atoi(argv[1]) : 10000;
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
    bench::zero_wait_plan(cycles);

    char path[] = "/tmp/protokoll-bench-XXXXXX.csv";
    int fd = mkstemps(path, 4);
    if (fd < 0)
        return 1;
    close(fd);
    std::remove(path); // each turn writes a new file, header first
    // A row's cost is what a setting costs more with recording on, per row made.
    constexpr int turns = 9;
    std::vector<double> offs, ons, ratios, row_ns;
    long rows = 0;
    for (int turn = 0; turn < turns; ++turn) {
        bench::Turn off = bench::test_run(received_total);
        if (ProtokollStart(path) != 0)
            return 1;
        long before = lines_in(path);
        bench::Turn on = bench::test_run(received_total);
        ProtokollStop();
        rows = lines_in(path) - before;
        std::remove(path);
        double off_rate = static_cast<double>(off.settings) / off.seconds;
        double on_rate = static_cast<double>(on.settings) / on.seconds;
        offs.push_back(off_rate);
        ons.push_back(on_rate);
        ratios.push_back(on_rate / off_rate);
        row_ns.push_back((on.seconds - static_cast<double>(on.settings) / off_rate) * 1e9 /
                         static_cast<double>(rows));
    }
    std::remove(path);
    std::printf("test run without waits, mode 3, %d cycles, %d turns of off then on, medians:\n", cycles,
                turns);
    std::printf("  recording off: %.0f settings/s\n  recording on:  %.0f settings/s (%ld rows a turn)\n",
                bench::median(offs), bench::median(ons), rows);
    std::printf("  a row costs the run %.0f ns\n", bench::median(row_ns));
    std::printf("  on/off of the turns: min %.3f, max %.3f\n",
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    return bench::ratio("protokoll_on_off", bench::median(ratios), ">=", 0.8) ? 0 : 3;
}
