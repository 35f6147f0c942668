#include "platform/gpib/vxi11/channel.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <rpc/pmap_prot.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/trace.h"

namespace vxi11 {

namespace {

struct Socket {
    int fd = -1;
    sockaddr_storage addr{};
    socklen_t len = 0;
};

// A connected, blocking socket to host:port within `limit`, or fd -1 with `error` set.
Socket connect_within(const std::string& host, int port, Millis limit, std::string& error) {
    Socket s;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    if (int e = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); e != 0) {
        error = "host " + host + " not found (" + gai_strerror(e) + ")";
        return s;
    }
    auto deadline = Clock::now() + limit;
    std::string where = host + ":" + service;
    error = "cannot connect to " + where;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r < 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            auto left = std::chrono::ceil<Millis>(deadline - Clock::now()).count();
            r = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
            if (r == 0) {
                ::close(fd);
                error = "no answer from " + where + " within " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                        " s";
                break;
            }
            int so = 0;
            socklen_t so_len = sizeof so;
            if (r > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &so_len) == 0 && so == 0)
                r = 0;
            else {
                errno = r > 0 ? so : errno;
                r = -1;
            }
        }
        if (r < 0) {
            error = "cannot connect to " + where + " (" + std::strerror(errno) + ")";
            ::close(fd);
            continue;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        s.fd = fd;
        std::memcpy(&s.addr, a->ai_addr, a->ai_addrlen);
        s.len = a->ai_addrlen;
        break;
    }
    freeaddrinfo(list);
    return s;
}

CLIENT* client_on(Socket& s, rpcprog_t prog, rpcvers_t vers) {
    netbuf nb{};
    nb.maxlen = nb.len = s.len;
    nb.buf = &s.addr;
    CLIENT* c = clnt_vc_create(s.fd, &nb, prog, vers, 0, 0);
    if (c == nullptr)
        ::close(s.fd);
    else
        clnt_control(c, CLSET_FD_CLOSE, nullptr);
    return c;
}

timeval to_timeval(Millis t) {
    return timeval{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>(t.count() % 1000 * 1000)};
}

// The core channel's port as the portmapper names it: 0 with `error` set when it names none.
int ask_portmapper(const Where& w, int pm_port, std::string& error) {
    Socket s = connect_within(w.host, pm_port, kConnectTimeout, error);
    if (s.fd < 0) {
        error = "portmapper: " + error + "; name the gateway's port as vxi11:HOST:PORT if it has none";
        return 0;
    }
    CLIENT* c = client_on(s, PMAPPROG, PMAPVERS);
    if (c == nullptr) {
        error = "portmapper on " + w.host + ":" + std::to_string(pm_port) + ": " + clnt_spcreateerror("");
        return 0;
    }
    pmap asked{DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, 0};
    u_long port = 0;
    enum clnt_stat st;
    {
        QuietPipe quiet;
        st = clnt_call(c, PMAPPROC_GETPORT, reinterpret_cast<xdrproc_t>(xdr_pmap),
                       reinterpret_cast<char*>(&asked), reinterpret_cast<xdrproc_t>(xdr_u_long),
                       reinterpret_cast<char*>(&port), to_timeval(kConnectTimeout));
    }
    clnt_destroy(c);
    std::string pm = "the portmapper on " + w.host + ":" + std::to_string(pm_port);
    if (platform::trace_enabled())
        platform::trace_line("vxi11", "portmapper " + w.host + ":" + std::to_string(pm_port) +
                                          " GETPORT(program 0x0607AF, version 1, tcp) -> " +
                                          (st == RPC_SUCCESS ? "port " + std::to_string(port)
                                                             : std::string(clnt_sperrno(st))));
    if (st != RPC_SUCCESS) {
        error = pm + " did not answer (" + clnt_sperrno(st) + ")";
        return 0;
    }
    if (port == 0 || port > 65535) {
        error = pm + " knows no VXI-11 core service (program 0x0607AF, version 1, TCP): no gateway there?";
        return 0;
    }
    return static_cast<int>(port);
}

} // namespace

QuietPipe::QuietPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    was_blocked_ = sigismember(&old_, SIGPIPE) == 1;
}

void QuietPipe::take_raised() {
    if (was_blocked_)
        return; // the program's own to handle
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    timespec zero{0, 0};
    while (sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
    }
}

QuietPipe::~QuietPipe() {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

std::unique_ptr<Channel> Channel::open(const Where& where, int portmapper_port, std::string& error) {
    int port = where.port;
    if (port == 0) {
        port = ask_portmapper(where, portmapper_port, error);
        if (port == 0)
            return nullptr;
    }
    Socket s = connect_within(where.host, port, kConnectTimeout, error);
    if (platform::trace_enabled())
        platform::trace_line("vxi11", "connect " + where.host + ":" + std::to_string(port) + " -> " +
                                          (s.fd < 0 ? error : std::string("connected")));
    if (s.fd < 0)
        return nullptr;
    CLIENT* c = client_on(s, DEVICE_CORE, DEVICE_CORE_VERSION);
    if (c == nullptr) {
        error = where.host + ":" + std::to_string(port) + ": " + clnt_spcreateerror("no RPC client");
        return nullptr;
    }
    return std::unique_ptr<Channel>(new Channel(c, port));
}

Channel::~Channel() {
    clnt_destroy(client_);
}

void Channel::prepare(Millis timeout) {
    timeval tv = to_timeval(timeout);
    clnt_control(client_, CLSET_TIMEOUT, reinterpret_cast<char*>(&tv));
}

Outcome Channel::finish(enum clnt_stat status) {
    error_.clear();
    switch (status) {
    case RPC_SUCCESS:
        return Outcome::kOk;
    case RPC_TIMEDOUT:
        error_ = "no reply in time";
        return Outcome::kTimeout;
    case RPC_CANTSEND:
    case RPC_CANTRECV:
        error_ = "connection to the gateway lost";
        return Outcome::kLost;
    case RPC_CANTDECODERES:
        error_ = "malformed reply from the gateway";
        return Outcome::kMalformed;
    default:
        error_ = std::string("the gateway refused the call (") + clnt_sperrno(status) + ")";
        return Outcome::kRefused;
    }
}

} // namespace vxi11
