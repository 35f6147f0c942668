// One kv_set_value plus kv_get_value exchange over a pseudo-terminal: the software's own time per
// exchange beside the link's fixed waits (10 ms after every answer byte), which are counted, not slept.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "driver/kv.h"
#include "platform/delay.h"
#include "platform/rs232/rs232.h"
#include "sim/pty_server.h"

int main() {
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
    if (kv_init_serial(1, 19200, 1.0, 1, 1, 2, &id) != 0) {
        std::fprintf(stderr, "serial_bench: the port did not open\n");
        return 1;
    }
    const int rounds = 2000;
    char setting[8], reading[8];
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::snprintf(setting, sizeof setting, "%06d", i % 1000000);
        if (kv_set_value(id, setting, 6) != 0 || kv_get_value(id, reading, 6) != 0) {
            std::fprintf(stderr, "serial_bench: exchange %d failed\n", i);
            return 1;
        }
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pty.stop();
    double own_ms = wall / rounds * 1000.0;
    double waits_ms = asked / rounds * 1000.0;
    std::printf("serial exchange (set + get over a pseudo-terminal, %d rounds)\n", rounds);
    std::printf("  software and line per exchange: %.3f ms\n", own_ms);
    std::printf("  fixed waits per exchange:       %.3f ms\n", waits_ms);
    std::printf("  ratio own / fixed waits:        %.4f\n", own_ms / waits_ms);
    return 0;
}
