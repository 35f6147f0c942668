#include "sim/vxi11_gateway.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/printable.h"

namespace sim {

namespace {
// VXI-11 error codes, flags and read reasons, as the protocol numbers them.
constexpr long kNotAccessible = 3, kInvalidLink = 4, kOpNotSupported = 8, kOutOfResources = 9, kLocked = 11,
               kIoTimeout = 15, kIoError = 17;
constexpr long kFlagEnd = 0x08, kFlagTermChar = 0x80;
constexpr long kReqCnt = 0x01, kChr = 0x02, kEnd = 0x04;
constexpr long kCmdSend = 0x020000, kCmdBusStatus = 0x020001, kCmdIfc = 0x020010;
} // namespace

Vxi11Gateway::Vxi11Gateway(const std::vector<BusEntry>& bus, std::string interface)
    : interface_(std::move(interface)), bus_(bus) {
    for (const auto& e : bus)
        decades_.emplace(e.address, Decade(e.decades));
}

bool Vxi11Gateway::add_meter(int pad, std::string& why) {
    if (!meter_address_free(pad, bus_, why))
        return false;
    // The decade lives in a map node, which stays put when the face is moved.
    const Decade* d = decade(bus_.empty() ? 0 : bus_.front().address);
    meter_ = std::make_unique<ScpiMeter>([d] { return d ? d->true_ohms() : INFINITY; });
    meter_pad_ = pad;
    return true;
}

Decade* Vxi11Gateway::decade(int pad) {
    auto it = decades_.find(pad);
    return it == decades_.end() ? nullptr : &it->second;
}

long Vxi11Gateway::count(const std::string& prefix) const {
    return std::count_if(calls_.begin(), calls_.end(),
                         [&](const std::string& c) { return c.compare(0, prefix.size(), prefix) == 0; });
}

void Vxi11Gateway::note(const std::string& line) {
    if (calls_.size() < 100000) // a long session keeps its start, not all of it
        calls_.push_back(line);
    if (log_)
        log_(line);
}

const Vxi11Gateway::Link* Vxi11Gateway::link(long lid) {
    auto it = links_.find(lid);
    return it == links_.end() ? nullptr : &it->second;
}

// Whether I/O with the link's device may go on: 0, or the error after waiting as the bus would.
long Vxi11Gateway::device_state(const Link& l, unsigned long io_ms, Vxi11Action& act) {
    if (l.pad == faults_.locked_pad)
        return kLocked;
    if (l.pad == faults_.timeout_pad || (decade(l.pad) == nullptr && meter(l.pad) == nullptr)) {
        act.delay_ms += static_cast<int>(std::min<unsigned long>(io_ms, 60000));
        return kIoTimeout;
    }
    return 0;
}

Vxi11Gateway::LinkResult Vxi11Gateway::open_link(const std::string& device, int client, Vxi11Action& act) {
    act.delay_ms += faults_.slow_ms;
    note("create_link " + device);
    LinkResult r;
    Link l;
    if (device == interface_) {
        l.pad = -1;
    } else {
        std::string prefix = interface_ + ",";
        if (device.compare(0, prefix.size(), prefix) != 0) {
            r.error = kNotAccessible;
            return r;
        }
        std::string rest = device.substr(prefix.size());
        std::size_t used = 0;
        int pad = -1;
        try {
            pad = std::stoi(rest, &used);
        } catch (...) {
            used = 0;
        }
        if (used == 0 || pad < 0 || pad > 30 || (used < rest.size() && rest[used] != ',')) {
            r.error = kNotAccessible;
            return r;
        }
        if (pad == faults_.refused_pad) {
            r.error = kNotAccessible;
            return r;
        }
        l.pad = pad;
    }
    if (faults_.max_links > 0 && static_cast<int>(links_.size()) >= faults_.max_links) {
        r.error = kOutOfResources; // as a real gateway answers when its links are taken
        return r;
    }
    r.lid = next_lid_++;
    r.max_recv = faults_.max_recv;
    l.client = client;
    links_[r.lid] = l;
    return r;
}

void Vxi11Gateway::disconnected(int client) {
    std::erase_if(links_, [&](const auto& entry) { return entry.second.client == client; });
}

long Vxi11Gateway::close_link(long lid) {
    note("destroy_link " + std::to_string(lid));
    return links_.erase(lid) ? 0 : kInvalidLink;
}

long Vxi11Gateway::write(long lid, long flags, const std::string& data, unsigned long io_ms,
                         unsigned long& size, Vxi11Action& act) {
    act.delay_ms += faults_.slow_ms;
    note("device_write " + std::to_string(data.size()) + ((flags & kFlagEnd) ? " END" : ""));
    size = 0;
    const Link* l = link(lid);
    if (l == nullptr || l->pad < 0)
        return kInvalidLink;
    if (l->pad == faults_.locked_pad)
        return kLocked;
    if (l->pad == faults_.timeout_pad) {
        act.delay_ms += static_cast<int>(std::min<unsigned long>(io_ms, 60000));
        return kIoTimeout;
    }
    Decade* d = decade(l->pad);
    ScpiMeter* m = meter(l->pad);
    if (d == nullptr && m == nullptr)
        return kIoError; // nobody listens: the handshake fails at once
    remote_[l->pad] = true;
    pending_[l->pad].clear();
    std::string& in = incoming_[l->pad];
    in += data;
    size = data.size();
    if (flags & kFlagEnd) {
        delivered_[l->pad].push_back(in);
        if (log_)
            log_("data " + std::to_string(l->pad) + " \"" + platform::printable(in, platform::Escape::bytes) +
                 "\"");
        if (m)
            m->receive(in, true);
        else
            d->apply_bytes(in, true);
        in.clear();
    }
    return 0;
}

long Vxi11Gateway::read(long lid, unsigned long request, long flags, char term, unsigned long io_ms,
                        std::string& out, long& reason, Vxi11Action& act) {
    act.delay_ms += faults_.slow_ms;
    note("device_read " + std::to_string(request));
    reason = 0;
    const Link* l = link(lid);
    if (l == nullptr || l->pad < 0)
        return kInvalidLink;
    ++reads_;
    if (reads_ == faults_.drop_at_read) {
        faults_.drop_at_read = 0;
        act.drop = true;
    }
    if (reads_ == faults_.malformed_at_read) {
        faults_.malformed_at_read = 0;
        act.malformed = true;
    }
    if (long e = device_state(*l, io_ms, act); e != 0)
        return e;
    if (ScpiMeter* m = meter(l->pad))
        return read_meter(*m, request, flags, term, io_ms, out, reason, act);
    std::string& p = pending_[l->pad];
    if (p.empty())
        p = decade(l->pad)->reply();
    std::size_t n = 0;
    while (n < request && n < p.size()) {
        char c = p[n++];
        if ((flags & kFlagTermChar) && c == term) {
            reason |= kChr;
            break;
        }
    }
    out = p.substr(0, n);
    p.erase(0, n);
    if (p.empty())
        reason |= kEnd;
    if (n == request)
        reason |= kReqCnt;
    return 0;
}

// The meter's reply once its reading is done (the answer waits that long); a time-out when it is
// not done within io_timeout, or when the meter has nothing to say (it queues -420).
long Vxi11Gateway::read_meter(ScpiMeter& m, unsigned long request, long flags, char term, unsigned long io_ms,
                              std::string& out, long& reason, Vxi11Action& act) {
    auto timeout = [&] {
        act.delay_ms += static_cast<int>(std::min<unsigned long>(io_ms, 60000));
        return kIoTimeout;
    };
    if (m.reply().empty()) {
        m.read_with_nothing_due();
        return timeout();
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(m.reply_ready() - Clock::now());
    if (wait.count() > static_cast<long long>(std::min<unsigned long>(io_ms, 60000)))
        return timeout();
    if (wait.count() > 0)
        act.delay_ms += static_cast<int>(wait.count());
    const std::string& p = m.reply();
    std::size_t n = 0;
    while (n < request && n < p.size()) {
        char c = p[n++];
        if ((flags & kFlagTermChar) && c == term) {
            reason |= kChr;
            break;
        }
    }
    out = p.substr(0, n);
    m.consume(n);
    if (m.reply().empty())
        reason |= kEnd;
    if (n == request)
        reason |= kReqCnt;
    return 0;
}

long Vxi11Gateway::readstb(long lid, unsigned long io_ms, unsigned char& stb, Vxi11Action& act) {
    act.delay_ms += faults_.slow_ms;
    note("device_readstb");
    stb = 0;
    const Link* l = link(lid);
    if (l == nullptr || l->pad < 0)
        return kInvalidLink;
    if (long e = device_state(*l, io_ms, act); e != 0)
        return e;
    if (ScpiMeter* m = meter(l->pad))
        stb = m->status_byte();
    else
        stb = decade(l->pad)->output_on() ? 0x01 : 0x00;
    return 0;
}

long Vxi11Gateway::clear(long lid, Vxi11Action& act) {
    act.delay_ms += faults_.slow_ms;
    const Link* l = link(lid);
    if (l == nullptr)
        return kInvalidLink;
    note(l->pad < 0 ? "device_clear interface" : "device_clear " + std::to_string(l->pad));
    if (l->pad >= 0) {
        pending_[l->pad].clear();
        incoming_[l->pad].clear();
        if (ScpiMeter* m = meter(l->pad))
            m->device_clear();
    }
    return 0;
}

long Vxi11Gateway::local(long lid, bool to_local, Vxi11Action& act) {
    act.delay_ms += faults_.slow_ms;
    note(to_local ? "device_local" : "device_remote");
    const Link* l = link(lid);
    if (l == nullptr || l->pad < 0)
        return kInvalidLink;
    remote_[l->pad] = !to_local;
    return 0;
}

long Vxi11Gateway::docmd(long lid, long cmd, const std::string& in, std::string& out, Vxi11Action& act) {
    act.delay_ms += faults_.slow_ms;
    note("device_docmd " + std::to_string(cmd));
    const Link* l = link(lid);
    if (l == nullptr)
        return kInvalidLink;
    if (faults_.no_docmd || l->pad >= 0)
        return kOpNotSupported;
    if (cmd == kCmdIfc) {
        listener_ = -1;
        return 0;
    }
    if (cmd == kCmdSend) {
        for (unsigned char c : in) {
            if (c == 0x3F)
                listener_ = -1; // UNL
            else if (c >= 0x20 && c <= 0x3E)
                listener_ = c - 0x20; // LAD
        }
        return 0;
    }
    if (cmd == kCmdBusStatus && in.size() == 2) {
        int which = (static_cast<unsigned char>(in[0]) << 8) | static_cast<unsigned char>(in[1]);
        bool ndac =
            which == 3 && listener_ >= 0 && (decade(listener_) != nullptr || meter(listener_) != nullptr);
        out = std::string("\0", 1) + static_cast<char>(ndac ? 1 : 0);
        return 0;
    }
    return kOpNotSupported;
}

} // namespace sim
