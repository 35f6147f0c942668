// A SCPI bench multimeter measuring four-wire ohms, on the same GPIB platform as the decade (its own
// descriptor in the one device manager). Every call answers within the bus time-out, with a value or
// an error that names the meter, the command and the cause. The cause is in the operator's words
// (German), as the panel shows it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace meter {

// What went wrong: the meter ("Messgerät an Adresse 22 (…)"), the command sent and the cause.
struct MeterError {
    std::string meter;
    std::string command;
    std::string cause;
    // Bus status word of the failed call (0: the bus was fine, the meter said or sent something wrong).
    int status = 0;
    // The error the meter queued, when that is the cause (0: none).
    int meter_code = 0;

    // "Messgerät an Adresse 22 (…): „READ?“: keine Antwort …", for a report on one line.
    std::string message() const;
};

// A value or a MeterError (C++20 has no std::expected).
template <typename T> class Result {
  public:
    Result(T value) : v_(std::move(value)) {}
    Result(MeterError error) : v_(std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(v_); }
    T& value() { return std::get<0>(v_); }
    const T* operator->() const { return &value(); }
    const T& operator*() const { return value(); }
    const MeterError& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, MeterError> v_;
};

struct Done {};

// The standard four-wire ranges, smallest first.
inline constexpr std::array<double, 7> kRanges = {1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
// A range holds a value with this headroom: expected × 1.2 ≤ range.
inline constexpr double kHeadroom = 1.2;

// The smallest range that holds `expected_ohms` with the headroom; nullopt beyond the largest (or for
// a value that is no resistance: negative, NaN, infinite).
std::optional<double> range_for(double expected_ohms);

struct Setup {
    double expected_ohms = 0.0;
    double nplc = 1.0;
    bool offset_compensation = true;
};

// One reading: a value in Ω, or an overload (the meter's 9.9E37), which is never a number.
struct Reading {
    bool overload = false;
    double ohms = 0.0; // NaN for an overload
};

// Parses a reading as the meter sends it: one SCPI NR3 number ("+1.00002345E+03", a line end after
// it); 9.9E37 and beyond is an overload. nullopt for anything else.
std::optional<Reading> parse_reading(std::string_view reply);

class Meter {
  public:
    // Opens the meter at `address` (1 to 30) with the bus time-out `timeout_code` (gpib's T… codes).
    // Nothing is sent to it yet.
    static Result<Meter> open(int address, int timeout_code);

    Meter(Meter&& other) noexcept;
    Meter& operator=(Meter&& other) noexcept;
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;
    ~Meter(); // closes, as close() does

    int address() const { return address_; }
    // The answer to *IDN?, "" until identify() had it.
    const std::string& identity() const { return identity_; }
    // "Messgerät an Adresse 22 (OHMSTAFFEL,SIMULATED DMM,0,1.0)".
    std::string name() const;

    // Asks *IDN? once; later calls give the first answer.
    Result<std::string> identify();

    // Four-wire ohms on the fixed range that holds the expected value, the NPLC, offset compensation
    // and the immediate trigger; then the error queue, read empty. The range chosen, or the first
    // error the meter queued. An NPLC whose integration alone outlasts the bus time-out is refused.
    Result<double> configure(const Setup& setup);

    // One reading (READ?).
    Result<Reading> measure();

    // Every error the meter queued, up to the queue's size, oldest first ("" when the queue was
    // empty); the first one as the error when there was any.
    Result<Done> check_errors(const std::string& after_command);

    // Back to local, then off line (the device manager does both). Further calls fail.
    Result<Done> close();

  private:
    Meter(int dev, int address, int timeout_code)
        : dev_(dev), address_(address), timeout_code_(timeout_code) {}
    MeterError fail(const std::string& command, const std::string& cause, int status = 0) const;
    MeterError bus_failed(const std::string& command, const char* what) const;
    Result<Done> write(const std::string& command);
    Result<std::string> query(const std::string& command);

    int dev_ = 0; // 0: closed
    int address_ = 0;
    int timeout_code_ = 0;
    std::string identity_;
    bool check_first_ = false; // a reply may have been left in the meter
};

} // namespace meter
