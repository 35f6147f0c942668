#include "sim/adapter_face.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/printable.h"

namespace sim {

namespace {
std::string head(const std::string& text) {
    return text.substr(0, text.find(' '));
}
std::string argument(const std::string& text) {
    auto space = text.find(' ');
    return space == std::string::npos ? "" : text.substr(space + 1);
}
bool number(const std::string& text, int low, int high, int& out) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < low || v > high)
        return false;
    out = static_cast<int>(v);
    return true;
}
} // namespace

std::string AdapterFace::version_text(AdapterFamily family) {
    return family == AdapterFamily::kOpen ? "AR488 GPIB controller, ver. 0.51.18 (simulated)"
                                          : "GPIB-USB Controller version 6.107 (simulated)";
}

AdapterFace::AdapterFace(AdapterFamily family, const std::vector<BusEntry>& bus)
    : family_(family), bus_(bus) {
    for (const auto& e : bus)
        decades_.emplace(e.address, Decade(e.decades));
}

bool AdapterFace::add_meter(int pad, std::string& why) {
    if (!meter_address_free(pad, bus_, why))
        return false;
    // The decade lives in a map node, which stays put when the face is moved.
    const Decade* d = decade(bus_.empty() ? 0 : bus_.front().address);
    meter_ = std::make_unique<ScpiMeter>([d] { return d ? d->true_ohms() : INFINITY; });
    meter_pad_ = pad;
    return true;
}

Decade* AdapterFace::decade(int pad) {
    auto it = decades_.find(pad);
    return it == decades_.end() ? nullptr : &it->second;
}

void AdapterFace::connected(Clock::time_point now) {
    line_.clear();
    escaped_ = false;
    unescaped_plus_ = 0;
    deaf_until_ = now + std::chrono::milliseconds(faults_.reset_ms);
}

bool AdapterFace::take_drop() {
    bool d = drop_;
    drop_ = false;
    return d;
}

std::string AdapterFace::feed(unsigned char byte, Clock::time_point now) {
    if (now < deaf_until_)
        return {}; // still starting up: whatever comes in is lost
    if (escaped_) {
        escaped_ = false;
        line_ += static_cast<char>(byte);
        return {};
    }
    if (byte == 0x1B) {
        escaped_ = true;
        // A line is a command when it begins with an unescaped "++": an escape before that makes it
        // data, one later leaves it a command.
        if (unescaped_plus_ < 2)
            unescaped_plus_ = -1;
        return {};
    }
    if (byte == '\r' || byte == '\n')
        return line_done();
    if (byte == '+' && unescaped_plus_ >= 0 && unescaped_plus_ < 2 &&
        line_.size() == static_cast<std::size_t>(unescaped_plus_))
        ++unescaped_plus_;
    line_ += static_cast<char>(byte);
    return {};
}

std::string AdapterFace::line_done() {
    std::string line = std::move(line_);
    bool is_command = unescaped_plus_ == 2;
    line_.clear();
    unescaped_plus_ = 0;
    if (line.empty())
        return {};
    if (is_command)
        return command(line.substr(2));
    return deliver(std::move(line));
}

std::string AdapterFace::error(const std::string& what) {
    ++errors_;
    if (log_)
        log_("error " + what);
    return "Unrecognized command\r\n";
}

std::string AdapterFace::command(const std::string& text) {
    commands_.push_back(text);
    if (log_)
        log_("cmd ++" + text);
    std::string name = head(text), arg = argument(text);
    bool open = family_ == AdapterFamily::kOpen;
    if (faults_.unknown.count(name))
        return error(text);
    if (name == "ver")
        return faults_.no_answer
                   ? ""
                   : (faults_.version.empty() ? version_text(family_) : faults_.version) + "\r\n";
    if (name == "addr")
        return address(arg, text);
    if (name == "read")
        return read_command();
    if (name == "spoll")
        return serial_poll(arg, text);
    if (name == "fndl" && open)
        return listeners();
    if (name == "loc") {
        remote_[pad_] = false;
        return {};
    }
    if (name == "ifc" || name == "clr" || (open && (name == "dcl" || name == "ren" || name == "allspoll")))
        return {};
    return setting(name, arg, text);
}

std::string AdapterFace::address(const std::string& arg, const std::string& text) {
    if (arg.empty())
        return std::to_string(pad_) + "\r\n";
    std::istringstream in(arg);
    int pad = -1, sad = 0;
    in >> pad;
    if (!(in >> sad))
        sad = 0;
    if (pad < 0 || pad > 30)
        return error(text);
    pad_ = pad;
    sad_ = sad;
    return {};
}

std::string AdapterFace::read_command() {
    if (faults_.drop_after_reads > 0 && ++reads_ >= faults_.drop_after_reads) {
        faults_.drop_after_reads = 0;
        reads_ = 0;
        drop_ = true;
        return {};
    }
    return faults_.no_answer ? "" : reply();
}

std::string AdapterFace::serial_poll(const std::string& arg, const std::string& text) {
    int pad = pad_;
    if (!arg.empty() && !number(head(arg), 0, 30, pad))
        return error(text);
    if (ScpiMeter* m = meter(pad); m && !faults_.no_answer)
        return std::to_string(m->status_byte()) + "\r\n";
    Decade* d = decade(pad);
    if (faults_.no_answer || d == nullptr)
        return {}; // nobody answers the poll
    return std::string(d->output_on() ? "1" : "0") + "\r\n";
}

std::string AdapterFace::listeners() {
    if (faults_.no_answer)
        return {};
    std::string list;
    for (int pad = 0; pad <= 30; ++pad)
        if (decade(pad) || meter(pad))
            list.append(list.empty() ? "" : ",").append(std::to_string(pad));
    return list + "\r\n";
}

std::string AdapterFace::setting(const std::string& name, const std::string& arg, const std::string& text) {
    int v = 0;
    if (name == "read_tmo_ms") {
        if (!number(arg, 1, family_ == AdapterFamily::kOpen ? 32000 : 3000, v))
            return error(text);
        read_tmo_ms_ = v;
        return {};
    }
    auto flag = [&](bool& target) {
        if (!number(arg, 0, 1, v))
            return error(text);
        target = v == 1;
        return std::string();
    };
    if (name == "auto")
        return flag(auto_read_);
    if (name == "eoi")
        return flag(eoi_);
    if (name == "eot_enable")
        return flag(eot_enable_);
    if (name == "eos")
        return number(arg, 0, 3, eos_) ? "" : error(text);
    if (name == "eot_char")
        return number(arg, 0, 255, eot_char_) ? "" : error(text);
    if (name == "savecfg" || name == "mode")
        return number(arg, 0, 1, v) ? "" : error(text);
    return error(text);
}

std::string AdapterFace::deliver(std::string data) {
    static const char* const terminators[] = {"\r\n", "\r", "\n", ""};
    data += terminators[eos_];
    delivered_[pad_].push_back(data);
    if (log_)
        log_("data " + std::to_string(pad_) + " \"" + platform::printable(data, platform::Escape::bytes) +
             "\"");
    if (ScpiMeter* m = meter(pad_)) {
        remote_[pad_] = true;
        m->receive(data, eoi_);
    } else if (Decade* d = decade(pad_)) {
        remote_[pad_] = true;
        d->apply_bytes(data, eoi_); // EOI goes with the last byte when the adapter sends it
    }
    // With read-after-write on, the instrument is addressed to talk at once: the pitfall.
    return auto_read_ && !faults_.no_answer ? reply() : std::string();
}

// The meter talks once its reading is done; the adapter gives up after its read time-out, and a
// meter with nothing to say queues -420.
std::string AdapterFace::meter_reply(ScpiMeter& m) {
    if (m.reply().empty()) {
        m.read_with_nothing_due();
        return {};
    }
    auto wait = m.reply_ready() - Clock::now();
    if (wait > std::chrono::milliseconds(read_tmo_ms_)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(read_tmo_ms_));
        return {};
    }
    if (wait > wait.zero())
        std::this_thread::sleep_for(wait);
    std::string out = m.reply();
    m.consume(out.size());
    if (eot_enable_)
        out += static_cast<char>(eot_char_);
    return out + faults_.stale;
}

std::string AdapterFace::reply() {
    if (ScpiMeter* m = meter(pad_))
        return meter_reply(*m);
    Decade* d = decade(pad_);
    if (d == nullptr)
        return {}; // nobody talks: the adapter's read times out
    std::string out = d->reply();
    if (eot_enable_)
        out += static_cast<char>(eot_char_);
    return out + faults_.stale;
}

} // namespace sim
