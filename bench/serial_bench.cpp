// kv_set_value + kv_get_value over the X3.28 link on a pseudo-terminal: the link's own time per
// exchange beside what a real line costs anyway, its fixed waits (counted, not slept) plus the line
// time of every byte it moved at the configured rate (a pseudo-terminal has no line time). The own
// time is the calling thread's processor time: the wall time over a pseudo-terminal also holds the
// far end's answers and the wake-ups of two threads, which a real line replaces by its line time.
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "bench/ratio.h"
#include "driver/kv.h"
#include "platform/delay.h"
#include "platform/rs232/rs232.h"
#include "sim/pty_server.h"

namespace {

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

int main() {
    constexpr int kBaud = 9600;
    constexpr double kBitsPerByte = 10; // start, 8 data, stop
    constexpr int kRounds = 2000;
    sim::Decade decade(6);
    sim::X328Face face(decade, 1, 2, true);
    sim::PtyServer pty(face);
    if (!pty.ok()) {
        std::fprintf(stderr, "serial_bench: %s\n", pty.error().c_str());
        return 1;
    }
    pty.start();
    setenv("KV_COM1", pty.slave_path().c_str(), 1);
    double asked = 0;
    platform::set_delay_function([&](double s) { asked += s; });
    int id = 0;
    if (kv_init_serial(1, kBaud, 1.0, 1, 1, 2, &id) != 0) {
        std::fprintf(stderr, "serial_bench: the port did not open\n");
        return 1;
    }
    asked = 0;
    std::size_t in_before = pty.received().size(), out_before = pty.sent();
    char setting[8], reading[8];
    auto start = bench::Clock::now();
    double cpu_start = thread_seconds();
    for (int i = 0; i < kRounds; ++i) {
        for (int d = 0; d < 6; ++d)
            setting[d] = static_cast<char>('0' + (i + d) % 10);
        setting[6] = '\0';
        if (kv_set_value(id, setting, 6) != 0 || kv_get_value(id, reading, 6) != 0) {
            std::fprintf(stderr, "serial_bench: exchange %d failed\n", i);
            return 1;
        }
    }
    double cpu = thread_seconds() - cpu_start;
    double wall = bench::seconds_since(start);
    std::size_t bytes = pty.received().size() - in_before + pty.sent() - out_before;
    pty.stop();
    double own_ms = cpu / kRounds * 1e3;
    double wall_ms = wall / kRounds * 1e3;
    double waits_ms = asked / kRounds * 1e3;
    double line_ms = static_cast<double>(bytes) / kRounds * kBitsPerByte / kBaud * 1e3;
    std::printf("serial exchange (set + get at %d baud over a pseudo-terminal, %d rounds)\n", kBaud, kRounds);
    std::printf("  own time per exchange:   %.3f ms (processor time; wall time with the far end %.3f ms)\n",
                own_ms, wall_ms);
    std::printf("  fixed waits:             %.3f ms\n", waits_ms);
    std::printf("  line time of %.1f bytes:  %.3f ms\n", static_cast<double>(bytes) / kRounds, line_ms);
    bool ok = bench::ratio("serial_own", own_ms / (waits_ms + line_ms), "<=", 0.01);
    return ok ? 0 : 3;
}
