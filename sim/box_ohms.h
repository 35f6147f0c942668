// The resistance a simulated decade really shows at its terminals, so a simulated meter has
// something true to measure and tests have a truth to compare with.
//
// Relays: one relay per position of each decade ('0' to '9', 'A'); the relay of the position in use
// is closed, the others are open. A decade moving from one position to another closes the new
// position's relay: that closing counts as one switching of that relay. Each closed contact adds the
// contact resistance, which grows with that relay's switchings by the wear rate. The wiring adds a
// fixed residual. Position p of a decade stands for p steps (A: 10) of that decade's step value, and
// each position's resistor deviates from its nominal by an error drawn once per box from its seed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct BoxSettings {
    std::vector<double> steps; // Ω per step, first decade first; empty: the last of 100 kΩ … 1 Ω
    std::uint64_t seed = 1;
    double tolerance_ppm = 30.0;  // each resistor within ± this of its nominal
    double contact_ohm = 0.020;   // one closed contact, unworn
    double wear_mohm_per_k = 0.0; // contact growth per thousand switchings of that relay
    double wiring_ohm = 0.050;    // terminals and internal wiring
};

// Reads "100000,10000,1000" (Ω per step, one per decade, each above 0); false with the reason.
bool parse_steps(std::string_view text, int decades, std::vector<double>& out, std::string& why);

class Box {
  public:
    static constexpr int kPositions = 11; // '0' to '9' and 'A'

    // A box of `decades` decades, every one at position 0 with its relay closed and no switchings.
    explicit Box(int decades = 6, BoxSettings settings = {});

    int decades() const { return static_cast<int>(closed_.size()); }
    const BoxSettings& settings() const { return settings_; }
    // The default step values for a box of `decades` decades.
    static std::vector<double> default_steps(int decades);

    // The decade's relays go to `position`: the new one closes (one switching), the old one opens.
    // Nothing happens when that position is closed already.
    void switch_to(int decade, char position);
    // The relays closed for `setting` (one character per decade) without counting a switching: the
    // state a box is found in.
    void found_at(std::string_view setting);

    // Ω at the terminals now; +infinity when a position in use is open.
    double ohms() const;
    // One resistor alone (no contact): its nominal value with the box's error and any fault.
    double resistor_ohms(int decade, char position) const;
    double nominal_ohms(int decade, char position) const;
    // The contact resistance of one relay when closed, after its switchings so far.
    double contact_ohms(int decade, char position) const;
    long long switchings(int decade, char position) const;
    // The position whose resistor carries the current in that decade (the welded one, if welded).
    char conducting(int decade) const;

    // Faults (a position's fault stays until cleared; out-of-range arguments are ignored).
    void out_of_tolerance(int decade, char position, double ppm); // 0 clears
    void open(int decade, char position, bool open);
    // The relay closed now in that decade stays closed and carries the current: later settings
    // still switch the other relays but the ohms stay those of the welded position.
    void weld(int decade, bool welded);
    // That relay's contact wears by this many mΩ per thousand switchings in place of the box's rate.
    void wear_fast(int decade, char position, double mohm_per_k); // below 0 clears

    static int index(char position); // 0 to 10, or -1 for no position

  private:
    struct Relay {
        double error_ppm = 0.0; // the resistor's own error, fixed per box
        double fault_ppm = 0.0; // out of tolerance by fault
        bool open = false;
        double wear_mohm_per_k = -1.0; // below 0: the box's rate
        long long switchings = 0;
    };
    const Relay* relay(int decade, char position) const;
    Relay* relay(int decade, char position);

    BoxSettings settings_;
    std::vector<std::vector<Relay>> relays_; // [decade][position]
    std::vector<int> closed_;                // position index closed in each decade
    std::vector<int> welded_;                // welded position index, or -1
};

} // namespace sim
