// The VXI-11 library's own processor time per write-and-read pair over the loopback round trip of
// the same pair, against the simulated gateway on a thread of its own. Both figures come from the
// same pairs: the calling thread's CPU clock (library, XDR, system calls; never the gateway's
// thread) and the wall clock around them. Every reply is checked, and the gateway must have seen
// every call, so a pair that did not go over the wire cannot count. The split of the calling
// thread's time into user and system time is printed beside it.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "platform/gpib/library.h"
#include "sim/vxi11_server.h"

namespace {

double thread_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// User and system time of the calling thread, to show where its time goes.
void thread_user_sys(double& user, double& sys) {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    user = static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) * 1e-6;
    sys = static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) * 1e-6;
}

} // namespace

int main() {
    constexpr int kRounds = 9, kPairs = 500;
    sim::Vxi11Gateway gateway({{5, 6}});
    sim::Vxi11Server server(gateway);
    if (!server.ok()) {
        std::fprintf(stderr, "vxi11_bench: %s\n", server.error().c_str());
        return 1;
    }
    server.start();
    setenv("KV_GPIB_ADAPTER", server.where().c_str(), 1);
    unsetenv("KV_TRACE");
    gpib::detail::Library lib(std::string(KV_LIB_DIR) + "/libkv-vxi11-gpib.so");
    if (!lib.ok()) {
        std::fprintf(stderr, "vxi11_bench: %s %s\n", lib.path().c_str(), lib.error().c_str());
        return 1;
    }
    const auto& f = lib.fn();
    int ud = f.ibdev(0, 5, 0, 11, 1, 0);
    char msg[16], reply[100];
    // One pair first, so the link exists and the connection is warm before anything is timed.
    if (ud < 0 || (f.ibwrt(ud, "000000\r\n", 8) & 0x8000) || (f.ibrd(ud, reply, sizeof reply) & 0x8000)) {
        std::fprintf(stderr, "vxi11_bench: the first pair failed\n");
        return 1;
    }
    long writes_before = server.with_gateway([](sim::Vxi11Gateway& g) { return g.count("device_write"); });
    std::vector<double> ratios, own_us, trip_us;
    double user0 = 0, sys0 = 0, user1 = 0, sys1 = 0;
    thread_user_sys(user0, sys0);
    for (int r = 0; r < kRounds; ++r) {
        auto start = bench::Clock::now();
        double cpu = thread_cpu_s();
        for (int i = 0; i < kPairs; ++i) {
            std::snprintf(msg, sizeof msg, "%06d\r\n", (r * kPairs + i) % 1000000);
            if ((f.ibwrt(ud, msg, 8) & 0x8000) || (f.ibrd(ud, reply, sizeof reply) & 0x8000) ||
                lib.count() != 8 || std::memcmp(reply, msg, 8) != 0) {
                std::fprintf(stderr, "vxi11_bench: pair %d of round %d failed\n", i, r);
                return 1;
            }
        }
        double own = (thread_cpu_s() - cpu) / kPairs;
        double trip = bench::seconds_since(start) / kPairs;
        ratios.push_back(own / trip);
        own_us.push_back(own * 1e6);
        trip_us.push_back(trip * 1e6);
    }
    thread_user_sys(user1, sys1);
    long writes =
        server.with_gateway([](sim::Vxi11Gateway& g) { return g.count("device_write"); }) - writes_before;
    if (writes != static_cast<long>(kRounds) * kPairs) {
        std::fprintf(stderr, "vxi11_bench: the gateway saw %ld writes of %d\n", writes, kRounds * kPairs);
        return 1;
    }
    f.ibonl(ud, 0);
    const double pairs = static_cast<double>(kRounds) * kPairs;
    std::printf("the calling thread's time per pair: %.1f us in the library and libtirpc (user), %.1f us in "
                "the kernel (system calls, loopback TCP)\n",
                (user1 - user0) / pairs * 1e6, (sys1 - sys0) / pairs * 1e6);
    std::printf("per write-and-read pair (median of %d rounds of %d): library's own time %.1f us, loopback "
                "round trip %.1f us; ratio spread %.4f to %.4f\n",
                kRounds, kPairs, bench::median(own_us), bench::median(trip_us), bench::minimum(ratios),
                *std::max_element(ratios.begin(), ratios.end()));
    return bench::ratio("vxi11_own_time_vs_round_trip", bench::median(ratios), "<=", 0.1) ? 0 : 3;
}
