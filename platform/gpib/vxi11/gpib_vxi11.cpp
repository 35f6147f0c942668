// A GPIB library with linux-gpib's C interface over a VXI-11 LAN-GPIB gateway, chosen by
// KV_GPIB_ADAPTER=vxi11:HOST[:PORT][/INTERFACE]. Same status words and counts as the bundled
// simulator for the same cases.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gpib/backend.h"
#include "platform/gpib/vxi11/channel.h"
#include "platform/gpib/vxi11/setting.h"
#include "platform/printable.h"
#include "platform/trace.h"

namespace {

using namespace gpib; // status bits and error numbers
using namespace gpib::backend;
using vxi11::Channel;
using vxi11::Clock;
using vxi11::Millis;
using vxi11::Outcome;

constexpr int kInterface = -1; // the link to the interface itself, for bus-level calls
constexpr auto kRetryHoldOff = std::chrono::seconds(5);
constexpr Millis kMargin{1000}; // on top of the I/O time-out, for the network and the gateway
constexpr unsigned long kProbeMs = 20;
constexpr unsigned long kBusCallMs = 3000;

// VXI-11 error codes, flags and read reasons.
constexpr long kNotAccessible = 3, kOpNotSupported = 8, kOutOfResources = 9, kInvalidLink = 4,
               kDeviceLocked = 11, kIoTimeout = 15, kIoError = 17;
constexpr long kFlagEnd = 0x08, kFlagTermChar = 0x80;
constexpr long kReasonReqCnt = 0x01, kReasonChr = 0x02, kReasonEnd = 0x04;
// Gateway bus commands through device_docmd on the interface link.
constexpr long kCmdSend = 0x020000, kCmdBusStatus = 0x020001, kCmdIfc = 0x020010;
constexpr unsigned char kStatusNdac = 3;
constexpr unsigned char kUnl = 0x3F, kUnt = 0x5F, kLad = 0x20, kSad = 0x60;

const char* error_text(long e) {
    switch (e) {
    case 0:
        return "no error";
    case 1:
        return "syntax error";
    case 3:
        return "device not accessible";
    case 4:
        return "invalid link identifier";
    case 5:
        return "parameter error";
    case 6:
        return "channel not established";
    case 8:
        return "operation not supported";
    case 9:
        return "out of resources";
    case 11:
        return "device locked by another link";
    case 12:
        return "no lock held by this link";
    case 15:
        return "I/O timeout";
    case 17:
        return "I/O error";
    case 21:
        return "invalid address";
    case 23:
        return "abort";
    case 29:
        return "channel already established";
    default:
        return "unknown error";
    }
}

struct Link {
    long lid = 0;
    unsigned long max_recv = 0;
};

struct Device {
    bool used = false;
    int pad = 0;
    int sad = 0; // 0, or 0 to 30 for a secondary address
    int tmo = T10s;
    int eot = 1;
    int eos = 0;
};

struct State {
    bool read_setting = false;
    vxi11::Where where;
    std::string setting;
    std::string setting_error;
    int portmapper = vxi11::kPortmapperPort;
    bool trace = false;
    std::unique_ptr<Channel> channel;
    std::map<int, Link> links; // by address key, for the channel in use only
    std::string said;          // the last failure put on standard error
    std::string open_failed;   // why the last connect failed, the cause while calls wait to try again
    Clock::time_point retry_at{};
    std::vector<Device> devices;
    std::map<int, bool> remote;
    bool docmd_refused = false;
};

std::recursive_mutex mtx;

State& state() {
    static State s;
    if (!s.read_setting) {
        s.read_setting = true;
        s.trace = platform::trace_enabled();
        const char* env = std::getenv("KV_GPIB_ADAPTER");
        s.setting = env ? env : "";
        if (s.setting.empty())
            s.setting_error = "KV_GPIB_ADAPTER is not set: name the gateway as vxi11:HOST[:PORT][/INTERFACE]";
        else if (std::string why; !vxi11::parse_setting(s.setting, s.where, why))
            s.setting_error =
                "KV_GPIB_ADAPTER=" + s.setting + ": " + why + "; expected vxi11:HOST[:PORT][/INTERFACE]";
        // Where the portmapper is not on its usual port (and for tests, which run without root). Only
        // digits, as every other setting: set but empty is no 111, and no blank is skipped.
        if (const char* pm = std::getenv("KV_VXI11_PORTMAPPER")) {
            std::string_view text = pm;
            int p = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), p);
            if (text.empty())
                s.setting_error = "KV_VXI11_PORTMAPPER is set but empty: name the portmapper's port (1 to "
                                  "65535) or unset it for port 111";
            else if (ec != std::errc() || end != text.data() + text.size() || p < 1 || p > 65535)
                s.setting_error = std::string("KV_VXI11_PORTMAPPER=\"") + pm +
                                  "\" is no port number: digits only, 1 to 65535 (unset: port 111)";
            else
                s.portmapper = p;
        }
    }
    return s;
}

void say_once(const std::string& text) {
    State& s = state();
    if (text == s.said)
        return;
    s.said = text;
    std::fprintf(stderr, "kv-vxi11-gpib: %s\n",
                 platform::printable(text).c_str()); // one line, whatever the setting holds
}

void trace(const std::string& text) {
    if (state().trace)
        platform::trace_line("vxi11", text);
}

// A failure's cause: on standard error (once) and for the program's report.
void failed_because(const std::string& text) {
    set_cause(platform::printable(text));
    say_once(text);
}

// The gateway as the operator named it, with the port in use: "192.168.1.50:1024".
std::string gateway_name() {
    const State& s = state();
    std::string host = s.where.host.find(':') != std::string::npos ? "[" + s.where.host + "]" : s.where.host;
    return host + ":" + std::to_string(s.channel ? s.channel->port() : s.where.port);
}

// The gateway, connected on first use and again after a lost connection; nullptr when it cannot be.
Channel* connected() {
    State& s = state();
    if (s.channel)
        return s.channel.get();
    if (!s.setting_error.empty()) {
        failed_because(s.setting_error + "; every GPIB call fails");
        return nullptr;
    }
    if (Clock::now() < s.retry_at) {
        set_cause(platform::printable(s.open_failed));
        return nullptr; // one wait for an unreachable gateway, not one per call
    }
    std::string error;
    s.channel = Channel::open(s.where, s.portmapper, error);
    if (!s.channel) {
        s.open_failed = "KV_GPIB_ADAPTER=" + s.setting + ": " + error + "; every GPIB call fails";
        failed_because(s.open_failed);
        s.retry_at = Clock::now() + kRetryHoldOff;
        return nullptr;
    }
    s.said.clear();
    s.links.clear();
    s.docmd_refused = false;
    return s.channel.get();
}

// Drops the connection after a call that left it out of step; the next call connects again.
int dropped(const char* call, Outcome o, long cnt) {
    State& s = state();
    failed_because("KV_GPIB_ADAPTER=" + s.setting + ": " + call + ": " + s.channel->error() +
                   "; connection dropped, the next call connects again");
    s.channel.reset();
    s.links.clear();
    if (o == Outcome::kTimeout)
        return set_status(ERR | TIMO | CIC, EABO, cnt);
    return set_status(ERR, EDVR, cnt);
}

// One RPC: traced with its arguments and result, the connection dropped when it is out of step.
template <typename Arg, typename Res, typename Args, typename Describe>
Outcome rpc(const char* name, enum clnt_stat (*stub)(Arg*, Res*, CLIENT*), Arg& arg, Res& res,
            unsigned long io_ms, Args args, Describe describe) {
    Channel* c = state().channel.get();
    Outcome o = c->call(stub, &arg, &res, Millis(io_ms) + kMargin);
    if (state().trace)
        trace(std::string(name) + "(" + args() + ") -> " + (o == Outcome::kOk ? describe() : c->error()));
    return o;
}

// The result of a device_* call; frees what XDR allocated for it.
template <typename T> struct Reply {
    explicit Reply(xdrproc_t f) : free(f) {}
    ~Reply() { xdr_free(free, reinterpret_cast<char*>(&r)); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T r{};
    xdrproc_t free;
};

std::string result(long error) {
    std::string s = "error " + std::to_string(error);
    if (error != 0)
        s += std::string(" (") + error_text(error) + ")";
    return s;
}

int key_of(int pad, int sad) {
    return pad + 32 * sad;
}

// The gateway's link to the device at `key` (or the interface), made on first use on this connection.
// nullptr with the status set when it cannot be had.
const Link* link_for(int key) {
    State& s = state();
    if (!s.channel) {
        set_status(ERR, EDVR, 0);
        return nullptr;
    }
    if (auto it = s.links.find(key); it != s.links.end())
        return &it->second;
    std::string name = s.where.interface;
    if (key != kInterface) {
        name += "," + std::to_string(key % 32);
        if (key >= 32)
            name += "," + std::to_string(key / 32 - 1);
    }
    Create_LinkParms p{};
    p.clientId = 0x4B56;
    p.lockDevice = FALSE;
    p.lock_timeout = 0;
    p.device = name.data();
    Create_LinkResp r{};
    Outcome o = rpc(
        "create_link", create_link_1, p, r, kBusCallMs,
        [&] { return std::string("\"" + name + "\", lock off, lock_timeout 0"); },
        [&] {
            return result(r.error) + ", lid " + std::to_string(r.lid) + ", maxRecvSize " +
                   std::to_string(r.maxRecvSize);
        });
    if (o == Outcome::kRefused) {
        set_status(ERR, EDVR, 0);
        return nullptr;
    }
    if (o != Outcome::kOk) {
        dropped("create_link", o, 0);
        return nullptr;
    }
    if (r.error != 0) {
        trace("link \"" + name + "\" refused by the gateway: " + error_text(r.error));
        // A wrong interface name or a gateway whose links are taken: nothing the trace alone should know.
        std::string hint;
        if (r.error == kNotAccessible)
            hint = "; is " + s.where.interface + " the name of its GPIB interface (after / in the setting)?";
        else if (r.error == kOutOfResources)
            hint = "; its links are taken, by this or other programs on the network";
        failed_because("KV_GPIB_ADAPTER=" + s.setting + ": the gateway " + gateway_name() +
                       " refuses a link to \"" + name + "\": " + error_text(r.error) + " (VXI-11 error " +
                       std::to_string(r.error) + ")" + hint);
        set_status(ERR, EDVR, 0);
        return nullptr;
    }
    if (r.maxRecvSize == 0) { // nothing could ever be written
        trace("link \"" + name + "\": maxRecvSize 0 is no usable size");
        set_status(ERR, EDVR, 0);
        return nullptr;
    }
    return &(s.links[key] = Link{r.lid, r.maxRecvSize});
}

Device* device(int ud) {
    return find_device(state().devices, ud);
}

// Whether a descriptor on line is at `key`.
bool held(int key) {
    const auto& devices = state().devices;
    return std::any_of(devices.begin(), devices.end(),
                       [&](const Device& d) { return d.used && key_of(d.pad, d.sad) == key; });
}

// Gives the gateway's link at `key` back when no descriptor on line is at that address: gateways
// have few links (four to six on some), shared with other programs on the network. The status of
// the call under way is kept.
void release_unless_held(int key) {
    State& s = state();
    auto it = s.links.find(key);
    if (it == s.links.end() || held(key) || !s.channel)
        return;
    Device_Link lid = it->second.lid;
    s.links.erase(it);
    int sta = ibsta, err = iberr;
    long cnt = ibcntl;
    Device_Error r{};
    Outcome o = rpc(
        "destroy_link", destroy_link_1, lid, r, kBusCallMs, [&] { return "lid " + std::to_string(lid); },
        [&] { return result(r.error); });
    if (o != Outcome::kOk && o != Outcome::kRefused)
        dropped("destroy_link", o, 0); // a closed connection takes its links with it
    set_status(sta, err, cnt);
}

// The links that a bus-level call made for itself (the interface's, a polled address's) go when it
// is done.
void release_unheld() {
    std::vector<int> keys;
    for (const auto& entry : state().links)
        keys.push_back(entry.first);
    for (int key : keys)
        release_unless_held(key);
}

struct ReleaseAfterBusCall {
    ReleaseAfterBusCall() = default;
    ~ReleaseAfterBusCall() { release_unheld(); }
    ReleaseAfterBusCall(const ReleaseAfterBusCall&) = delete;
    ReleaseAfterBusCall& operator=(const ReleaseAfterBusCall&) = delete;
};

// The gateway's io_timeout for a time-out code.
unsigned long io_timeout_ms(int code) {
    return static_cast<unsigned long>(timeout_ms(code));
}

// A device call's failure by the gateway's error code: the link forgotten where the gateway no
// longer knows it.
int device_failed(const char* call, int key, long error, long cnt, int io_error_as) {
    State& s = state();
    set_cause(std::string(call) + " at the gateway " + gateway_name() + ": " + error_text(error) +
              " (VXI-11 error " + std::to_string(error) + ")");
    if (error == kIoTimeout)
        return set_status(ERR | TIMO | CIC, EABO, cnt);
    if (error == kIoError)
        return set_status(ERR | CIC, io_error_as, cnt);
    if (error == kInvalidLink)
        s.links.erase(key);
    trace(std::string(call) + " failed: " + error_text(error) +
          (error == kDeviceLocked ? " (another client holds the lock)" : ""));
    return set_status(ERR, EDVR, cnt);
}

// A reply that breaks the protocol (more bytes than asked for, say): the connection is not trusted.
int malformed(const char* call, const std::string& what, long cnt) {
    State& s = state();
    failed_because("KV_GPIB_ADAPTER=" + s.setting + ": " + call + ": malformed reply from the gateway (" +
                   what + "); connection dropped, the next call connects again");
    s.channel.reset();
    s.links.clear();
    return set_status(ERR, EDVR, cnt);
}

template <typename F> int on_device(int ud, F f) {
    Device* d = device(ud);
    if (d == nullptr)
        return set_status(ERR, EDVR, 0);
    if (connected() == nullptr)
        return set_status(ERR, EDVR, 0);
    int key = key_of(d->pad, d->sad);
    const Link* l = link_for(key);
    if (l == nullptr)
        return ibsta;
    return f(*d, *l, key);
}

Device_GenericParms generic(const Link& l, unsigned long io_ms) {
    Device_GenericParms p{};
    p.lid = l.lid;
    p.flags = 0;
    p.lock_timeout = 0;
    p.io_timeout = io_ms;
    return p;
}

// A device call with only a status: device_clear, device_local.
int simple_call(const char* name, enum clnt_stat (*stub)(Device_GenericParms*, Device_Error*, CLIENT*),
                const Link& l, int key, unsigned long io_ms) {
    Device_GenericParms p = generic(l, io_ms);
    Device_Error r{};
    Outcome o = rpc(
        name, stub, p, r, io_ms,
        [&] {
            return std::string("lid " + std::to_string(l.lid) + ", io_timeout " + std::to_string(io_ms) +
                               " ms");
        },
        [&] { return result(r.error); });
    if (o != Outcome::kOk)
        return o == Outcome::kRefused ? set_status(ERR, EDVR, 0) : dropped(name, o, 0);
    if (r.error != 0)
        return device_failed(name, key, r.error, 0, EABO);
    return set_status(OK, 0, 0);
}

} // namespace

// The gateway's host, for a program that shows which bus it is on.
KV_EXPORT const char* kvvxi11_host(void) {
    std::lock_guard lock(mtx);
    const State& s = state();
    return s.setting_error.empty() ? s.where.host.c_str() : s.setting.c_str();
}

KV_EXPORT int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    Entry call(mtx);
    State& s = state();
    if (!ibdev_arguments_valid(board, pad, sad, tmo))
        return -1;
    int ud = connected() == nullptr ? -1 : free_descriptor(s.devices);
    if (ud < 0) {
        set_status(ERR, EDVR, 0);
        return -1;
    }
    s.devices[static_cast<std::size_t>(ud)] = Device{true, pad, sad ? sad - 0x60 + 1 : 0, tmo, eot, eos};
    set_status(OK, 0, 0);
    return ud;
}

KV_EXPORT int ibonl(int ud, int online) {
    Entry call(mtx);
    Device* d = device(ud);
    int key = d ? key_of(d->pad, d->sad) : 0;
    int sta = take_online(d, online);
    if (d != nullptr && online == 0)
        release_unless_held(key);
    return sta;
}

KV_EXPORT int ibpad(int ud, int pad) {
    Entry call(mtx);
    Device* d = device(ud);
    int key = d ? key_of(d->pad, d->sad) : 0;
    int sta = set_pad(d, pad);
    if (d != nullptr && !(sta & ERR))
        release_unless_held(key);
    return sta;
}

KV_EXPORT int ibeos(int ud, int eos) {
    Entry call(mtx);
    return set_eos(device(ud), eos);
}

KV_EXPORT int ibconfig(int ud, int, int) {
    Entry call(mtx);
    return configure(device(ud));
}

KV_EXPORT int ibtmo(int ud, int code) {
    Entry call(mtx);
    return set_timeout(device(ud), code);
}

KV_EXPORT int ibloc(int ud) {
    Entry call(mtx);
    return on_device(ud, [](Device& d, const Link& l, int key) {
        int s = simple_call("device_local", device_local_1, l, key, io_timeout_ms(d.tmo));
        if (!(s & ERR))
            state().remote[d.pad] = false;
        return s;
    });
}

KV_EXPORT int ibclr(int ud) {
    Entry call(mtx);
    return on_device(ud, [](Device& d, const Link& l, int key) {
        return simple_call("device_clear", device_clear_1, l, key, io_timeout_ms(d.tmo));
    });
}

KV_EXPORT int ibrsp(int ud, char* spr) {
    Entry call(mtx);
    return on_device(ud, [&](Device& d, const Link& l, int key) {
        unsigned long io = io_timeout_ms(d.tmo);
        Device_GenericParms p = generic(l, io);
        Device_ReadStbResp r{};
        Outcome o = rpc(
            "device_readstb", device_readstb_1, p, r, io,
            [&] {
                return std::string("lid " + std::to_string(l.lid) + ", io_timeout " + std::to_string(io) +
                                   " ms");
            },
            [&] {
                char b[8];
                std::snprintf(b, sizeof b, "0x%02X", static_cast<unsigned>(r.stb));
                return result(r.error) + ", stb " + b;
            });
        if (o != Outcome::kOk)
            return o == Outcome::kRefused ? set_status(ERR, EDVR, 0) : dropped("device_readstb", o, 0);
        if (r.error != 0)
            return device_failed("device_readstb", key, r.error, 0, EABO);
        *spr = static_cast<char>(r.stb);
        return set_status(OK, 0, 1);
    });
}

KV_EXPORT int ibwrt(int ud, const void* buf, long cnt) {
    Entry call(mtx);
    if (unusable_buffer(buf, cnt)) // refused before anything goes to the gateway
        return set_status(ERR, device(ud) ? EARG : EDVR, 0);
    return on_device(ud, [&](Device& d, const Link& link, int key) {
        const Link l = link; // the table may change under a dropped connection
        unsigned long io = io_timeout_ms(d.tmo);
        const char* bytes = static_cast<const char*>(buf);
        long sent = 0;
        do {
            // Cut at what the gateway takes in one call; END goes with the last piece only.
            long piece =
                std::min<long>(cnt - sent, static_cast<long>(std::min<unsigned long>(l.max_recv, 1L << 30)));
            bool last = sent + piece == cnt;
            Device_WriteParms p{};
            p.lid = l.lid;
            p.io_timeout = io;
            p.lock_timeout = 0;
            p.flags = last && d.eot ? kFlagEnd : 0;
            p.data.data_len = static_cast<u_int>(piece);
            p.data.data_val = const_cast<char*>(bytes + sent);
            Device_WriteResp r{};
            Outcome o = rpc(
                "device_write", device_write_1, p, r, io,
                [&] {
                    return std::string("lid " + std::to_string(l.lid) + ", io_timeout " + std::to_string(io) +
                                       " ms, flags " + (p.flags ? "END" : "0") + ", " +
                                       std::to_string(piece) + " bytes " +
                                       platform::trace_bytes(bytes + sent, static_cast<std::size_t>(piece)));
                },
                [&] { return result(r.error) + ", size " + std::to_string(r.size); });
            if (o != Outcome::kOk)
                return o == Outcome::kRefused ? set_status(ERR, EDVR, sent)
                                              : dropped("device_write", o, sent);
            if (r.size > static_cast<unsigned long>(piece))
                return malformed("device_write", "took more bytes than were sent", sent);
            sent += static_cast<long>(r.size);
            if (r.error != 0)
                return device_failed("device_write", key, r.error, sent, ENOL);
            if (r.size == 0 && piece > 0)
                return set_status(ERR | TIMO | CIC, EABO, sent); // took nothing and said nothing
        } while (sent < cnt);
        state().remote[d.pad] = true;
        return set_status(OK | REM, 0, cnt);
    });
}

KV_EXPORT int ibrd(int ud, void* buf, long cnt) {
    Entry call(mtx);
    if (unusable_buffer(buf, cnt)) // refused before anything goes to the gateway
        return set_status(ERR, device(ud) ? EARG : EDVR, 0);
    return on_device(ud, [&](Device& d, const Link& link, int key) {
        const Link l = link;
        unsigned long io = io_timeout_ms(d.tmo);
        auto* out = static_cast<char*>(buf);
        long got = 0;
        bool end = false;
        while (got < cnt && !end) {
            Device_ReadParms p{};
            p.lid = l.lid;
            p.requestSize = static_cast<u_long>(cnt - got);
            p.io_timeout = io;
            p.lock_timeout = 0;
            p.flags = (d.eos & REOS) ? kFlagTermChar : 0;
            p.termChar = static_cast<char>(d.eos & 0xFF);
            Reply<Device_ReadResp> r(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp));
            Outcome o = rpc(
                "device_read", device_read_1, p, r.r, io,
                [&] {
                    char term[8];
                    std::snprintf(term, sizeof term, "0x%02X", static_cast<unsigned>(d.eos & 0xFF));
                    return std::string(
                        "lid " + std::to_string(l.lid) + ", requestSize " + std::to_string(p.requestSize) +
                        ", io_timeout " + std::to_string(io) + " ms, flags " +
                        (p.flags ? std::string("TERMCHRSET, termChar ") + term : std::string("0")));
                },
                [&] {
                    std::string reason;
                    for (auto [bit, name] : {std::pair{kReasonReqCnt, "REQCNT"}, std::pair{kReasonChr, "CHR"},
                                             std::pair{kReasonEnd, "END"}})
                        if (r.r.reason & bit)
                            reason += reason.empty() ? name : std::string("|") + name;
                    return result(r.r.error) + ", reason " + (reason.empty() ? "0" : reason) + ", " +
                           std::to_string(r.r.data.data_len) + " bytes " +
                           platform::trace_bytes(r.r.data.data_val, r.r.data.data_len);
                });
            if (o != Outcome::kOk)
                return o == Outcome::kRefused ? set_status(ERR, EDVR, got) : dropped("device_read", o, got);
            long n = static_cast<long>(r.r.data.data_len);
            if (n > cnt - got)
                return malformed("device_read", "more bytes than asked for", got);
            if (n > 0)
                std::memcpy(out + got, r.r.data.data_val, static_cast<std::size_t>(n));
            got += n;
            if (r.r.error != 0)
                return device_failed("device_read", key, r.r.error, got, EABO);
            end = (r.r.reason & (kReasonEnd | kReasonChr)) != 0;
            if (n == 0 && !end)
                return malformed("device_read", "no bytes and no reason to stop", got);
        }
        return set_status(OK | (end ? END : 0) | (state().remote[d.pad] ? REM : 0), 0, got);
    });
}

namespace {

// A bus command through the interface link: 1 done, 0 refused by the gateway (it has no docmd),
// or -1 with the status set.
int docmd(long cmd, const std::string& what, const unsigned char* data, int size, int datasize,
          std::vector<unsigned char>* out = nullptr) {
    const Link* il = link_for(kInterface);
    if (il == nullptr)
        return -1;
    Device_DocmdParms p{};
    p.lid = il->lid;
    p.flags = 0;
    p.io_timeout = kBusCallMs;
    p.lock_timeout = 0;
    p.cmd = cmd;
    p.network_order = TRUE;
    p.datasize = datasize;
    p.data_in.data_in_len = static_cast<u_int>(size);
    p.data_in.data_in_val = reinterpret_cast<char*>(const_cast<unsigned char*>(data));
    Reply<Device_DocmdResp> r(reinterpret_cast<xdrproc_t>(xdr_Device_DocmdResp));
    char c[16];
    std::snprintf(c, sizeof c, "0x%06lX", cmd);
    Outcome o = rpc(
        "device_docmd", device_docmd_1, p, r.r, kBusCallMs,
        [&] {
            return std::string("lid " + std::to_string(il->lid) + ", cmd " + c + " " + what + ", " +
                               platform::trace_bytes(data, static_cast<std::size_t>(size)));
        },
        [&] {
            return result(r.r.error) + ", " + std::to_string(r.r.data_out.data_out_len) + " bytes out " +
                   platform::trace_bytes(r.r.data_out.data_out_val, r.r.data_out.data_out_len);
        });
    if (o == Outcome::kRefused)
        return 0; // an interface without docmd at all
    if (o != Outcome::kOk) {
        dropped("device_docmd", o, 0);
        return -1;
    }
    if (r.r.error == kOpNotSupported)
        return 0;
    if (r.r.error != 0) {
        device_failed("device_docmd", kInterface, r.r.error, 0, EABO);
        return -1;
    }
    if (out)
        out->assign(r.r.data_out.data_out_val, r.r.data_out.data_out_val + r.r.data_out.data_out_len);
    return 1;
}

// Interface clear: docmd where the gateway has it, else a device clear of the interface link, which
// gateways answer with IFC.
bool interface_clear() {
    State& s = state();
    if (!s.docmd_refused) {
        int r = docmd(kCmdIfc, "IFC", nullptr, 0, 0);
        if (r < 0)
            return false;
        if (r == 1)
            return true;
        s.docmd_refused = true;
    }
    const Link* il = link_for(kInterface);
    if (il == nullptr)
        return false;
    return !(simple_call("device_clear", device_clear_1, *il, kInterface, kBusCallMs) & ERR);
}

bool board_ready(int board) {
    if (board != 0) {
        set_status(ERR, ENEB, 0);
        return false;
    }
    if (connected() == nullptr) {
        set_status(ERR, EDVR, 0);
        return false;
    }
    return true;
}

// Whether a listener is at pad/sad: 1, 0, or -1 with the status set. Through docmd, the bus's own
// way (address it to listen, then look at NDAC); without docmd, by a short serial poll.
int listener_at(int pad, int sad) {
    State& s = state();
    if (!s.docmd_refused) {
        unsigned char cmd[4] = {kUnl, kUnt, static_cast<unsigned char>(kLad + pad), 0};
        int n = 3;
        if (sad > 0)
            cmd[n++] = static_cast<unsigned char>(kSad + sad - 1);
        int r = docmd(kCmdSend, "send command", cmd, n, 1);
        if (r < 0)
            return -1;
        if (r == 1) {
            const unsigned char ask[2] = {0, kStatusNdac};
            std::vector<unsigned char> out;
            r = docmd(kCmdBusStatus, "bus status NDAC", ask, 2, 2, &out);
            if (r < 0)
                return -1;
            if (r == 1) {
                if (out.size() != 2) {
                    malformed("device_docmd", "bus status not two bytes", 0);
                    return -1;
                }
                return (out[0] | out[1]) != 0 ? 1 : 0;
            }
        }
        s.docmd_refused = true;
        trace("the gateway has no bus commands (docmd): listeners are found by serial poll");
    }
    int key = key_of(pad, sad);
    const Link* l = link_for(key);
    if (l == nullptr)
        return -1;
    struct Release { // one link at a time for a sweep of thirty addresses
        int key;
        ~Release() { release_unless_held(key); }
    } release{key};
    Device_GenericParms p = generic(*l, kProbeMs);
    Device_ReadStbResp r{};
    Outcome o = rpc(
        "device_readstb", device_readstb_1, p, r, kProbeMs,
        [&] {
            return std::string("lid " + std::to_string(l->lid) + ", io_timeout " + std::to_string(kProbeMs) +
                               " ms");
        },
        [&] { return result(r.error); });
    if (o != Outcome::kOk) {
        if (o == Outcome::kRefused)
            set_status(ERR, EDVR, 0);
        else
            dropped("device_readstb", o, 0);
        return -1;
    }
    return r.error == 0 || r.error == kDeviceLocked ? 1 : 0;
}

} // namespace

KV_EXPORT void SendIFC(int board) {
    Entry call(mtx);
    ReleaseAfterBusCall release;
    if (!board_ready(board))
        return;
    if (interface_clear())
        set_status(OK | ATN, 0, 0);
}

KV_EXPORT void FindLstn(int board, const gpib::Addr4882_t* pads, gpib::Addr4882_t* results, int limit) {
    Entry call(mtx);
    ReleaseAfterBusCall release;
    if (!board_ready(board))
        return;
    int found = 0, sta = OK;
    for (int i = 0; pads[i] != NOADDR; ++i) {
        int here = listener_at(pads[i] & 0xFF, (pads[i] >> 8) ? (pads[i] >> 8) - 0x60 + 1 : 0);
        if (here < 0)
            return;
        if (here == 0)
            continue;
        if (found == limit) {
            sta = ERR | CIC;
            break;
        }
        results[found++] = pads[i];
    }
    if (!state().docmd_refused) {
        const unsigned char unl = kUnl;
        if (docmd(kCmdSend, "send command", &unl, 1, 1) < 0)
            return;
    }
    set_status(sta, (sta & ERR) ? ETAB : 0, found);
}

KV_EXPORT void ResetSys(int board, const gpib::Addr4882_t* list) {
    Entry call(mtx);
    ReleaseAfterBusCall release;
    if (!board_ready(board))
        return;
    // Interface clear, then a device clear to each listed listener; no data reaches the devices.
    if (!interface_clear())
        return;
    for (int i = 0; i < 31 && list[i] != NOADDR; ++i) {
        int pad = list[i] & 0xFF;
        int key = key_of(pad, (list[i] >> 8) ? (list[i] >> 8) - 0x60 + 1 : 0);
        const Link* l = link_for(key);
        if (l == nullptr)
            return;
        if (simple_call("device_clear", device_clear_1, *l, key, kBusCallMs) & ERR)
            return;
        release_unless_held(key);
        state().remote[pad] = true;
    }
    set_status(OK, 0, 0);
}
