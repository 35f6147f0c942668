// The port table and the calls of the serial link.
#include "platform/rs232/rs232.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/printable.h"
#include "platform/rs232/device_list.h"
#include "platform/trace.h"

namespace rs232 {

namespace {

struct Port {
    std::unique_ptr<Line> line;
    double timeout = 5.0;
    std::string path;
    // The settings of the last open, for opening the path again once the line is lost.
    long baud = 9600;
    int parity = 0;
    int data_bits = 8;
    int stop_bits = 1;
    bool lost = false;
    bool in_memory = false; // a line a test put in place has no path to open again
    std::string said;       // the last line told on standard error about the port
};

std::array<Port, 5> ports; // COM1 to COM4; element 0 unused
int last_error = kOk;

int set_error(int e) {
    last_error = e;
    return e;
}

// One trace line per event on a port: "COM1 /dev/pts/4 > 04 31 31 ...", with "<" for what came in.
void trace(int port, const std::string& text) {
    if (!platform::trace_enabled())
        return;
    const std::string& path = port >= 1 && port <= 4 ? ports[port].path : std::string();
    platform::trace_line("rs232",
                         "COM" + std::to_string(port) + " " + (path.empty() ? "-" : path) + " " + text);
}

std::string outcome(int e) {
    if (e == kOk)
        return {};
    std::string text = " ";
    text += error_text(e);
    text += " (";
    text += std::to_string(e);
    text += ')';
    return text;
}

Port* open_port(int port) {
    if (port < 1 || port > 4) {
        set_error(kBadPort);
        return nullptr;
    }
    if (ports[port].lost) {
        set_error(kLineClosed);
        return nullptr;
    }
    if (!ports[port].line) {
        set_error(kNotOpen);
        return nullptr;
    }
    return &ports[port];
}

// Once per distinct text, as the adapter library tells of its connection.
void say(int port, const std::string& text) {
    Port& p = ports[port];
    std::string line = "COM" + std::to_string(port) + " (" + p.path + "): " + text;
    if (line == p.said)
        return;
    p.said = line;
    std::fprintf(stderr, "rs232: %s\n", platform::printable(line).c_str());
}

// A failed call whose cause is a line that cannot work again: the far end closed it, or the device
// behind its name is gone. The port lets it go (and its lock with it) until reopen().
int note(int port, int error) {
    Port& p = ports[port];
    if (error == kOk || !p.line || (error != kLineClosed && p.line->alive()))
        return error;
    p.line.reset();
    p.lost = true;
    trace(port, "line lost" + outcome(error));
    say(port, std::string("line lost (") +
                  (error == kLineClosed ? error_text(kLineClosed) : "the device behind the name has gone") +
                  "); the next exchange opens it again");
    return error;
}

// Far beyond any time-out a line needs, and well inside what the clock can hold.
constexpr double kLongestWait = 1e9;

Clock::time_point deadline(const Port& p) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(std::fmin(p.timeout, kLongestWait)));
}

} // namespace

const char* error_text(int error) {
    switch (error) {
    case kOk:
        return "no error";
    case kBadPort:
        return "port number outside 1 to 4";
    case kNotOpen:
        return "port not open";
    case kNoSuchPort:
        return "no such serial device";
    case kPortBusy:
        return "port held by another program";
    case kNoPermission:
        return "no permission to open the serial device";
    case kNotSerial:
        return "device is not a serial port";
    case kBadSettings:
        return "line refused the port settings";
    case kWriteFailed:
        return "write failed";
    case kReadFailed:
        return "read failed";
    case kLineClosed:
        return "far end closed the line";
    case kBadArgument:
        return "invalid argument";
    case kEmptySetting:
        return "KV_COMn is set but empty: name the serial device or unset it";
    case kTimeout:
        return "time-out";
    default:
        return "unknown serial error";
    }
}

std::string device_path(int port) {
    if (std::string path = chosen_device_path(port); !path.empty())
        return path; // chosen by the operator while the program runs
    std::string name = "KV_COM" + std::to_string(port);
    if (const char* env = std::getenv(name.c_str()))
        return env; // set but empty stays empty: no silent fall-back to a console port
    return "/dev/ttyS" + std::to_string(port - 1);
}

void attach_line(int port, std::unique_ptr<Line> line) {
    if (port >= 1 && port <= 4) {
        ports[port] = Port{};
        ports[port].line = std::move(line);
        ports[port].path = "(in memory)";
        ports[port].in_memory = true;
    }
}

int OpenComConfig(int port, const char* device_name, long baud, int parity, int data_bits, int stop_bits, int,
                  int) {
    if (port < 1 || port > 4)
        return set_error(kBadPort);
    Port& p = ports[port];
    // A line whose far end hung up can never work again: open the device afresh.
    if (p.line && !p.line->alive())
        p.line.reset();
    // An open port is configured anew, so several slots can share it.
    if (!p.line) {
        std::string path = device_name != nullptr && *device_name ? device_name : device_path(port);
        if (path.empty())
            return set_error(kEmptySetting);
        int error = kOk;
        p.lost = false; // chosen anew: whatever was lost is forgotten
        p.in_memory = false;
        p.said.clear();
        p.line = open_tty(path, error);
        p.path = path;
        if (!p.line) {
            trace(port, "open failed:" + outcome(error));
            return set_error(error);
        }
    }
    int e = p.line->configure(baud, parity, data_bits, stop_bits);
    trace(port, "open " + std::to_string(baud) + " baud " + std::to_string(data_bits) + " data bits parity " +
                    std::to_string(parity) + " stop bits " + std::to_string(stop_bits) + outcome(e));
    if (e == kOk) {
        p.baud = baud;
        p.parity = parity;
        p.data_bits = data_bits;
        p.stop_bits = stop_bits;
    }
    return set_error(e);
}

int CloseCom(int port) {
    if (port < 1 || port > 4)
        return set_error(kBadPort);
    if (!ports[port].line && !ports[port].lost)
        return set_error(kNotOpen);
    ports[port] = Port{};
    return set_error(kOk);
}

bool line_lost(int port) {
    return port >= 1 && port <= 4 && ports[port].lost;
}

int reopen(int port) {
    if (port < 1 || port > 4)
        return set_error(kBadPort);
    Port& p = ports[port];
    if (!p.lost)
        return set_error(p.line ? kOk : kNotOpen);
    if (p.in_memory)
        return set_error(kLineClosed);
    int error = kOk;
    auto line = open_tty(p.path, error);
    if (line)
        error = line->configure(p.baud, p.parity, p.data_bits, p.stop_bits);
    if (error == kOk)
        error = line->set_timeout(p.timeout);
    if (error != kOk) {
        trace(port, "open again failed:" + outcome(error));
        say(port, std::string("opening it again failed (") + error_text(error) +
                      "); the next exchange tries again");
        return set_error(error);
    }
    p.line = std::move(line);
    p.lost = false;
    trace(port, "opened again, " + std::to_string(p.baud) + " baud");
    say(port, "opened again");
    p.said.clear();
    return set_error(kOk);
}

int SetComTime(int port, double seconds) {
    Port* p = open_port(port);
    if (p == nullptr)
        return last_error;
    if (!(seconds >= 0.0) || !std::isfinite(seconds))
        return set_error(kBadArgument);
    if (int e = p->line->set_timeout(seconds); e != kOk)
        return set_error(e);
    p->timeout = seconds;
    trace(port, "time-out " + std::to_string(seconds) + " s");
    return set_error(kOk);
}

int FlushInQ(int port) {
    Port* p = open_port(port);
    if (p == nullptr)
        return last_error;
    p->line->flush_input();
    trace(port, "input discarded");
    return set_error(kOk);
}

int ComWrt(int port, const char* buffer, int count) {
    Port* p = open_port(port);
    if (p == nullptr)
        return last_error;
    if (count < 0)
        return set_error(kBadArgument);
    int e = p->line->write(buffer, count, deadline(*p));
    if (platform::trace_enabled()) // the bytes are formatted only for the trace
        trace(port, std::string("> ")
                        .append(platform::trace_bytes(buffer, static_cast<std::size_t>(count)))
                        .append(outcome(e)));
    set_error(note(port, e));
    return e == kOk ? count : e;
}

int ComWrtByte(int port, int byte) {
    char c = static_cast<char>(byte);
    int n = ComWrt(port, &c, 1);
    return n == 1 ? byte : n;
}

int ComRdByte(int port) {
    Port* p = open_port(port);
    if (p == nullptr)
        return last_error;
    int b = p->line->read_byte(deadline(*p));
    if (platform::trace_enabled()) {
        unsigned char c = static_cast<unsigned char>(b);
        trace(port, b >= 0 ? std::string("< ").append(platform::trace_bytes(&c, 1))
                           : std::string("<").append(outcome(b)));
    }
    set_error(note(port, b >= 0 ? kOk : b));
    return b;
}

int ComRdTerm(int port, char* buffer, int max_count, int terminator) {
    Port* p = open_port(port);
    if (p == nullptr)
        return last_error;
    if (max_count < 0)
        return set_error(kBadArgument);
    auto until = deadline(*p); // one deadline for the whole read
    int n = 0;
    int e = kOk;
    bool ended = false;
    while (n < max_count) {
        int b = p->line->read_byte(until);
        if (b < 0) {
            e = b;
            break;
        }
        if (b == (terminator & 0xFF)) { // taken off the line, neither stored nor counted
            ended = true;
            break;
        }
        buffer[n++] = static_cast<char>(b);
    }
    if (platform::trace_enabled()) {
        std::string text = "< " + platform::trace_bytes(buffer, static_cast<std::size_t>(n));
        if (ended) {
            unsigned char t = static_cast<unsigned char>(terminator);
            text += " then " + platform::trace_bytes(&t, 1) + " (end)";
        }
        trace(port, text + outcome(e));
    }
    set_error(note(port, e));
    return n;
}

int GetRs232Err() {
    return last_error;
}

} // namespace rs232
