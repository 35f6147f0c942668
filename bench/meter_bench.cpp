// The meter driver's own processor time per measurement (the calling thread's processor clock,
// configuration and READ? with its parsing) over the simulated meter's reading time at NPLC 1, on
// the built-in simulator. Every reading is checked against the box's truth. The simulator runs in
// the calling thread, so its own work counts against the driver: the figure is an upper bound. Only
// the driver: the panel's share comes with the panel.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "driver/meter/meter.h"
#include "platform/gpib/gpib.h"
#include "sim/scpi_meter.h"

namespace {

constexpr int kMeter = 22;
constexpr int kDecade = 5;
constexpr int kT3s = 12;
constexpr int kReadingsPerSetting = 20;

double thread_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename Sig> Sig* control(const char* name) {
    auto* f = reinterpret_cast<Sig*>(gpib::library_symbol(name));
    if (f == nullptr) {
        std::fprintf(stderr, "meter_bench: %s lacks %s: the bundled simulator is needed\n",
                     gpib::library_path().c_str(), name);
        std::exit(1);
    }
    return f;
}

} // namespace

int main() {
    setenv("KV_SIM_DECADES", "5/6", 1);
    setenv("KV_SIM_MESSGERAET", "22", 1);
    unsetenv("KV_GPIB");
    unsetenv("KV_GPIB_ADAPTER");
    auto preset = control<void(int, const char*)>("kvsim_preset");
    auto truth = control<double(int)>("kvsim_true_ohms");

    auto opened = meter::Meter::open(kMeter, kT3s);
    if (!opened) {
        std::fprintf(stderr, "meter_bench: %s\n", opened.error().message().c_str());
        return 1;
    }
    meter::Meter m = std::move(opened.value());
    if (auto id = m.identify(); !id) {
        std::fprintf(stderr, "meter_bench: %s\n", id.error().message().c_str());
        return 1;
    }

    struct Point {
        const char* setting;
        double nominal;
    } points[] = {
        {"000100", 100.0}, {"001000", 1e3}, {"012345", 12345.0}, {"123456", 123456.0}, {"A00000", 1e6}};
    const double nplc = 1.0;
    int readings = 0;
    double cpu = 0.0, wall = 0.0;
    for (const auto& p : points) {
        preset(kDecade, p.setting);
        double t0 = thread_cpu_s();
        auto w0 = bench::Clock::now();
        auto range = m.configure({p.nominal, nplc, true});
        cpu += thread_cpu_s() - t0;
        wall += bench::seconds_since(w0);
        if (!range) {
            std::fprintf(stderr, "meter_bench: %s\n", range.error().message().c_str());
            return 1;
        }
        // Six times the simulated meter's noise at this range and NPLC.
        double bound = 6 * range.value() * 0.5e-6 / std::sqrt(nplc);
        for (int i = 0; i < kReadingsPerSetting; ++i) {
            t0 = thread_cpu_s();
            w0 = bench::Clock::now();
            auto reading = m.measure();
            cpu += thread_cpu_s() - t0;
            wall += bench::seconds_since(w0);
            if (!reading) {
                std::fprintf(stderr, "meter_bench: %s\n", reading.error().message().c_str());
                return 1;
            }
            double expected = truth(kDecade);
            if (reading->overload || std::fabs(reading->ohms - expected) > bound) {
                std::fprintf(stderr, "meter_bench: at %s the meter read %s, the box has %.9g Ω\n", p.setting,
                             reading->overload ? "an overload" : std::to_string(reading->ohms).c_str(),
                             expected);
                return 1;
            }
            ++readings;
        }
    }
    const double reading_time = nplc * sim::ScpiMeter::kMainsPeriod +
                                std::chrono::duration<double>(sim::ScpiMeter::kOverhead).count();
    std::printf("meter_bench: %d readings, each within the noise of the truth; %.1f µs of the driver's "
                "processor time and %.2f ms of wall time each, configuration included (the driver only: the "
                "panel's share comes with the panel)\n",
                readings, cpu / readings * 1e6, wall / readings * 1e3);
    // The driver part only; the panel's part of a measurement by hand comes with the panel.
    bool ok = bench::ratio("meter_own_time_vs_reading", cpu / readings / reading_time, "<=", 0.02);
    return ok ? 0 : 3;
}
