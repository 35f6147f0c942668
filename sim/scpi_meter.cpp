#include "sim/scpi_meter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace sim {

namespace {

constexpr double kRanges[] = {1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
constexpr double kOverrange = 1.2; // readings up to 120 % of the range, as bench meters show them
// Noise of one reading at NPLC 1, relative to the range; it falls with the root of the NPLC.
constexpr double kNoiseAtOnePlc = 0.5e-6;
// Without offset compensation the box's thermal voltages add this over the test current.
constexpr double kThermalVolts = 2e-6;

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// One keyword of the command tree, "RANGe": its short form (the capitals) or its long form, in any case.
bool keyword(const std::string& node, std::string_view pattern) {
    std::string long_form = upper(pattern), short_form;
    for (char c : pattern)
        if (std::isupper(static_cast<unsigned char>(c)) || c == '*' || c == '?')
            short_form += c;
    return node == short_form || node == long_form;
}

// The nodes against a path such as "[SENSe]:FRESistance:RANGe", where bracketed keywords may be left out.
bool path_matches(const std::vector<std::string>& nodes, std::size_t i,
                  const std::vector<std::string_view>& pattern, std::size_t j) {
    if (j == pattern.size())
        return i == nodes.size();
    std::string_view p = pattern[j];
    bool optional = p.front() == '[';
    if (optional) {
        p.remove_prefix(1);
        p.remove_suffix(1);
        if (path_matches(nodes, i, pattern, j + 1))
            return true;
    }
    return i < nodes.size() && keyword(nodes[i], p) && path_matches(nodes, i + 1, pattern, j + 1);
}

bool is(const std::vector<std::string>& nodes, std::string_view path) {
    std::vector<std::string_view> pattern;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t colon = path.find(':', start);
        pattern.push_back(path.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    return path_matches(nodes, 0, pattern, 0);
}

// A numeric parameter with the keywords MIN, MAX and DEF; false when it is none.
enum class Numeric { kNumber, kMin, kMax, kDefault, kBad };
Numeric numeric(const std::string& param, double& value) {
    std::string p = upper(param);
    if (keyword(p, "MINimum"))
        return Numeric::kMin;
    if (keyword(p, "MAXimum"))
        return Numeric::kMax;
    if (keyword(p, "DEFault"))
        return Numeric::kDefault;
    char* end = nullptr;
    value = std::strtod(p.c_str(), &end);
    if (p.empty() || end != p.c_str() + p.size() || !std::isfinite(value))
        return Numeric::kBad;
    return Numeric::kNumber;
}

// ON/OFF/1/0; -1 when it is none of them.
int boolean(const std::string& param) {
    std::string p = upper(param);
    if (p == "ON" || p == "1")
        return 1;
    if (p == "OFF" || p == "0")
        return 0;
    return -1;
}

// The test current of each range, for the thermal offset.
double test_current(double range) {
    if (range <= 1e3)
        return 1e-3;
    if (range <= 1e4)
        return 1e-4;
    if (range <= 1e5)
        return 1e-5;
    if (range <= 1e6)
        return 5e-6;
    return 5e-7;
}

} // namespace

ScpiMeter::ScpiMeter(Terminals terminals, std::uint64_t seed) : terminals_(std::move(terminals)), rng_(seed) {
    reset();
}

std::string ScpiMeter::format(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+.8E", value);
    return buf;
}

void ScpiMeter::reset() {
    range_ = 1e3;
    auto_range_ = true;
    nplc_ = 10.0;
    offset_compensated_ = false;
    trigger_delay_ = 0.0;
    have_reading_ = false;
}

std::chrono::duration<double> ScpiMeter::reading_time() const {
    return std::chrono::duration<double>(trigger_delay_ + nplc_ * kMainsPeriod) + kOverhead;
}

void ScpiMeter::error(int code, const char* text) {
    if (errors_.size() >= kQueueSize) {
        errors_.back() = "-350,\"Queue overflow\"";
        return;
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "%+d,\"%s\"", code, text);
    errors_.emplace_back(buf);
}

void ScpiMeter::receive(std::string_view bytes, bool end, Clock::time_point now) {
    input_.append(bytes);
    std::size_t lf;
    while ((lf = input_.find('\n')) != std::string::npos) {
        std::string text = input_.substr(0, lf);
        input_.erase(0, lf + 1);
        message(text, now);
    }
    if (end && !input_.empty()) {
        std::string text = std::move(input_);
        input_.clear();
        message(text, now);
    }
}

void ScpiMeter::consume(std::size_t n) {
    output_.erase(0, std::min(n, output_.size()));
}

unsigned char ScpiMeter::status_byte() const {
    return static_cast<unsigned char>((output_.empty() ? 0 : 0x10) | (errors_.empty() ? 0 : 0x04));
}

void ScpiMeter::device_clear() {
    input_.clear();
    output_.clear();
}

bool meter_address_free(int pad, const std::vector<BusEntry>& bus, std::string& why) {
    if (pad < 1 || pad > 30) {
        why = "the meter's address " + std::to_string(pad) + " is outside 1 to 30";
        return false;
    }
    for (const auto& e : bus) {
        if (e.address == pad) {
            why = "address " + std::to_string(pad) + " is taken by a decade";
            return false;
        }
    }
    return true;
}

void ScpiMeter::read_with_nothing_due() {
    error(-420, "Query UNTERMINATED");
}

void ScpiMeter::message(std::string_view text, Clock::time_point now) {
    if (trim(text).empty())
        return; // a bare line end is no message
    if (!output_.empty()) {
        output_.clear();
        error(-410, "Query INTERRUPTED");
    }
    ready_at_ = now;
    std::vector<std::string> replies;
    // Commands apart at ';'; each one from the root of the tree (a leading ':' allowed).
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t semi = text.find(';', start);
        std::string_view one = trim(text.substr(start, semi == std::string_view::npos ? semi : semi - start));
        start = semi == std::string_view::npos ? text.size() + 1 : semi + 1;
        if (one.empty())
            continue;
        if (one.front() == ':')
            one.remove_prefix(1);
        std::size_t space = one.find_first_of(" \t");
        std::string_view header = one.substr(0, space);
        Command c;
        c.query = !header.empty() && header.back() == '?';
        if (c.query)
            header.remove_suffix(1);
        std::size_t hs = 0;
        while (hs <= header.size()) {
            std::size_t colon = header.find(':', hs);
            c.nodes.push_back(upper(header.substr(hs, colon == std::string_view::npos ? colon : colon - hs)));
            if (colon == std::string_view::npos)
                break;
            hs = colon + 1;
        }
        if (space != std::string_view::npos) {
            std::string_view rest = trim(one.substr(space));
            std::size_t ps = 0;
            while (ps <= rest.size()) {
                std::size_t comma = rest.find(',', ps);
                c.params.emplace_back(
                    trim(rest.substr(ps, comma == std::string_view::npos ? comma : comma - ps)));
                if (comma == std::string_view::npos)
                    break;
                ps = comma + 1;
            }
        }
        execute(c, now, replies);
    }
    for (std::size_t i = 0; i < replies.size(); ++i)
        output_ += (i ? ";" : "") + replies[i];
    if (!output_.empty())
        output_ += '\n';
}

bool ScpiMeter::set_range(const std::string& param, bool allow_default) {
    double v = 0.0;
    switch (numeric(param, v)) {
    case Numeric::kMin:
        range_ = kRanges[0];
        break;
    case Numeric::kMax:
        range_ = std::end(kRanges)[-1];
        break;
    case Numeric::kDefault:
        if (!allow_default) {
            error(-224, "Illegal parameter value");
            return false;
        }
        auto_range_ = true;
        return true;
    case Numeric::kBad:
        error(-104, "Data type error");
        return false;
    case Numeric::kNumber: {
        auto r =
            std::find_if(std::begin(kRanges), std::end(kRanges), [v](double range) { return v <= range; });
        if (!(v > 0.0) || r == std::end(kRanges)) {
            error(-222, "Data out of range");
            return false;
        }
        range_ = *r;
        break;
    }
    }
    auto_range_ = false;
    return true;
}

bool ScpiMeter::configure(const Command& c) {
    if (c.params.size() > 2) {
        error(-108, "Parameter not allowed");
        return false;
    }
    if (c.params.empty()) {
        auto_range_ = true;
    } else if (!set_range(c.params[0], true)) {
        return false;
    }
    // The resolution is taken and left to the NPLC setting, as a fixed range's meter does.
    if (c.params.size() == 2 && c.params[1].empty()) {
        error(-109, "Missing parameter");
        return false;
    }
    trigger_delay_ = 0.0;
    have_reading_ = false;
    return true;
}

double ScpiMeter::range_for(double ohms) const {
    for (double r : kRanges)
        if (ohms <= r * kOverrange)
            return r;
    return std::end(kRanges)[-1];
}

double ScpiMeter::take_reading() {
    double truth = terminals_ ? terminals_() : INFINITY;
    if (auto_range_)
        range_ = std::isfinite(truth) ? range_for(truth) : std::end(kRanges)[-1];
    if (!std::isfinite(truth))
        return kOverload;
    std::normal_distribution<double> noise(0.0, range_ * kNoiseAtOnePlc / std::sqrt(nplc_));
    double value = truth + noise(rng_);
    if (!offset_compensated_)
        value += kThermalVolts / test_current(range_);
    return std::abs(value) > range_ * kOverrange ? kOverload : value;
}

void ScpiMeter::initiate(Clock::time_point now) {
    // The value at the start of the integration; it is there once the reading time has passed.
    reading_ = take_reading();
    reading_done_ = now + std::chrono::duration_cast<Clock::duration>(reading_time());
    have_reading_ = true;
}

bool ScpiMeter::fetch(std::vector<std::string>& replies) {
    if (!have_reading_) {
        error(-230, "Data stale");
        return false;
    }
    replies.push_back(format(reading_));
    ready_at_ = std::max(ready_at_, reading_done_);
    return true;
}

void ScpiMeter::execute(const Command& c, Clock::time_point now, std::vector<std::string>& replies) {
    const auto& n = c.nodes;
    const bool q = c.query;
    const std::size_t params = c.params.size();
    auto no_params = [&] {
        if (params == 0)
            return true;
        error(-108, "Parameter not allowed");
        return false;
    };
    auto one_param = [&] {
        if (params == 1 && !c.params[0].empty())
            return true;
        error(params == 0 || c.params[0].empty() ? -109 : -108,
              params == 0 || c.params[0].empty() ? "Missing parameter" : "Parameter not allowed");
        return false;
    };
    auto on_off = [&](bool& setting) {
        if (!one_param())
            return;
        int b = boolean(c.params[0]);
        if (b < 0)
            error(-224, "Illegal parameter value");
        else
            setting = b == 1;
    };

    if (is(n, "*IDN") && q) {
        if (no_params())
            replies.emplace_back("OHMSTAFFEL,SIMULATED DMM,0,1.0");
    } else if (is(n, "*RST") && !q) {
        if (no_params())
            reset();
    } else if (is(n, "*CLS") && !q) {
        if (no_params())
            errors_.clear();
    } else if (is(n, "*OPC") && q) {
        // Operations complete once the reading under way is done.
        if (no_params()) {
            replies.emplace_back("1");
            if (have_reading_)
                ready_at_ = std::max(ready_at_, reading_done_);
        }
    } else if (is(n, "SYSTem:ERRor:[NEXT]") && q) {
        if (no_params()) {
            replies.push_back(errors_.empty() ? "+0,\"No error\"" : errors_.front());
            if (!errors_.empty())
                errors_.pop_front();
        }
    } else if (is(n, "CONFigure:[SCALar]:FRESistance") && !q) {
        configure(c);
    } else if (is(n, "CONFigure") && q) {
        if (no_params())
            replies.push_back("\"FRES " + format(range_) + "," + format(range_ * 3e-7) + "\"");
    } else if (is(n, "MEASure:[SCALar]:FRESistance") && q) {
        if (configure(c)) {
            initiate(now);
            fetch(replies);
        }
    } else if (is(n, "[SENSe]:FRESistance:RANGe:[UPPer]")) {
        if (q) {
            if (no_params())
                replies.push_back(format(range_));
        } else if (one_param()) {
            set_range(c.params[0], false);
        }
    } else if (is(n, "[SENSe]:FRESistance:RANGe:AUTO")) {
        if (q) {
            if (no_params())
                replies.emplace_back(auto_range_ ? "1" : "0");
        } else {
            on_off(auto_range_);
        }
    } else if (is(n, "[SENSe]:FRESistance:NPLCycles")) {
        if (q) {
            if (no_params())
                replies.push_back(format(nplc_));
        } else if (one_param()) {
            double v = 0.0;
            switch (numeric(c.params[0], v)) {
            case Numeric::kMin:
                nplc_ = 0.02;
                break;
            case Numeric::kMax:
                nplc_ = 100.0;
                break;
            case Numeric::kDefault:
                nplc_ = 10.0;
                break;
            case Numeric::kBad:
                error(-104, "Data type error");
                break;
            case Numeric::kNumber:
                if (v < 0.02 || v > 100.0)
                    error(-222, "Data out of range");
                else
                    nplc_ = v;
                break;
            }
        }
    } else if (is(n, "[SENSe]:FRESistance:OCOMpensated")) {
        if (q) {
            if (no_params())
                replies.emplace_back(offset_compensated_ ? "1" : "0");
        } else {
            on_off(offset_compensated_);
        }
    } else if (is(n, "TRIGger:SOURce")) {
        if (q) {
            if (no_params())
                replies.emplace_back("IMM");
        } else if (one_param() && !keyword(upper(c.params[0]), "IMMediate")) {
            error(-224, "Illegal parameter value"); // only the immediate trigger is simulated
        }
    } else if (is(n, "TRIGger:DELay")) {
        if (q) {
            if (no_params())
                replies.push_back(format(trigger_delay_));
        } else if (one_param()) {
            double v = 0.0;
            switch (numeric(c.params[0], v)) {
            case Numeric::kMin:
            case Numeric::kDefault:
                trigger_delay_ = 0.0;
                break;
            case Numeric::kMax:
                trigger_delay_ = 3600.0;
                break;
            case Numeric::kBad:
                error(-104, "Data type error");
                break;
            case Numeric::kNumber:
                if (v < 0.0 || v > 3600.0)
                    error(-222, "Data out of range");
                else
                    trigger_delay_ = v;
                break;
            }
        }
    } else if (is(n, "INITiate:[IMMediate]") && !q) {
        if (no_params())
            initiate(now);
    } else if (is(n, "FETCh") && q) {
        if (no_params())
            fetch(replies);
    } else if (is(n, "READ") && q) {
        if (no_params()) {
            initiate(now);
            fetch(replies);
        }
    } else {
        error(-113, "Undefined header");
    }
}

} // namespace sim
