// kv_set_value + kv_get_value through the driver over the simulator library, beside the same two
// library calls (ibwrt of the message, ibrd of the reply) made straight on the library. The sides
// take turns round by round, so a slower moment of the machine falls on both.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "bench/ratio.h"
#include "driver/kv.h"
#include "platform/gpib/gpib.h"

namespace {

constexpr int kRounds = 1001;
constexpr int kPairs = 200;

struct Library {
    int (*ibdev)(int, int, int, int, int, int);
    int (*ibeos)(int, int);
    int (*ibwrt)(int, const void*, long);
    int (*ibrd)(int, void*, long);
    int (*ibonl)(int, int);
};

template <typename F> Library load(void* lib, F sym) {
    return {reinterpret_cast<int (*)(int, int, int, int, int, int)>(sym(lib, "ibdev")),
            reinterpret_cast<int (*)(int, int)>(sym(lib, "ibeos")),
            reinterpret_cast<int (*)(int, const void*, long)>(sym(lib, "ibwrt")),
            reinterpret_cast<int (*)(int, void*, long)>(sym(lib, "ibrd")),
            reinterpret_cast<int (*)(int, int)>(sym(lib, "ibonl"))};
}

// Nanoseconds per pair.
double driver_round(short id) {
    char setting[8] = "123456", reading[8];
    auto t = bench::Clock::now();
    for (int i = 0; i < kPairs; ++i)
        if (kv_set_value(id, setting, 6) != 0 || kv_get_value(id, reading, 6) != 0) {
            std::fprintf(stderr, "driver_bench: a driver transfer failed\n");
            std::exit(1);
        }
    return bench::seconds_since(t) * 1e9 / kPairs;
}

double bare_round(const Library& l, int ud) {
    char reply[KV_READ_SIZE];
    auto t = bench::Clock::now();
    for (int i = 0; i < kPairs; ++i)
        if ((l.ibwrt(ud, "123456\r\n", 8) & 0x8000) || (l.ibrd(ud, reply, KV_READ_SIZE) & 0x8000)) {
            std::fprintf(stderr, "driver_bench: a bare transfer failed\n");
            std::exit(1);
        }
    return bench::seconds_since(t) * 1e9 / kPairs;
}

} // namespace

int main(int argc, char** argv) {
    // "driver_bench driver|bare ROUNDS" runs one side alone, for a profiler.
    const char* alone = argc > 1 ? argv[1] : nullptr;
    int alone_rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    short id = 0;
    if (kv_init_gpib(5, &id) != 0) {
        std::fprintf(stderr, "driver_bench: no decade at address 5\n");
        return 1;
    }
    void* lib = dlopen(gpib::library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    Library l = load(lib, [](void* h, const char* name) { return dlsym(h, name); });
    if (lib == nullptr || !l.ibdev || !l.ibeos || !l.ibwrt || !l.ibrd || !l.ibonl) {
        std::fprintf(stderr, "driver_bench: %s cannot be loaded\n", gpib::library_path().c_str());
        return 1;
    }
    int ud = l.ibdev(0, 5, 0, 13, 1, 0);
    l.ibeos(ud, 0x040A);
    if (alone != nullptr) {
        double best = 1e300;
        for (int r = 0; r < alone_rounds; ++r)
            best = std::min(best, std::string_view(alone) == "bare" ? bare_round(l, ud) : driver_round(id));
        std::printf("%s alone: min %.0f ns per pair\n", alone, best);
        return 0;
    }
    driver_round(id); // warm both up
    bare_round(l, ud);
    std::vector<double> driver, bare;
    for (int r = 0; r < kRounds; ++r) {
        if (r % 2 == 0) {
            driver.push_back(driver_round(id));
            bare.push_back(bare_round(l, ud));
        } else {
            bare.push_back(bare_round(l, ud));
            driver.push_back(driver_round(id));
        }
    }
    l.ibonl(ud, 0);
    kv_close(id);
    std::printf("driver pair (kv_set_value + kv_get_value) beside ibwrt + ibrd, %d rounds of %d:\n", kRounds,
                kPairs);
    std::printf("  driver: min %.0f ns, median %.0f ns\n", bench::minimum(driver), bench::median(driver));
    std::printf("  bare:   min %.0f ns, median %.0f ns\n", bench::minimum(bare), bench::median(bare));
    // Each driver round against the bare round beside it: a slow moment of the machine falls on both.
    std::vector<double> paired;
    for (std::size_t r = 0; r < driver.size(); ++r)
        paired.push_back(driver[r] / bare[r]);
    std::printf("  median of the side-by-side rounds: %.4f (of the sides' medians: %.4f)\n",
                bench::median(paired), bench::median(driver) / bench::median(bare));
    bool ok = bench::ratio("driver_min", bench::minimum(driver) / bench::minimum(bare), "<=", 1.10);
    ok &= bench::ratio("driver_median", bench::median(paired), "<=", 1.10);
    return ok ? 0 : 3; // 3: ran, but a goal was missed
}
