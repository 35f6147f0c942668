// The simulated resistance decade: the one model of the instrument behind both of its faces
// (the GPIB bus and the X3.28 serial line). Written apart from the driver's own framing code.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "sim/box_ohms.h"
#include "sim/recent.h"

namespace sim {

using Clock = std::chrono::steady_clock;

class Decade {
  public:
    explicit Decade(int decades = 6, BoxSettings box = {});

    int decades() const { return static_cast<int>(setting_.size()); }
    // The setting the decade reports at `now`: during the relays' settle time, the one before.
    std::string setting(Clock::time_point now = Clock::now()) const;
    std::string reply(Clock::time_point now = Clock::now()) const { return setting(now) + "\r\n"; }
    bool output_on() const { return output_on_; }

    // One message without its line end: "S" / "R" switch the output, anything else sets the decades
    // position by position ("0" to "9", "A"); a character that is no position leaves its decade as is.
    void apply(std::string_view message, Clock::time_point now = Clock::now());
    // Bytes as they come over a bus: a message ends at each LF (a CR before it dropped), and with the
    // last byte when END came with it; without END the bytes after the last LF are no message.
    void apply_bytes(std::string_view bytes, bool end);
    const Recent<std::string>& history() const { return history_; }
    // Messages applied since the decade was made; the history above keeps only the latest.
    long long received() const { return received_; }

    // Faults and presets for tests.
    void preset(std::string_view setting);
    void stick(int decade, bool stuck);
    // One relay that does not close: set to `position`, the decade keeps the position it had.
    void stick_at(int decade, char position, bool stuck);
    void set_settle_time(double seconds) { settle_ = std::chrono::duration<double>(seconds); }

    // The resistors and relays behind the setting: the ohms at the terminals, switchings, and the
    // box's faults. The relays follow each applied setting at once; the read-back lags by the
    // settle time.
    Box& box() { return box_; }
    const Box& box() const { return box_; }
    double true_ohms() const { return box_.ohms(); }
    // A new box (other step values, seed, contacts) found at the present setting, no switchings.
    void replace_box(BoxSettings settings);

    static bool is_position(char c) { return (c >= '0' && c <= '9') || c == 'A'; }

  private:
    std::string setting_;
    std::string before_;
    Clock::time_point settled_at_{};
    std::vector<bool> stuck_;
    std::vector<std::string> stuck_at_;
    std::chrono::duration<double> settle_{0.0};
    bool output_on_ = false;
    Recent<std::string> history_;
    long long received_ = 0;
    Box box_;
};

struct BusEntry {
    int address = 0;
    int decades = 0;
};

// Parses "5/6,7/4" (six decades at address 5, four at 7). Addresses 1 to 30, 1 to 6 decades, each
// address once; an empty text is an empty bus. On a malformed text returns false and says why.
bool parse_bus(std::string_view text, std::vector<BusEntry>& out, std::string& why);

} // namespace sim
