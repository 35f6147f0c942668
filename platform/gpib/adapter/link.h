// The byte pipe to a "++" adapter: a USB serial port (through platform/rs232) or a TCP socket.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace adapter {

using Clock = std::chrono::steady_clock;

class Link {
  public:
    enum Result { kOk = 0, kTimeout = -1, kClosed = -2, kFailed = -3 };
    virtual ~Link() = default;
    virtual int write(std::string_view bytes, Clock::time_point deadline) = 0;
    // One byte (0 to 255), or kTimeout / kClosed / kFailed.
    virtual int read_byte(Clock::time_point deadline) = 0;
    // Drops whatever has arrived and not been read; returns it, for the trace.
    virtual std::string discard_input() = 0;
    // Seconds the line needs for one byte (0 for a socket).
    virtual double byte_time() const = 0;
};

// "tcp:HOST[:PORT]" (port 1234 by default) or a serial device path at `baud`. On failure nullptr
// and `error` says why, naming the device.
std::unique_ptr<Link> open_link(const std::string& where, long baud, std::string& error);

} // namespace adapter
