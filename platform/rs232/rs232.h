// Serial ports COM1 to COM4 for the X3.28 link: the calls the driver makes, over POSIX ttys (or a line
// that a test puts in place). Each call leaves its error in GetRs232Err(): 0, or one of the numbers
// below.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace rs232 {

enum Error {
    kOk = 0,
    kBadPort = -201,      // port number outside 1 to 4
    kNotOpen = -202,      // the port has not been opened
    kNoSuchPort = -203,   // the device path does not exist
    kPortBusy = -204,     // another program holds the port
    kNoPermission = -205, // no right to open the device
    kNotSerial = -206,    // the device is no terminal
    kBadSettings = -207,  // the line refused baud rate, parity, data or stop bits
    kWriteFailed = -208,
    kReadFailed = -209,
    kLineClosed = -210,   // the far end hung up
    kBadArgument = -211,  // a negative or endless time-out, or a buffer length below 0
    kEmptySetting = -212, // KV_COMn is set but empty
    kTimeout = -299,
};

const char* error_text(int error);

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, rounded up, so a wait never ends early.
inline int remaining_ms(Clock::time_point deadline) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

// What a port is driven over.
class Line {
  public:
    virtual ~Line() = default;
    virtual int configure(long baud, int parity, int data_bits, int stop_bits) = 0;
    virtual int write(const char* data, int count, Clock::time_point deadline) = 0;
    // One byte, or kTimeout / kReadFailed / kLineClosed.
    virtual int read_byte(Clock::time_point deadline) = 0;
    virtual void flush_input() = 0;
    // The time-out a port was given; a line that cannot keep it says so.
    virtual int set_timeout(double) { return kOk; }
    // False once the far end has hung up for good, or the device behind the line's name is gone.
    virtual bool alive() { return true; }
};

// A POSIX tty in raw mode, held exclusively; nullptr and `error` when it cannot be opened.
std::unique_ptr<Line> open_tty(const std::string& path, int& error);

// The device behind COMn: the one chosen with set_device_path (device_list.h), else KV_COMn, else
// /dev/ttyS(n-1).
std::string device_path(int port);
// The standard rate a line runs at for a requested baud rate (the nearest one).
long nearest_standard_baud(long baud);

// Puts a line behind a port number, as if it had been opened; OpenComConfig then only configures it.
void attach_line(int port, std::unique_ptr<Line> line);

int OpenComConfig(int port, const char* device_name, long baud, int parity, int data_bits, int stop_bits,
                  int input_queue, int output_queue);
int CloseCom(int port);
int SetComTime(int port, double seconds);
int FlushInQ(int port);
int ComWrt(int port, const char* buffer, int count);
int ComWrtByte(int port, int byte);
int ComRdByte(int port);
int ComRdTerm(int port, char* buffer, int max_count, int terminator);
int GetRs232Err();

// A line whose far end closed or whose device went away (a USB adapter pulled) is lost: its port is
// let go, and every call on it fails with kLineClosed until reopen() opens the same path again with
// the settings and the time-out it had. Standard error is told once of the loss and of the outcome.
bool line_lost(int port);
// kOk when the port's line is up (again, or was never lost); else the open's error, the line still
// lost. The error is also in GetRs232Err().
int reopen(int port);

} // namespace rs232
