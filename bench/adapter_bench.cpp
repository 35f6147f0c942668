// Write+read pairs through the adapter library to the simulated adapter (pty and TCP), beside the
// bare simulator library; the library's own time per pair beside the line time of its bytes at the
// configured rate; and over TCP its processor time per pair beside a plain socket client's that
// writes the same bytes in the same writes and reads the same replies, in paired rounds.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio.h"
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

// What a simulated adapter saw: "++read eoi" commands and messages delivered to the decade, counted
// as they come.
struct Seen {
    long reads = 0, messages = 0;
};

void count_into(sim::AdapterFace& face, Seen& seen) {
    face.set_logger([&seen](const std::string& line) {
        if (line == "cmd ++read eoi")
            ++seen.reads;
        else if (line.rfind("data ", 0) == 0)
            ++seen.messages;
    });
}

// The plain socket client: the library's bytes in the library's writes, and the reply read up to the
// end marker (EOT, 4) the library has the adapter send, with a receive time-out set once.
class BareClient {
  public:
    explicit BareClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        int one = 1;
        timeval tmo{1, 100000};
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tmo, sizeof tmo) != 0) {
            std::fprintf(stderr, "adapter_bench: the plain client cannot connect (%s)\n",
                         std::strerror(errno));
            ::close(fd_);
            fd_ = -1;
            return;
        }
        // The settings the library gives the adapter when it opens the address.
        for (const char* line : {"++mode 1\n", "++auto 0\n", "++eos 3\n", "++eot_enable 1\n",
                                 "++eot_char 4\n", "++eoi 1\n", "++addr 5\n", "++read_tmo_ms 1000\n"})
            if (!send_all(line, std::strlen(line))) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
    }
    ~BareClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // "NNNNNN" written as the library writes it, "++read eoi", and the reply up to its EOT, which
    // must be the digits and CR LF.
    bool pair(const char* digits) {
        char out[16];
        std::memcpy(out, digits, 6);
        std::memcpy(out + 6, "\x1b\r\x1b\n\n", 5);
        if (!send_all(out, 11) || !send_all("++read eoi\n", 11))
            return false;
        char in[64];
        std::size_t got = 0;
        while (got == 0 || in[got - 1] != 4) {
            ssize_t n = ::recv(fd_, in + got, sizeof in - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
            if (got == sizeof in)
                return false;
        }
        return got == 9 && std::memcmp(in, digits, 6) == 0 && std::memcmp(in + 6, "\r\n", 2) == 0;
    }

  private:
    bool send_all(const char* p, std::size_t n) {
        return ::send(fd_, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
    }
    int fd_ = -1;
};

// The library over TCP beside the plain client, each to a simulated adapter of its own (an adapter
// serves one host at a time), in paired rounds, the order changing every round; false when a pair
// failed or an adapter did not see every read and message.
bool tcp_beside_bare(double& ratio, double& lib_us, double& bare_us, double& spread_lo, double& spread_hi) {
    constexpr int kRounds = 15, kPairs = 1000;
    sim::AdapterFace lib_face(sim::AdapterFamily::kClassic, {{5, 6}}),
        bare_face(sim::AdapterFamily::kClassic, {{5, 6}});
    Seen lib_seen, bare_seen;
    count_into(lib_face, lib_seen);
    count_into(bare_face, bare_seen);
    sim::AdapterServer lib_server(lib_face, sim::AdapterServer::Kind::kTcp),
        bare_server(bare_face, sim::AdapterServer::Kind::kTcp);
    if (!lib_server.ok() || !bare_server.ok()) {
        std::fprintf(stderr, "adapter_bench: %s%s\n", lib_server.error().c_str(),
                     bare_server.error().c_str());
        return false;
    }
    lib_server.start();
    bare_server.start();
    setenv("KV_GPIB_ADAPTER", lib_server.where().c_str(), 1);
    gpib::detail::Library lib(std::string(KV_LIB_DIR) + "/libkv-adapter-gpib.so");
    if (!lib.ok()) {
        std::fprintf(stderr, "adapter_bench: %s %s\n", lib.path().c_str(), lib.error().c_str());
        return false;
    }
    const auto& f = lib.fn();
    int ud = f.ibdev(0, 5, 0, 11, 1, 0);
    BareClient bare(bare_server.port());
    if (ud < 0 || !bare.ok())
        return false;
    char msg[16], reply[100];
    int next = 0;
    auto lib_pair = [&](const char* m) {
        return !(f.ibwrt(ud, m, 8) & 0x8000) && !(f.ibrd(ud, reply, sizeof reply) & 0x8000) &&
               lib.count() == 8 && std::memcmp(reply, m, 8) == 0;
    };
    // One pair each first, so the settings are made and both connections warm.
    if (!lib_pair("000000\r\n") || !bare.pair("000000"))
        return false;
    auto seen_now = [](sim::AdapterServer& server, Seen& seen) {
        return server.with_face([&](sim::AdapterFace&) { return seen; });
    };
    std::vector<double> ratios, lib_t, bare_t;
    for (int r = 0; r < kRounds; ++r) {
        double t[2] = {0, 0}; // library, plain
        for (int k = 0; k < 2; ++k) {
            bool library = (k == 0) == (r % 2 == 0);
            sim::AdapterServer& server = library ? lib_server : bare_server;
            Seen& seen = library ? lib_seen : bare_seen;
            Seen before = seen_now(server, seen);
            double cpu = thread_cpu_s();
            for (int i = 0; i < kPairs; ++i, ++next) {
                std::snprintf(msg, sizeof msg, "%06d\r\n", next % 1000000);
                if (!(library ? lib_pair(msg) : bare.pair(msg))) {
                    std::fprintf(stderr, "adapter_bench: %s: pair %d of round %d failed\n",
                                 library ? "library" : "plain client", i, r);
                    return false;
                }
            }
            t[library ? 0 : 1] = thread_cpu_s() - cpu;
            Seen after = seen_now(server, seen);
            if (after.reads - before.reads != kPairs || after.messages - before.messages != kPairs) {
                std::fprintf(stderr,
                             "adapter_bench: the adapter saw %ld reads and %ld messages of %d pairs\n",
                             after.reads - before.reads, after.messages - before.messages, kPairs);
                return false;
            }
        }
        ratios.push_back(t[0] / t[1]);
        lib_t.push_back(t[0] / kPairs * 1e6);
        bare_t.push_back(t[1] / kPairs * 1e6);
    }
    f.ibonl(ud, 0);
    ratio = bench::median(ratios);
    lib_us = bench::median(lib_t);
    bare_us = bench::median(bare_t);
    spread_lo = bench::minimum(ratios);
    spread_hi = *std::max_element(ratios.begin(), ratios.end());
    return true;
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
    std::fflush(stdout);

    // The adapters and the client on one processor, so the clients' own work is what differs and
    // not the cost of waking another processor.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
        std::fprintf(stderr, "adapter_bench: cannot keep to one processor (%s)\n", std::strerror(errno));
        return 1;
    }
    double ratio = 0, lib_us = 0, bare_us = 0, lo = 0, hi = 0;
    if (!tcp_beside_bare(ratio, lib_us, bare_us, lo, hi))
        return 1;
    std::printf(
        "processor time per pair over TCP (median of paired rounds): library %.1f us, plain socket client "
        "%.1f us; ratio spread %.3f to %.3f\n",
        lib_us, bare_us, lo, hi);
    return bench::ratio("adapter_tcp_cpu_vs_bare_socket", ratio, "<=", 1.2) ? 0 : 3;
}
