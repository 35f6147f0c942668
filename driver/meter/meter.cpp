#include "driver/meter/meter.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/gpib/gpib.h"
#include "platform/printable.h"

namespace meter {

namespace {

// Descriptors of the meter, apart from the decade's in the one device manager.
constexpr const char* kPrefix = "meter";
// Every reply of the subset used here fits; a longer one is drained and refused.
constexpr long kReplySize = 256;
// The meter's error queue holds about 20 entries; one more read must bring its "+0,".
constexpr int kMaxQueueReads = 21;
// A reading of this size or beyond is the meter's overload (9.9E37; 9.91E37 stands for NaN).
constexpr double kOverloadFrom = 9.8e37;

std::string hex_status(int status) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", status & 0xFFFF);
    return buf;
}

std::string without_line_end(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

// Digits from `i` on; how many.
std::size_t digits(std::string_view s, std::size_t& i) {
    std::size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        ++i;
    return i - start;
}

// An SCPI NR3 number, exactly: [sign] digits [. digits] E [sign] digits (the mantissa may also be
// ".digits" or "digits."), nothing before or after it.
bool is_nr3(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t mantissa = digits(s, i);
    if (i < s.size() && s[i] == '.') {
        ++i;
        mantissa += digits(s, i);
    }
    if (mantissa == 0 || i >= s.size() || (s[i] != 'E' && s[i] != 'e'))
        return false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    return digits(s, i) > 0 && i == s.size();
}

// A queued error "-222,\"Data out of range\"": its code and text; false when the reply is no such entry.
bool parse_queue_entry(std::string_view reply, int& code, std::string& text) {
    std::string s = without_line_end(reply);
    std::size_t comma = s.find(',');
    if (comma == std::string::npos || comma == 0)
        return false;
    std::string number = s.substr(0, comma);
    char* end = nullptr;
    long c = std::strtol(number.c_str(), &end, 10);
    if (end != number.c_str() + number.size() || c < -32768 || c > 32767)
        return false;
    std::string rest = s.substr(comma + 1);
    if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"')
        return false;
    code = static_cast<int>(c);
    text = rest.substr(1, rest.size() - 2);
    return true;
}

std::string range_text(double range) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.0E", range);
    return buf;
}

std::string number_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

} // namespace

std::string MeterError::message() const {
    std::string out = meter;
    if (!command.empty())
        out += ": \u201E" + command + "\u201C";
    return out + ": " + cause;
}

std::optional<double> range_for(double expected_ohms) {
    if (!std::isfinite(expected_ohms) || expected_ohms < 0.0)
        return std::nullopt;
    // A value given as range / 1.2 holds that range, though 1.2 has no exact double.
    for (double r : kRanges)
        if (expected_ohms * kHeadroom <= r * (1 + 1e-12))
            return r;
    return std::nullopt;
}

std::optional<Reading> parse_reading(std::string_view reply) {
    std::string_view s = reply;
    if (!s.empty() && s.back() == '\n')
        s.remove_suffix(1);
    if (!s.empty() && s.back() == '\r')
        s.remove_suffix(1);
    if (!is_nr3(s))
        return std::nullopt;
    std::string text(s);
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size())
        return std::nullopt;
    if (std::isinf(v) || std::fabs(v) >= kOverloadFrom)
        return Reading{true, std::nan("")};
    return Reading{false, v};
}

Result<Meter> Meter::open(int address, int timeout_code) {
    std::string who = "Messgerät an Adresse " + std::to_string(address);
    if (address < 1 || address > 30)
        return MeterError{who, "", "die Adresse liegt außerhalb von 1 bis 30"};
    if (timeout_code < 1 || timeout_code > gpib::kMaxTimeoutCode)
        return MeterError{who, "",
                          "die Bus-Zeitgrenze " + std::to_string(timeout_code) + " ist keine (1 bis " +
                              std::to_string(gpib::kMaxTimeoutCode) +
                              "; ohne Zeitgrenze wartete ein stummes Gerät ewig)"};
    int dev = gpib::OpenDev("", kPrefix);
    if (dev <= 0) {
        std::string cause = "kein Gerätezugang frei (Status " + hex_status(gpib::ibsta) + ")";
        if (!gpib::last_cause().empty())
            cause += ": " + gpib::last_cause();
        return MeterError{who, "OpenDev", cause, gpib::ibsta};
    }
    Meter m(dev, address, timeout_code);
    // The time-out first: nothing after it may wait longer.
    if (gpib::ibtmo(dev, timeout_code) & gpib::ERR)
        return m.bus_failed("ibtmo", "beim Einrichten"); // m's destructor takes the descriptor back
    if (gpib::ibpad(dev, address) & gpib::ERR)
        return m.bus_failed("ibpad", "beim Einrichten");
    if (gpib::ibeos(dev, gpib::REOS | '\n') & gpib::ERR)
        return m.bus_failed("ibeos", "beim Einrichten");
    return m;
}

Meter::Meter(Meter&& other) noexcept
    : dev_(std::exchange(other.dev_, 0)), address_(other.address_), timeout_code_(other.timeout_code_),
      identity_(std::move(other.identity_)), check_first_(other.check_first_) {}

Meter& Meter::operator=(Meter&& other) noexcept {
    if (this != &other) {
        close();
        dev_ = std::exchange(other.dev_, 0);
        address_ = other.address_;
        timeout_code_ = other.timeout_code_;
        identity_ = std::move(other.identity_);
        check_first_ = other.check_first_;
    }
    return *this;
}

Meter::~Meter() {
    close();
}

std::string Meter::name() const {
    std::string out = "Messgerät an Adresse " + std::to_string(address_);
    if (!identity_.empty())
        out += " (" + platform::printable(identity_) + ")";
    return out;
}

MeterError Meter::fail(const std::string& command, const std::string& cause, int status) const {
    return MeterError{name(), platform::printable(without_line_end(command)), cause, status};
}

MeterError Meter::bus_failed(const std::string& command, const char* what) const {
    int status = gpib::ibsta;
    std::string cause;
    if (status & gpib::TIMO)
        cause = std::string("keine Antwort innerhalb der Bus-Zeitgrenze ") + what;
    else
        cause = std::string("Busfehler ") + what;
    cause += " (Status " + hex_status(status) + ")";
    if (!gpib::last_cause().empty())
        cause += ": " + platform::printable(gpib::last_cause());
    return fail(command, cause, status);
}

Result<Done> Meter::write(const std::string& command) {
    if (dev_ == 0)
        return fail(command, "das Messgerät ist nicht geöffnet");
    std::string message = command + "\n";
    long n = static_cast<long>(message.size());
    if (gpib::ibwrt(dev_, message.data(), n) & gpib::ERR)
        return bus_failed(command, "beim Senden");
    if (gpib::ibcnt != n)
        return fail(command,
                    "nur " + std::to_string(gpib::ibcnt) + " von " + std::to_string(n) + " Bytes gesendet",
                    gpib::ibsta);
    return Done{};
}

Result<std::string> Meter::query(const std::string& command) {
    if (auto w = write(command); !w)
        return w.error();
    char buf[kReplySize];
    int status = gpib::ibrd(dev_, buf, kReplySize);
    if (status & gpib::ERR) {
        // The reply may still come: the next call asks the error queue first, so what it leaves
        // there (a reply thrown away) is told, not taken for the answer to something else.
        check_first_ = true;
        return bus_failed(command, "beim Lesen");
    }
    if (gpib::ibcnt < 0 || gpib::ibcnt > kReplySize)
        return fail(command, "die Bus-Bibliothek meldet " + std::to_string(gpib::ibcnt) + " gelesene Bytes",
                    status);
    std::string reply(buf, static_cast<std::size_t>(gpib::ibcnt));
    if (!(status & gpib::END)) {
        // Drain what is left (bounded), so it is not taken for the next reply.
        for (int i = 0; i < 64 && !(status & (gpib::END | gpib::ERR)); ++i)
            status = gpib::ibrd(dev_, buf, kReplySize);
        check_first_ = check_first_ || (status & gpib::ERR);
        return fail(command, "die Antwort ist länger als " + std::to_string(kReplySize) + " Bytes: \u201E" +
                                 platform::printable(reply.substr(0, 40), platform::Escape::bytes) +
                                 "…\u201C");
    }
    return reply;
}

Result<std::string> Meter::identify() {
    if (!identity_.empty())
        return identity_;
    auto reply = query("*IDN?");
    if (!reply)
        return reply.error();
    std::string id = without_line_end(reply.value());
    if (id.empty())
        return fail("*IDN?", "leere Antwort");
    identity_ = id;
    return identity_;
}

Result<Done> Meter::check_errors(const std::string& after_command) {
    check_first_ = false;
    std::optional<MeterError> first;
    int more = 0;
    for (int i = 0; i < kMaxQueueReads; ++i) {
        auto reply = query("SYST:ERR?");
        if (!reply)
            return reply.error();
        int code = 0;
        std::string text;
        if (!parse_queue_entry(reply.value(), code, text))
            return fail("SYST:ERR?", "die Antwort ist kein Eintrag der Fehlerliste: \u201E" +
                                         platform::printable(reply.value(), platform::Escape::bytes) +
                                         "\u201C");
        if (code == 0) {
            if (!first)
                return Done{};
            if (more > 0)
                first->cause += " (und " + std::to_string(more) + " weitere)";
            return *first;
        }
        if (first) {
            ++more;
        } else {
            char head[32];
            std::snprintf(head, sizeof head, "%+d", code);
            std::string cause = std::string("das Messgerät meldet Fehler ") + head + " \u201E" +
                                platform::printable(text) + "\u201C";
            // The two that say more about the bus than about the meter.
            if (code == -410)
                cause += " (eine Antwort blieb ungelesen und ist verworfen)";
            else if (code == -420)
                cause += " (gelesen, als keine Antwort anstand)";
            first = fail(after_command, cause, 0);
            first->meter_code = code;
        }
    }
    return fail("SYST:ERR?", "die Fehlerliste leert sich nicht (" + std::to_string(kMaxQueueReads) +
                                 " Abfragen ohne \u201E+0\u201C)");
}

Result<double> Meter::configure(const Setup& setup) {
    auto range = range_for(setup.expected_ohms);
    if (!range)
        return fail("", "der erwartete Wert " + number_text(setup.expected_ohms) +
                            " \u03A9 passt in keinen Messbereich (höchstens 100 M\u03A9 mit 20 % Reserve)");
    // A reading takes NPLC mains periods (20 ms at 50 Hz) at least: one longer than the time-out
    // would fail every time and leave its reply behind.
    const double integration = setup.nplc * 0.020;
    const double timeout = std::chrono::duration<double>(gpib::timeout_of(timeout_code_)).count();
    if (integration >= timeout)
        return fail("", "NPLC " + number_text(setup.nplc) + " dauert mindestens " + number_text(integration) +
                            " s je Messung, nicht weniger als die Bus-Zeitgrenze von " +
                            number_text(timeout) + " s");
    // One message, each command from the root, so no meter reads it relative to the one before.
    std::string command = "CONF:FRES " + range_text(*range) + ";:FRES:NPLC " + number_text(setup.nplc) +
                          ";:FRES:OCOM " + (setup.offset_compensation ? "ON" : "OFF") + ";:TRIG:SOUR IMM";
    if (auto w = write(command); !w)
        return w.error();
    if (auto e = check_errors(command); !e)
        return e.error();
    return *range;
}

Result<Reading> Meter::measure() {
    if (check_first_)
        if (auto e = check_errors("READ?"); !e)
            return e.error();
    auto reply = query("READ?");
    if (!reply)
        return reply.error();
    auto reading = parse_reading(reply.value());
    if (!reading)
        return fail("READ?", "die Antwort ist keine Zahl: \u201E" +
                                 platform::printable(reply.value(), platform::Escape::bytes) + "\u201C");
    return *reading;
}

Result<Done> Meter::close() {
    if (dev_ == 0)
        return Done{};
    int dev = std::exchange(dev_, 0);
    if (gpib::CloseDev(dev) & gpib::ERR)
        return bus_failed("CloseDev", "beim Schließen");
    return Done{};
}

} // namespace meter
