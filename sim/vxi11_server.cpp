#include "sim/vxi11_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vxi11.h" // before the portmapper's header, which needs the RPC types

#include <rpc/pmap_prot.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace sim {

namespace {

constexpr std::size_t kMaxRecord = 1 << 20;

int listen_on(int port, int& bound, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + " (" + std::strerror(errno) + ")";
        ::close(fd);
        return -1;
    }
    bound = ntohs(a.sin_port);
    return fd;
}

// A UDP socket on 127.0.0.1:port, or -1 with `error` set.
int datagram_on(int port, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        error = "cannot bind UDP 127.0.0.1:" + std::to_string(port) + " (" + std::strerror(errno) + ")";
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// xdr_void is declared without arguments; through a plain function pointer to keep the cast honest.
xdrproc_t void_proc() {
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void));
}

// The decoded arguments of one call, freed by XDR afterwards.
template <typename T> struct Args {
    explicit Args(xdrproc_t f) : free(f) {}
    ~Args() { xdr_free(free, reinterpret_cast<char*>(&v)); }
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    T v{};
    xdrproc_t free;
};

// An accepted reply with its result encoded by `proc`, or an error status without one.
std::string encode_reply(u_int32_t xid, accept_stat stat, xdrproc_t proc, void* result, std::size_t room) {
    std::string buf(room + 512, '\0');
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    rpc_msg m{};
    m.rm_xid = xid;
    m.rm_direction = REPLY;
    m.rm_reply.rp_stat = MSG_ACCEPTED;
    m.acpted_rply.ar_verf = _null_auth;
    m.acpted_rply.ar_stat = stat;
    m.acpted_rply.ar_results.where = static_cast<char*>(result);
    m.acpted_rply.ar_results.proc = stat == SUCCESS ? proc : void_proc();
    if (!xdr_replymsg(&x, &m))
        return {};
    buf.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    return buf;
}

// The reply to a call whose arguments could not be decoded.
std::string garbage(u_int32_t xid) {
    return encode_reply(xid, GARBAGE_ARGS, nullptr, nullptr, 0);
}

// An accepted reply carrying `res`, with room for `room` bytes of data in it.
template <typename T>
std::string success(u_int32_t xid, bool_t (*proc)(XDR*, T*), T& res, std::size_t room = 0) {
    return encode_reply(xid, SUCCESS, reinterpret_cast<xdrproc_t>(proc), &res, room);
}

// The portmapper's calls: only the gateway's core channel is registered, unless a fault says not.
std::string portmapper_reply(XDR& x, const rpc_msg& call, std::mutex& mutex, Vxi11Gateway& g, int port) {
    u_int32_t xid = call.rm_xid;
    if (call.rm_call.cb_prog != PMAPPROG || call.rm_call.cb_vers != PMAPVERS)
        return encode_reply(xid, PROG_UNAVAIL, nullptr, nullptr, 0);
    if (call.rm_call.cb_proc == PMAPPROC_NULL)
        return encode_reply(xid, SUCCESS, void_proc(), nullptr, 0);
    if (call.rm_call.cb_proc != PMAPPROC_GETPORT)
        return encode_reply(xid, PROC_UNAVAIL, nullptr, nullptr, 0);
    pmap asked{};
    if (!xdr_pmap(&x, &asked))
        return garbage(xid);
    std::lock_guard lock(mutex);
    bool known = asked.pm_prog == DEVICE_CORE && asked.pm_vers == DEVICE_CORE_VERSION &&
                 asked.pm_prot == IPPROTO_TCP && !g.faults().portmapper_unaware;
    u_long found = known ? static_cast<u_long>(port) : 0;
    return success(xid, xdr_u_long, found);
}

std::string create_link_reply(XDR& x, u_int32_t xid, Vxi11Gateway& g, int client, Vxi11Action& act) {
    Args<Create_LinkParms> a(reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms));
    if (!xdr_Create_LinkParms(&x, &a.v))
        return garbage(xid);
    auto r = g.open_link(a.v.device ? a.v.device : "", client, act);
    Create_LinkResp res{};
    res.error = r.error;
    res.lid = r.lid;
    res.abortPort = 0; // no abort channel here
    res.maxRecvSize = r.max_recv;
    return success(xid, xdr_Create_LinkResp, res);
}

std::string write_reply(XDR& x, u_int32_t xid, Vxi11Gateway& g, Vxi11Action& act) {
    Args<Device_WriteParms> a(reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms));
    if (!xdr_Device_WriteParms(&x, &a.v))
        return garbage(xid);
    Device_WriteResp res{};
    res.error = g.write(a.v.lid, a.v.flags, std::string(a.v.data.data_val, a.v.data.data_len), a.v.io_timeout,
                        res.size, act);
    return success(xid, xdr_Device_WriteResp, res);
}

std::string read_reply(XDR& x, u_int32_t xid, Vxi11Gateway& g, Vxi11Action& act) {
    Device_ReadParms a{};
    if (!xdr_Device_ReadParms(&x, &a))
        return garbage(xid);
    std::string out;
    Device_ReadResp res{};
    res.error = g.read(a.lid, std::min<u_long>(a.requestSize, kMaxRecord), a.flags, a.termChar, a.io_timeout,
                       out, res.reason, act);
    res.data.data_len = static_cast<u_int>(out.size());
    res.data.data_val = out.data();
    return success(xid, xdr_Device_ReadResp, res, out.size());
}

// device_readstb, device_clear, device_local and device_remote: a link and a time-out in.
std::string generic_reply(XDR& x, u_int32_t xid, rpcproc_t proc, Vxi11Gateway& g, Vxi11Action& act) {
    Device_GenericParms a{};
    if (!xdr_Device_GenericParms(&x, &a))
        return garbage(xid);
    if (proc == device_readstb) {
        Device_ReadStbResp res{};
        res.error = g.readstb(a.lid, a.io_timeout, res.stb, act);
        return success(xid, xdr_Device_ReadStbResp, res);
    }
    Device_Error res{};
    res.error = proc == device_clear ? g.clear(a.lid, act) : g.local(a.lid, proc == device_local, act);
    return success(xid, xdr_Device_Error, res);
}

std::string docmd_reply(XDR& x, u_int32_t xid, Vxi11Gateway& g, Vxi11Action& act) {
    Args<Device_DocmdParms> a(reinterpret_cast<xdrproc_t>(xdr_Device_DocmdParms));
    if (!xdr_Device_DocmdParms(&x, &a.v))
        return garbage(xid);
    std::string out;
    Device_DocmdResp res{};
    res.error =
        g.docmd(a.v.lid, a.v.cmd, std::string(a.v.data_in.data_in_val, a.v.data_in.data_in_len), out, act);
    res.data_out.data_out_len = static_cast<u_int>(out.size());
    res.data_out.data_out_val = out.data();
    return success(xid, xdr_Device_DocmdResp, res, out.size());
}

std::string destroy_link_reply(XDR& x, u_int32_t xid, Vxi11Gateway& g) {
    Device_Link lid = 0;
    if (!xdr_Device_Link(&x, &lid))
        return garbage(xid);
    Device_Error res{};
    res.error = g.close_link(lid);
    return success(xid, xdr_Device_Error, res);
}

// The calls of the gateway's core channel, with the gateway locked; `client` tells the connections apart.
std::string core_reply(XDR& x, u_int32_t xid, rpcproc_t proc, Vxi11Gateway& g, int client, Vxi11Action& act) {
    switch (proc) {
    case create_link:
        return create_link_reply(x, xid, g, client, act);
    case device_write:
        return write_reply(x, xid, g, act);
    case device_read:
        return read_reply(x, xid, g, act);
    case device_readstb:
    case device_clear:
    case device_local:
    case device_remote:
        return generic_reply(x, xid, proc, g, act);
    case device_docmd:
        return docmd_reply(x, xid, g, act);
    case destroy_link:
        return destroy_link_reply(x, xid, g);
    default:
        return encode_reply(xid, PROC_UNAVAIL, nullptr, nullptr, 0);
    }
}

// Sends one reply as a single record, with the faults the call asked for: late, dropped, cut short.
// False when the connection is to be closed.
bool send_record(int fd, std::string reply, const Vxi11Action& act) {
    if (act.delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(act.delay_ms));
    if (act.drop || reply.empty())
        return false;
    if (act.malformed && reply.size() > 4)
        reply.resize(reply.size() - 4); // the result's last bytes missing
    std::uint32_t head = 0x80000000u | static_cast<std::uint32_t>(reply.size());
    unsigned char h[4] = {static_cast<unsigned char>(head >> 24), static_cast<unsigned char>(head >> 16),
                          static_cast<unsigned char>(head >> 8), static_cast<unsigned char>(head)};
    std::string out(reinterpret_cast<char*>(h), 4);
    out += reply;
    for (std::size_t done = 0; done < out.size();) {
        ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return !act.hang_up;
}

} // namespace

Vxi11Server::Vxi11Server(Vxi11Gateway& gateway, int port, int portmapper_port) : gateway_(gateway) {
    listen_ = listen_on(port, port_, error_);
    if (listen_ >= 0 && portmapper_port >= 0)
        pm_listen_ = listen_on(portmapper_port, pm_port_, error_);
    if (pm_listen_ >= 0)
        pm_udp_ = datagram_on(pm_port_, error_);
}

Vxi11Server::~Vxi11Server() {
    stop();
    if (listen_ >= 0)
        ::close(listen_);
    if (pm_listen_ >= 0)
        ::close(pm_listen_);
    if (pm_udp_ >= 0)
        ::close(pm_udp_);
}

void Vxi11Server::start() {
    if (running_ || !ok())
        return;
    running_ = true;
    thread_ = std::thread([this] { serve(); });
}

void Vxi11Server::stop() {
    running_ = false;
    if (thread_.joinable())
        thread_.join();
    for (auto& c : clients_)
        ::close(c.fd);
    clients_.clear();
}

void Vxi11Server::serve() {
    while (running_) {
        std::vector<pollfd> fds;
        fds.push_back({listen_, POLLIN, 0});
        if (pm_listen_ >= 0)
            fds.push_back({pm_listen_, POLLIN, 0});
        std::size_t listeners = fds.size();
        if (pm_udp_ >= 0)
            fds.push_back({pm_udp_, POLLIN, 0});
        std::size_t first_client = fds.size();
        for (auto& c : clients_)
            fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        if (pm_udp_ >= 0 && (fds[listeners].revents & POLLIN))
            answer_datagram();
        std::vector<Client> accepted; // polled from the next round on
        for (std::size_t i = 0; i < listeners; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            bool pm = fds[i].fd == pm_listen_;
            if (!pm)
                ++connections_;
            accepted.push_back(Client{fd, pm, {}});
        }
        std::vector<Client> kept;
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            Client& c = clients_[i];
            bool keep = true;
            if (fds[first_client + i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[65536];
                ssize_t n = ::read(c.fd, buf, sizeof buf);
                if (n <= 0)
                    keep = false;
                else {
                    c.in.append(buf, static_cast<std::size_t>(n));
                    keep = handle(c);
                }
            }
            if (keep)
                kept.push_back(std::move(c));
            else {
                if (!c.portmapper) { // before the descriptor's number can be another client's
                    std::lock_guard lock(mutex_);
                    gateway_.disconnected(c.fd);
                }
                ::close(c.fd);
            }
        }
        for (auto& c : accepted)
            kept.push_back(std::move(c));
        clients_ = std::move(kept);
    }
}

bool Vxi11Server::handle(Client& c) {
    for (;;) {
        // Record marking: fragments of a 4-byte header (bit 31: last fragment) and their bytes.
        std::string record;
        std::size_t at = 0;
        bool complete = false;
        while (at + 4 <= c.in.size()) {
            auto h = reinterpret_cast<const unsigned char*>(c.in.data() + at);
            std::uint32_t head = (std::uint32_t{h[0]} << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
            std::size_t len = head & 0x7FFFFFFF;
            if (len > kMaxRecord || record.size() + len > kMaxRecord)
                return false;
            if (at + 4 + len > c.in.size())
                break;
            record.append(c.in, at + 4, len);
            at += 4 + len;
            if (head & 0x80000000u) {
                complete = true;
                break;
            }
        }
        if (!complete)
            return true;
        c.in.erase(0, at);
        if (!answer(c, record))
            return false;
    }
}

void Vxi11Server::answer_datagram() {
    char buf[8800];
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    ssize_t n =
        ::recvfrom(pm_udp_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n <= 0)
        return;
    XDR x;
    xdrmem_create(&x, buf, static_cast<u_int>(n), XDR_DECODE);
    rpc_msg call{};
    char cred[MAX_AUTH_BYTES], verf[MAX_AUTH_BYTES];
    call.rm_call.cb_cred.oa_base = cred;
    call.rm_call.cb_verf.oa_base = verf;
    bool is_call = xdr_callmsg(&x, &call) && call.rm_direction == CALL;
    std::string reply = is_call ? portmapper_reply(x, call, mutex_, gateway_, port_) : std::string();
    xdr_destroy(&x);
    if (!reply.empty()) // no record marking on UDP: the datagram is the message
        ::sendto(pm_udp_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
}

bool Vxi11Server::answer(Client& c, const std::string& record) {
    std::string in = record;
    XDR x;
    xdrmem_create(&x, in.data(), static_cast<u_int>(in.size()), XDR_DECODE);
    rpc_msg call{};
    char cred[MAX_AUTH_BYTES], verf[MAX_AUTH_BYTES];
    call.rm_call.cb_cred.oa_base = cred;
    call.rm_call.cb_verf.oa_base = verf;
    if (!xdr_callmsg(&x, &call) || call.rm_direction != CALL)
        return false;
    Vxi11Action act;
    std::string reply;
    if (c.portmapper) {
        reply = portmapper_reply(x, call, mutex_, gateway_, port_);
    } else if (call.rm_call.cb_prog != DEVICE_CORE || call.rm_call.cb_vers != DEVICE_CORE_VERSION) {
        reply = encode_reply(call.rm_xid, PROG_UNAVAIL, nullptr, nullptr, 0);
    } else {
        std::lock_guard lock(mutex_);
        reply = core_reply(x, call.rm_xid, call.rm_call.cb_proc, gateway_, c.fd, act);
    }
    xdr_destroy(&x);
    return send_record(c.fd, std::move(reply), act);
}

} // namespace sim
