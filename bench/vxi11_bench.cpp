// The VXI-11 library beside liblxi, Debian's VXI-11 client, for the same write-and-read pairs against
// the same simulated gateway in the same run:
//   processor time (user + system) per pair, the median of paired rounds taken in turns;
//   system calls per pair, every one the client process makes between two marks, counted by this
//   process as the client's tracer.
// Each client is a process of its own (this program, started again with --client), so its processor
// time and its system calls are its alone; the gateway is a thread of this process. Every reply is
// checked by the client, and the gateway must have seen every write and every read of each round, so
// a pair that did not go over the wire cannot count.
// liblxi finds the core channel only through a portmapper on port 111 asked over UDP: the gateway's
// portmapper is served there, and where the port cannot be had both lines are skipped with the reason.
#include <fcntl.h>
#include <lxi.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "platform/gpib/library.h"
#include "sim/vxi11_server.h"

namespace {

constexpr int kPad = 5;
constexpr long kMarkFd = -4711; // close() of this descriptor marks the start and end of a round

void mark() {
    syscall(SYS_close, kMarkFd);
}

double process_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// One client: a write of "NNNNNN\r\n" and a read of its reply, which must be the same eight bytes.
class Client {
  public:
    virtual ~Client() = default;
    virtual bool pair(const char* msg, char* reply, std::size_t room) = 0;
};

class Ours : public Client {
  public:
    Ours() : lib_(std::string(KV_LIB_DIR) + "/libkv-vxi11-gpib.so") {
        if (!lib_.ok())
            std::fprintf(stderr, "vxi11_bench: %s %s\n", lib_.path().c_str(), lib_.error().c_str());
        else
            ud_ = lib_.fn().ibdev(0, kPad, 0, 11, 1, 0);
    }
    ~Ours() override {
        if (ud_ >= 0)
            lib_.fn().ibonl(ud_, 0);
    }
    bool ok() const { return ud_ >= 0; }
    bool pair(const char* msg, char* reply, std::size_t room) override {
        const auto& f = lib_.fn();
        return !(f.ibwrt(ud_, msg, 8) & 0x8000) && !(f.ibrd(ud_, reply, static_cast<long>(room)) & 0x8000) &&
               lib_.count() == 8;
    }

  private:
    gpib::detail::Library lib_;
    int ud_ = -1;
};

class Liblxi : public Client {
  public:
    Liblxi() {
        lxi_init();
        device_ = lxi_connect("127.0.0.1", 0, ("gpib0," + std::to_string(kPad)).c_str(), 3000, VXI11);
        if (device_ == LXI_ERROR)
            std::fprintf(stderr, "vxi11_bench: liblxi cannot connect to the gateway\n");
    }
    ~Liblxi() override {
        if (device_ != LXI_ERROR)
            lxi_disconnect(device_);
    }
    bool ok() const { return device_ != LXI_ERROR; }
    bool pair(const char* msg, char* reply, std::size_t room) override {
        return lxi_send(device_, msg, 8, 10000) == 8 &&
               lxi_receive(device_, reply, static_cast<int>(room), 10000) == 8;
    }

  private:
    int device_ = LXI_ERROR;
};

// The client process: one round of `pairs` pairs per 'r' on standard input, its processor time and
// the user/system split as one line on standard output; 'q' ends it.
int client_main(const std::string& side, int pairs) {
    std::unique_ptr<Client> client;
    if (side == "ours") {
        auto c = std::make_unique<Ours>();
        if (!c->ok())
            return 1;
        client = std::move(c);
    } else {
        auto c = std::make_unique<Liblxi>();
        if (!c->ok())
            return 1;
        client = std::move(c);
    }
    char msg[16], reply[100];
    // One pair first, so the link exists and the connection is warm before anything is counted.
    if (!client->pair("000000\r\n", reply, sizeof reply) || std::memcmp(reply, "000000\r\n", 8) != 0) {
        std::fprintf(stderr, "vxi11_bench: %s: the first pair failed\n", side.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    int next = side == "ours" ? 1 : 500000; // the two clients never send the same values
    for (char command = 0; ::read(0, &command, 1) == 1 && command == 'r';) {
        rusage u0{}, u1{};
        getrusage(RUSAGE_SELF, &u0);
        double cpu = process_cpu_s();
        mark();
        for (int i = 0; i < pairs; ++i, ++next) {
            std::snprintf(msg, sizeof msg, "%06d\r\n", next % 1000000);
            if (!client->pair(msg, reply, sizeof reply) || std::memcmp(reply, msg, 8) != 0) {
                std::fprintf(stderr, "vxi11_bench: %s: pair %d failed\n", side.c_str(), i);
                return 1;
            }
        }
        mark();
        cpu = process_cpu_s() - cpu;
        getrusage(RUSAGE_SELF, &u1);
        std::printf("%.9f %.9f %.9f\n", cpu, seconds(u1.ru_utime) - seconds(u0.ru_utime),
                    seconds(u1.ru_stime) - seconds(u0.ru_stime));
        std::fflush(stdout);
    }
    return 0;
}

// The gateway's writes of eight bytes with END and its reads, of every client, counted as they come
// (its own call log keeps only the start of a long session).
struct Seen {
    long writes = 0, reads = 0;
};

struct Round {
    double cpu = 0, user = 0, sys = 0;
    long syscalls = -1;
    std::map<long, long> by_call; // system call number: how many
};

// The names of the system calls these clients make, for the breakdown.
std::string call_name(long nr) {
    static const std::map<long, const char*> names = {{SYS_read, "read"},
                                                      {SYS_write, "write"},
                                                      {SYS_poll, "poll"},
                                                      {SYS_ppoll, "ppoll"},
                                                      {SYS_sendto, "sendto"},
                                                      {SYS_recvfrom, "recvfrom"},
                                                      {SYS_sendmsg, "sendmsg"},
                                                      {SYS_recvmsg, "recvmsg"},
                                                      {SYS_rt_sigprocmask, "rt_sigprocmask"},
                                                      {SYS_setsockopt, "setsockopt"},
                                                      {SYS_fcntl, "fcntl"},
                                                      {SYS_clock_gettime, "clock_gettime"},
                                                      {SYS_gettimeofday, "gettimeofday"},
                                                      {SYS_futex, "futex"},
                                                      {SYS_select, "select"}};
    auto it = names.find(nr);
    return it != names.end() ? it->second : "#" + std::to_string(nr);
}

std::string breakdown(const std::map<long, long>& by_call, int pairs) {
    std::string out;
    char b[64];
    for (const auto& [nr, n] : by_call) {
        std::snprintf(b, sizeof b, "%s%s %.2f", out.empty() ? "" : ", ", call_name(nr).c_str(),
                      static_cast<double>(n) / pairs);
        out += b;
    }
    return out;
}

class ClientProcess {
  public:
    ClientProcess(const std::string& side, int pairs, bool traced) : side_(side) {
        int cmd[2], res[2];
        if (pipe2(cmd, O_CLOEXEC) != 0 || pipe2(res, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(cmd[0], 0);
            dup2(res[1], 1);
            if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
                _exit(126);
            std::string n = std::to_string(pairs);
            execl("/proc/self/exe", "vxi11_bench", "--client", side.c_str(), n.c_str(), nullptr);
            _exit(127);
        }
        ::close(cmd[0]);
        ::close(res[1]);
        to_ = cmd[1];
        from_ = fdopen(res[0], "r");
    }
    ~ClientProcess() {
        if (to_ >= 0) {
            (void)!::write(to_, "q", 1);
            ::close(to_);
        }
        if (from_ != nullptr)
            std::fclose(from_);
        if (pid_ > 0 && !waited_)
            waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0 && from_ != nullptr; }
    // Whether the client is connected and its first pair done.
    bool ready() {
        char word[8] = {};
        return std::fscanf(from_, "%7s", word) == 1 && std::strcmp(word, "ready") == 0;
    }
    // One round, untraced.
    bool round(Round& r) {
        if (::write(to_, "r", 1) != 1)
            return false;
        return result(r);
    }
    // One round under this process's eye: every system call between the two marks, of every thread
    // the client has, is counted; then the client is let go to its end.
    bool traced_round(Round& r);
    const std::string& side() const { return side_; }

  private:
    bool result(Round& r) { return std::fscanf(from_, "%lf %lf %lf", &r.cpu, &r.user, &r.sys) == 3; }

    std::string side_;
    pid_t pid_ = -1;
    int to_ = -1;
    FILE* from_ = nullptr;
    bool waited_ = false;
};

bool ClientProcess::traced_round(Round& r) {
    int status = 0;
    // The exec stops the client before its first instruction; the round and the end are asked for
    // at once, since this thread is busy tracing until the client has ended.
    if (waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status) || ::write(to_, "rq", 2) != 2)
        return false;
    ::close(to_);
    to_ = -1;
    ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
               PTRACE_O_EXITKILL);
    ptrace(PTRACE_SYSCALL, pid_, nullptr, nullptr);
    int marks = 0;
    long count = 0;
    for (;;) {
        pid_t who = waitpid(-1, &status, __WALL);
        if (who < 0)
            break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (who == pid_) {
                waited_ = true;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    return false;
                break;
            }
            continue;
        }
        int deliver = 0;
        int sig = WSTOPSIG(status);
        if (sig == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, who, sizeof info, &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                if (info.entry.nr == SYS_close && static_cast<int>(info.entry.args[0]) == kMarkFd)
                    ++marks;
                else if (marks == 1) {
                    ++count;
                    ++r.by_call[static_cast<long>(info.entry.nr)];
                }
            }
        } else if (sig != SIGTRAP && sig != SIGSTOP) { // not a tracing event nor a new thread's start
            deliver = sig;
        }
        ptrace(PTRACE_SYSCALL, who, nullptr, deliver);
    }
    if (marks != 2 || !ready() || !result(r))
        return false;
    r.syscalls = count;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--client") == 0)
        return client_main(argv[2], std::atoi(argv[3]));
    constexpr int kRounds = 15, kPairs = 500, kTracedPairs = 200;
    sim::Vxi11Gateway gateway({{kPad, 6}});
    Seen seen;
    gateway.set_logger([&seen](const std::string& line) {
        if (line == "device_write 8 END")
            ++seen.writes;
        else if (line.rfind("device_read ", 0) == 0)
            ++seen.reads;
    });
    sim::Vxi11Server server(gateway, 0, 111);
    if (!server.ok()) {
        std::printf("skipped: vxi11_syscalls_vs_liblxi and vxi11_cpu_vs_liblxi: liblxi asks only the "
                    "portmapper on port 111, and the gateway cannot serve it: %s\n",
                    server.error().c_str());
        return 0;
    }
    // The gateway and both clients on one processor: the clients' own work is then what differs, not
    // the cost of waking another processor (on a virtual machine two thirds of the time, and the
    // most variable part of it).
    int cpu = sched_getcpu();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (cpu < 0 || sched_setaffinity(0, sizeof one, &one) != 0) {
        std::fprintf(stderr, "vxi11_bench: cannot keep to one processor (%s)\n", std::strerror(errno));
        return 1;
    }
    server.start();
    setenv("KV_GPIB_ADAPTER", server.where().c_str(), 1);
    unsetenv("KV_TRACE");
    std::signal(SIGPIPE, SIG_IGN); // a client that ends early must not end the tracer

    // Checks that the gateway saw exactly one write and one read per pair of a round.
    auto counted = [&](const char* side, const Seen& before, int pairs) {
        Seen now = server.with_gateway([&](sim::Vxi11Gateway&) { return seen; });
        if (now.writes - before.writes != pairs || now.reads - before.reads != pairs) {
            std::fprintf(stderr, "vxi11_bench: %s: the gateway saw %ld writes and %ld reads of %d pairs\n",
                         side, now.writes - before.writes, now.reads - before.reads, pairs);
            return false;
        }
        return true;
    };
    auto seen_now = [&] { return server.with_gateway([&](sim::Vxi11Gateway&) { return seen; }); };

    // System calls: one traced round of each.
    double calls[2] = {0, 0};
    std::string spent[2];
    const char* sides[2] = {"ours", "liblxi"};
    for (int s = 0; s < 2; ++s) {
        ClientProcess p(sides[s], kTracedPairs, true);
        Seen before = seen_now();
        Round r;
        if (!p.started() || !p.traced_round(r)) {
            std::fprintf(stderr, "vxi11_bench: %s: the traced round failed\n", sides[s]);
            return 1;
        }
        // The warm-up pair comes before the round's first mark.
        before.writes += 1;
        before.reads += 1;
        if (!counted(sides[s], before, kTracedPairs))
            return 1;
        calls[s] = static_cast<double>(r.syscalls) / kTracedPairs;
        spent[s] = breakdown(r.by_call, kTracedPairs);
    }

    // Processor time: paired rounds in turns, ours first in one and liblxi first in the next.
    ClientProcess ours("ours", kPairs, false), lxi("liblxi", kPairs, false);
    if (!ours.started() || !ours.ready() || !lxi.started() || !lxi.ready())
        return 1;
    std::vector<double> ratios, ours_us, lxi_us, ours_user, ours_sys, lxi_user, lxi_sys;
    for (int r = 0; r < kRounds; ++r) {
        Round a, b;
        ClientProcess* order[2] = {&ours, &lxi};
        if (r % 2)
            std::swap(order[0], order[1]);
        for (ClientProcess* p : order) {
            Seen before = seen_now();
            Round& out = p == &ours ? a : b;
            if (!p->round(out)) {
                std::fprintf(stderr, "vxi11_bench: %s: round %d failed\n", p->side().c_str(), r);
                return 1;
            }
            if (!counted(p->side().c_str(), before, kPairs))
                return 1;
        }
        ratios.push_back(a.cpu / b.cpu);
        ours_us.push_back(a.cpu / kPairs * 1e6);
        lxi_us.push_back(b.cpu / kPairs * 1e6);
        ours_user.push_back(a.user / kPairs * 1e6);
        ours_sys.push_back(a.sys / kPairs * 1e6);
        lxi_user.push_back(b.user / kPairs * 1e6);
        lxi_sys.push_back(b.sys / kPairs * 1e6);
    }
    std::printf("gateway and clients on processor %d\n", cpu);
    std::printf("system calls per write-and-read pair (%d pairs, every call of the client process): this "
                "library %.2f, liblxi %.2f\n",
                kTracedPairs, calls[0], calls[1]);
    std::printf("  this library: %s\n  liblxi: %s\n", spent[0].c_str(), spent[1].c_str());
    std::printf(
        "processor time per pair (median of %d paired rounds of %d): this library %.1f us (user %.1f, "
        "system %.1f), liblxi %.1f us (user %.1f, system %.1f); ratio spread %.3f to %.3f\n",
        kRounds, kPairs, bench::median(ours_us), bench::median(ours_user), bench::median(ours_sys),
        bench::median(lxi_us), bench::median(lxi_user), bench::median(lxi_sys), bench::minimum(ratios),
        *std::max_element(ratios.begin(), ratios.end()));
    bool ok = bench::ratio("vxi11_syscalls_vs_liblxi", calls[0] / calls[1], "<=", 1.2);
    ok &= bench::ratio("vxi11_cpu_vs_liblxi", bench::median(ratios), "<=", 0.9);
    return ok ? 0 : 3;
}
