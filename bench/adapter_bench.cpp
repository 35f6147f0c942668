// Write+read pairs through the adapter library to the simulated adapter (pty and TCP), beside the
// bare simulator library; and the library's own time per pair beside the line time of its bytes at
// the configured rate.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpib/library.h"
#include "sim/adapter_server.h"

namespace {

struct Result {
    double pairs_per_s = 0;
    double own_s_per_pair = 0; // CPU time of the calling thread: the library, not the adapter
};

double thread_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool run(const std::string& path, int rounds, Result& out) {
    gpib::detail::Library lib(path);
    if (!lib.ok()) {
        std::fprintf(stderr, "adapter_bench: %s %s\n", path.c_str(), lib.error().c_str());
        return false;
    }
    const auto& f = lib.fn();
    int ud = f.ibdev(0, 5, 0, 11, 1, 0);
    if (ud < 0) {
        std::fprintf(stderr, "adapter_bench: %s: ibdev failed\n", path.c_str());
        return false;
    }
    char msg[16], reply[100];
    auto start = std::chrono::steady_clock::now();
    double cpu = thread_cpu_s();
    for (int i = 0; i < rounds; ++i) {
        std::snprintf(msg, sizeof msg, "%06d\r\n", i % 1000000);
        if ((f.ibwrt(ud, msg, 8) & 0x8000) || (f.ibrd(ud, reply, sizeof reply) & 0x8000) ||
            lib.count() != 8) {
            std::fprintf(stderr, "adapter_bench: %s: pair %d failed\n", path.c_str(), i);
            return false;
        }
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.pairs_per_s = rounds / wall;
    out.own_s_per_pair = (thread_cpu_s() - cpu) / rounds;
    f.ibonl(ud, 0);
    return true;
}

bool through_adapter(sim::AdapterFamily family, sim::AdapterServer::Kind kind, int rounds, Result& out) {
    sim::AdapterFace face(family, {{5, 6}});
    sim::AdapterServer server(face, kind);
    if (!server.ok()) {
        std::fprintf(stderr, "adapter_bench: %s\n", server.error().c_str());
        return false;
    }
    server.start();
    setenv("KV_GPIB_ADAPTER", server.where().c_str(), 1);
    return run(std::string(KV_LIB_DIR) + "/libkv-adapter-gpib.so", rounds, out);
}

} // namespace

int main() {
    const int rounds = 2000;
    setenv("KV_SIM_DECADES", "5/6", 1);
    Result bare, pty, tcp, open_pty;
    if (!run(std::string(KV_LIB_DIR) + "/libkvsim-gpib.so", rounds * 10, bare) ||
        !through_adapter(sim::AdapterFamily::kClassic, sim::AdapterServer::Kind::kPty, rounds, pty) ||
        !through_adapter(sim::AdapterFamily::kClassic, sim::AdapterServer::Kind::kTcp, rounds, tcp) ||
        !through_adapter(sim::AdapterFamily::kOpen, sim::AdapterServer::Kind::kPty, rounds, open_pty))
        return 1;
    // One pair on the line: "123456" ESC CR ESC LF LF and "++read eoi" LF out, 8 bytes and the end
    // marker back; 10 bits a byte at the rate KV_GPIB_ADAPTER_BAUD would set (115200 by default).
    const double baud = 115200, bytes = 11 + 11 + 9;
    const double line_s = bytes * 10 / baud;
    std::printf(
        "write+read pairs per second: simulator library %.0f, adapter on a pty %.0f (open firmware %.0f), "
        "adapter over TCP %.0f\n",
        bare.pairs_per_s, pty.pairs_per_s, open_pty.pairs_per_s, tcp.pairs_per_s);
    std::printf("per pair: library's own time %.1f us (pty), %.1f us (TCP); line time at %.0f baud %.1f us\n",
                pty.own_s_per_pair * 1e6, tcp.own_s_per_pair * 1e6, baud, line_s * 1e6);
    std::printf("ratio adapter_pty_pairs_vs_simulator %.4f (goal >= 0.002)\n",
                pty.pairs_per_s / bare.pairs_per_s);
    std::printf("ratio adapter_tcp_pairs_vs_simulator %.4f (goal >= 0.002)\n",
                tcp.pairs_per_s / bare.pairs_per_s);
    std::printf("ratio adapter_pty_pairs_vs_line_rate %.2f (goal >= 1)\n", pty.pairs_per_s * line_s);
    std::printf("ratio adapter_own_time_vs_line_time %.4f (goal <= 0.1)\n", pty.own_s_per_pair / line_s);
    std::printf("ratio adapter_tcp_own_time_vs_line_time %.4f (goal <= 0.1)\n", tcp.own_s_per_pair / line_s);
    return 0;
}
