#include "platform/gpib/adapter/protocol.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/printable.h"
#include "platform/trace.h"

namespace adapter {

namespace {

constexpr auto kBootWait = std::chrono::milliseconds(4000); // boards that reset on open need up to 3 s
constexpr auto kVersionWait = std::chrono::milliseconds(400);
constexpr auto kCommandWait = std::chrono::milliseconds(1000);

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool looks_like_adapter(std::string_view version) {
    std::string v = lower(version);
    return v.find("gpib") != std::string::npos || v.find("prologix") != std::string::npos ||
           v.find("ar488") != std::string::npos;
}

std::string printable(std::string_view bytes) {
    return platform::printable(bytes, platform::Escape::bytes);
}

} // namespace

std::unique_ptr<Adapter> Adapter::open(const std::string& where, long baud, std::string& error) {
    auto link = open_link(where, baud, error);
    if (!link)
        return nullptr;
    std::unique_ptr<Adapter> a(new Adapter(std::move(link))); // private constructor
    a->trace_ = platform::trace_enabled();
    std::string answer;
    if (!a->identify(answer)) {
        error = where + ": no \"++\" GPIB adapter answers there (" +
                (answer.empty() ? std::string("no answer to ++ver within 4 s")
                                : "++ver answered \"" + printable(answer) + "\"") +
                ")";
        return nullptr;
    }
    a->family_ = lower(a->version_).find("ar488") != std::string::npos ? Family::kOpen : Family::kClassic;
    // Nothing saved on the adapter may decide how it behaves, and nothing we set is to be saved.
    const char* setup[] = {"savecfg 0", "mode 1", "auto 0", "eos 3", "eot_enable 1", "eot_char 4"};
    for (const char* c : setup)
        if (int e = a->command(c); e != Link::kOk) {
            error = where + ": the adapter stopped answering during set-up";
            return nullptr;
        }
    if (a->set_eoi(true) != Link::kOk || a->set_read_timeout_ms(a->max_read_timeout_ms()) != Link::kOk) {
        error = where + ": the adapter stopped answering during set-up";
        return nullptr;
    }
    // A second ++ver as a barrier: error texts the set-up caused are read and dropped before it.
    std::string again;
    if (!a->identify(again)) {
        error = where + ": the adapter stopped answering after set-up";
        return nullptr;
    }
    return a;
}

bool Adapter::identify(std::string& answer) {
    auto until = Clock::now() + kBootWait;
    while (Clock::now() < until) {
        discard_input();
        if (int e = send("++ver\n"); e == Link::kClosed || e == Link::kFailed)
            return false;
        auto wait = std::min(until, Clock::now() + kVersionWait);
        std::string line;
        for (;;) {
            int e = read_line(line, wait);
            if (e == Link::kClosed || e == Link::kFailed)
                return false;
            if (e != Link::kOk)
                break;
            if (line.empty())
                continue;
            answer = line;
            if (looks_like_adapter(line)) {
                version_ = line;
                return true;
            }
        }
    }
    return false;
}

Clock::duration Adapter::margin(std::size_t bytes, Clock::duration base) const {
    auto line = std::chrono::duration<double>(link_->byte_time() * static_cast<double>(bytes + 16));
    return base + std::chrono::duration_cast<Clock::duration>(line);
}

void Adapter::trace(const char* what, std::string_view bytes) const {
    if (!trace_ || bytes.empty())
        return;
    platform::trace_line("adapter", std::string(what) + " " + printable(bytes));
}

int Adapter::send(std::string_view bytes) {
    trace(">", bytes);
    return link_->write(bytes, Clock::now() + kCommandWait + margin(bytes.size()));
}

int Adapter::command(std::string_view text) {
    std::string line = "++";
    line += text;
    line += '\n';
    return send(line);
}

int Adapter::set_address(int pad, int sad) {
    if (pad == pad_ && sad == sad_)
        return Link::kOk;
    char text[32];
    if (sad > 0)
        std::snprintf(text, sizeof text, "addr %d %d", pad, sad);
    else
        std::snprintf(text, sizeof text, "addr %d", pad);
    int e = command(text);
    if (e == Link::kOk) {
        pad_ = pad;
        sad_ = sad;
    }
    return e;
}

int Adapter::set_eoi(bool on) {
    if (eoi_ == (on ? 1 : 0))
        return Link::kOk;
    int e = command(on ? "eoi 1" : "eoi 0");
    if (e == Link::kOk)
        eoi_ = on ? 1 : 0;
    return e;
}

int Adapter::set_read_timeout_ms(int ms) {
    ms = std::clamp(ms, 1, max_read_timeout_ms());
    if (ms == read_tmo_)
        return Link::kOk;
    int e = command("read_tmo_ms " + std::to_string(ms));
    if (e == Link::kOk)
        read_tmo_ = ms;
    return e;
}

std::string Adapter::escape(std::string_view data) {
    std::string out;
    out.reserve(data.size() + 8);
    for (char c : data) {
        if (c == '\r' || c == '\n' || c == 0x1B || c == '+')
            out += '\x1B';
        out += c;
    }
    return out;
}

int Adapter::send_data(std::string_view data) {
    return send(escape(data) + '\n');
}

int Adapter::read_reply(std::string& out, Clock::time_point deadline) {
    out.clear();
    int result = Link::kTimeout;
    for (;;) {
        int c = link_->read_byte(deadline);
        if (c < 0) {
            result = c;
            break;
        }
        if (c == kEndMarker) {
            result = Link::kOk;
            break;
        }
        out += static_cast<char>(c);
    }
    trace("<", result == Link::kOk ? out + static_cast<char>(kEndMarker) : out);
    if (result == Link::kTimeout)
        trace("time-out after", std::to_string(out.size()) + " bytes");
    return result;
}

int Adapter::read_line(std::string& out, Clock::time_point deadline) {
    out.clear();
    std::string raw;
    for (;;) {
        int c = link_->read_byte(deadline);
        if (c < 0) {
            trace("<", raw);
            return c;
        }
        raw += static_cast<char>(c);
        if (c == '\n')
            break;
        if (c != '\r')
            out += static_cast<char>(c);
    }
    trace("<", raw);
    return Link::kOk;
}

void Adapter::discard_input() {
    trace("dropped stale input", link_->discard_input());
}

} // namespace adapter
