#include "platform/gpib/vxi11/channel.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <rpc/pmap_prot.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

} // namespace

std::unique_ptr<Channel> Channel::connect(const std::string& host, int port, rpcprog_t prog, rpcvers_t vers,
                                          std::string& error) {
    Socket s = connect_within(host, port, kConnectTimeout, error);
    if (s.fd < 0)
        return nullptr;
    return std::unique_ptr<Channel>(new Channel(s.fd, prog, vers, port));
}

namespace {

// The core channel's port as the portmapper names it: 0 with `error` set when it names none.
int ask_portmapper(const Where& w, int pm_port, std::string& error) {
    auto c = Channel::connect(w.host, pm_port, PMAPPROG, PMAPVERS, error);
    if (!c) {
        error = "portmapper: " + error + "; name the gateway's port as vxi11:HOST:PORT if it has none";
        return 0;
    }
    pmap asked{DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, 0};
    u_long port = 0;
    Outcome o = c->call(PMAPPROC_GETPORT, reinterpret_cast<xdrproc_t>(xdr_pmap), &asked,
                        reinterpret_cast<xdrproc_t>(xdr_u_long), &port, kConnectTimeout);
    enum clnt_stat st = c->status();
    std::string pm = "the portmapper on " + w.host + ":" + std::to_string(pm_port);
    if (platform::trace_enabled())
        platform::trace_line("vxi11", "portmapper " + w.host + ":" + std::to_string(pm_port) +
                                          " GETPORT(program 0x0607AF, version 1, tcp) -> " +
                                          (o == Outcome::kOk ? "port " + std::to_string(port)
                                                             : std::string(clnt_sperrno(st))));
    if (o != Outcome::kOk) {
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

std::unique_ptr<Channel> Channel::open(const Where& where, int portmapper_port, std::string& error) {
    int port = where.port;
    if (port == 0) {
        port = ask_portmapper(where, portmapper_port, error);
        if (port == 0)
            return nullptr;
    }
    auto c = connect(where.host, port, DEVICE_CORE, DEVICE_CORE_VERSION, error);
    if (platform::trace_enabled())
        platform::trace_line("vxi11", "connect " + where.host + ":" + std::to_string(port) + " -> " +
                                          (c ? std::string("connected") : error));
    return c;
}

namespace {

// What the generated stubs reach through clnt_call: only the call itself is ever used.
void no_abort(CLIENT*) {}
void no_error(CLIENT*, rpc_err* e) {
    e->re_status = RPC_SUCCESS;
}
bool_t free_result(CLIENT*, xdrproc_t proc, void* res) {
    xdr_free(proc, static_cast<char*>(res));
    return TRUE;
}
void no_destroy(CLIENT*) {}
bool_t no_control(CLIENT*, u_int, void*) {
    return FALSE;
}

constexpr std::size_t kHead = 4; // a record mark
constexpr u_int32_t kLastFragment = 0x80000000u;
constexpr std::size_t kMaxReply = 1u << 30; // a longer record is no reply to anything asked

// The clock for a call's deadline: the monotonic clock at the kernel's tick, which costs less to
// read than the exact one, on every call; a tick (a few milliseconds) is nothing beside the time-outs
// (a second of margin at least).
Clock::time_point tick_now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return Clock::time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}

u_int32_t first_xid() {
    auto t = Clock::now().time_since_epoch().count();
    return static_cast<u_int32_t>(t ^ (t >> 32) ^ (static_cast<long long>(::getpid()) << 16));
}

} // namespace

Channel::Channel(int fd, rpcprog_t prog, rpcvers_t vers, int port)
    : fd_(fd), prog_(prog), vers_(vers), port_(port), xid_(first_xid()), out_(8192), in_(8192) {
    static CLIENT::clnt_ops ops{&Channel::client_call, no_abort,   no_error,
                                free_result,           no_destroy, no_control};
    client_.cl_ops = &ops;
    client_.cl_private = this;
}

Channel::~Channel() {
    ::close(fd_);
}

Outcome Channel::call(rpcproc_t proc, xdrproc_t xargs, void* args, xdrproc_t xres, void* res,
                      Millis timeout) {
    timeout_ = timeout;
    return finish(transact(proc, xargs, args, xres, res));
}

enum clnt_stat Channel::client_call(CLIENT* c, rpcproc_t proc, xdrproc_t xargs, void* args, xdrproc_t xres,
                                    void* res, timeval) {
    return static_cast<Channel*>(c->cl_private)->transact(proc, xargs, args, xres, res);
}

bool Channel::encode(rpcproc_t proc, xdrproc_t xargs, void* args) {
    rpc_msg m{};
    m.rm_xid = xid_;
    m.rm_direction = CALL;
    m.rm_call.cb_rpcvers = RPC_MSG_VERSION;
    m.rm_call.cb_prog = prog_;
    m.rm_call.cb_vers = vers_;
    m.rm_call.cb_proc = proc;
    m.rm_call.cb_cred = _null_auth;
    m.rm_call.cb_verf = _null_auth;
    for (int attempt = 0; attempt < 2; ++attempt) {
        XDR x;
        xdrmem_create(&x, out_.data() + kHead, static_cast<u_int>(out_.size() - kHead), XDR_ENCODE);
        bool ok = xdr_callmsg(&x, &m) && xargs(&x, args);
        std::size_t len = xdr_getpos(&x);
        xdr_destroy(&x);
        if (ok) {
            u_int32_t mark = htonl(kLastFragment | static_cast<u_int32_t>(len));
            std::memcpy(out_.data(), &mark, kHead);
            out_len_ = kHead + len;
            return true;
        }
        // Longer than the buffer: once more with room for all of it.
        std::size_t need = kHead + 64 + xdr_sizeof(xargs, args);
        if (need <= out_.size() || need > kMaxReply)
            return false;
        out_.resize(need);
    }
    return false;
}

enum clnt_stat Channel::send_all(Clock::time_point deadline) {
    for (std::size_t done = 0; done < out_len_;) {
        ssize_t n = ::send(fd_, out_.data() + done, out_len_ - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return RPC_CANTSEND;
        // The gateway is not taking bytes: wait for room until the deadline.
        auto left = std::chrono::ceil<Millis>(deadline - tick_now()).count();
        if (left <= 0)
            return RPC_TIMEDOUT;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return RPC_CANTSEND;
    }
    return RPC_SUCCESS;
}

// Has at least n bytes in in_ from in_begin_ on, or says why not.
enum clnt_stat Channel::fill(std::size_t n, Clock::time_point deadline) {
    while (in_end_ - in_begin_ < n) {
        if (in_begin_ > 0) { // what is taken goes, so the rest starts the buffer
            std::memmove(in_.data(), in_.data() + in_begin_, in_end_ - in_begin_);
            in_end_ -= in_begin_;
            in_begin_ = 0;
        }
        if (in_.size() < n)
            in_.resize(n);
        // The socket's time-out is the call's; only a reply in pieces, whose later pieces have less
        // time left, shortens it (and the next call sets it back). The first receive of a call has
        // the whole time-out left, so it needs no look at the clock.
        Millis left = timeout_;
        if (!first_receive_) {
            left = std::chrono::ceil<Millis>(deadline - tick_now());
            if (left <= Millis(0))
                return RPC_TIMEDOUT;
        }
        first_receive_ = false;
        if (socket_timeout_ != timeout_ || socket_timeout_ > left + Millis(10)) {
            Millis set = std::min(timeout_, left);
            timeval tv{static_cast<time_t>(set.count() / 1000),
                       static_cast<suseconds_t>(set.count() % 1000 * 1000)};
            if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
                return RPC_CANTRECV;
            socket_timeout_ = set;
        }
        ssize_t got = ::recv(fd_, in_.data() + in_end_, in_.size() - in_end_, 0);
        if (got > 0) {
            in_end_ += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0)
            return RPC_CANTRECV; // the gateway closed the connection
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            continue; // the socket's time-out: the deadline above decides
        return RPC_CANTRECV;
    }
    return RPC_SUCCESS;
}

enum clnt_stat Channel::receive(Clock::time_point deadline) {
    record_.clear();
    reply_ = nullptr;
    reply_len_ = 0;
    bool single = true;
    for (;;) {
        if (enum clnt_stat st = fill(kHead, deadline); st != RPC_SUCCESS)
            return st;
        u_int32_t mark = 0;
        std::memcpy(&mark, in_.data() + in_begin_, kHead);
        mark = ntohl(mark);
        std::size_t len = mark & ~kLastFragment;
        bool last = (mark & kLastFragment) != 0;
        if (len > kMaxReply || record_.size() + len > kMaxReply)
            return RPC_CANTDECODERES;
        if (enum clnt_stat st = fill(kHead + len, deadline); st != RPC_SUCCESS)
            return st;
        const char* at = in_.data() + in_begin_ + kHead;
        in_begin_ += kHead + len;
        if (single && last) { // the usual reply: one fragment, read where it lies
            reply_ = at;
            reply_len_ = len;
            return RPC_SUCCESS;
        }
        single = false;
        record_.insert(record_.end(), at, at + len);
        if (last) {
            reply_ = record_.data();
            reply_len_ = record_.size();
            return RPC_SUCCESS;
        }
    }
}

enum clnt_stat Channel::transact(rpcproc_t proc, xdrproc_t xargs, void* args, xdrproc_t xres, void* res) {
    auto deadline = tick_now() + timeout_;
    ++xid_;
    if (!encode(proc, xargs, args))
        return status_ = RPC_CANTENCODEARGS;
    if (enum clnt_stat st = send_all(deadline); st != RPC_SUCCESS)
        return status_ = st;
    first_receive_ = true;
    for (;;) {
        if (enum clnt_stat st = receive(deadline); st != RPC_SUCCESS)
            return status_ = st;
        u_int32_t xid = 0;
        if (reply_len_ < 4)
            return status_ = RPC_CANTDECODERES;
        std::memcpy(&xid, reply_, 4);
        if (ntohl(xid) != xid_)
            continue; // a reply to an earlier call
        rpc_msg m{};
        char verf[MAX_AUTH_BYTES];
        m.acpted_rply.ar_verf.oa_base = verf;
        m.acpted_rply.ar_results.where = static_cast<char*>(res);
        m.acpted_rply.ar_results.proc = xres;
        XDR x;
        xdrmem_create(&x, const_cast<char*>(reply_), static_cast<u_int>(reply_len_), XDR_DECODE);
        bool decoded = xdr_replymsg(&x, &m);
        xdr_destroy(&x);
        if (!decoded || m.rm_direction != REPLY)
            return status_ = RPC_CANTDECODERES;
        if (m.rm_reply.rp_stat == MSG_DENIED)
            return status_ = m.rjcted_rply.rj_stat == RPC_MISMATCH ? RPC_VERSMISMATCH : RPC_AUTHERROR;
        switch (m.acpted_rply.ar_stat) {
        case SUCCESS:
            return status_ = RPC_SUCCESS;
        case PROG_UNAVAIL:
            return status_ = RPC_PROGUNAVAIL;
        case PROG_MISMATCH:
            return status_ = RPC_PROGVERSMISMATCH;
        case PROC_UNAVAIL:
            return status_ = RPC_PROCUNAVAIL;
        case GARBAGE_ARGS:
            return status_ = RPC_CANTDECODEARGS;
        default:
            return status_ = RPC_SYSTEMERROR;
        }
    }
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
