// The box and meter controls of the loaded simulator library, looked up anew on every call (fixtures
// reload the library between tests, so a kept pointer would dangle).
#pragma once

#include <stdexcept>
#include <string>

#include "platform/gpib/gpib.h"
#include "sim/kvsim_control.h"

namespace test {

// Calls the simulator's control functions by name, each method naming a symbol and the exact C
// signature to call it with. The object holds no state, so one instance stays usable across
// library reloads and every effect lands in whichever library is loaded at that moment. The
// signatures must match the library's exports by hand, because the cast keeps the compiler from
// noticing a difference. Decades count from 0, and a position is a character, '0' to '9' or 'A'
// for ten.
class BoxControl {
  public:
    // A box with exact resistors (tolerance 0) unless told otherwise.
    bool box(int pad, const char* steps = nullptr, unsigned long long seed = 1, double tolerance_ppm = 0.0,
             double contact_ohm = 0.020, double wear_mohm_per_k = 0.0, double wiring_ohm = 0.050) {
        // The function answers 0 for success, which becomes true here so that tests can assert on
        // it directly.
        return fn<int(int, const char*, unsigned long long, double, double, double, double)>("kvsim_box")(
                   pad, steps, seed, tolerance_ppm, contact_ohm, wear_mohm_per_k, wiring_ohm) == 0;
    }
    double true_ohms(int pad) { return fn<double(int)>("kvsim_true_ohms")(pad); }
    double resistor(int pad, int decade, char position) {
        return fn<double(int, int, char)>("kvsim_resistor_ohms")(pad, decade, position);
    }
    long long switchings(int pad, int decade, char position) {
        return fn<long long(int, int, char)>("kvsim_switch_count")(pad, decade, position);
    }
    void out_of_tolerance(int pad, int decade, char position, double ppm) {
        fn<void(int, int, char, double)>("kvsim_out_of_tolerance")(pad, decade, position, ppm);
    }
    void open(int pad, int decade, char position, bool open = true) {
        fn<void(int, int, char, int)>("kvsim_open_position")(pad, decade, position, open ? 1 : 0);
    }
    void weld(int pad, int decade, bool welded = true) {
        fn<void(int, int, int)>("kvsim_weld")(pad, decade, welded ? 1 : 0);
    }
    void wear_fast(int pad, int decade, char position, double mohm_per_k) {
        fn<void(int, int, char, double)>("kvsim_wear_fast")(pad, decade, position, mohm_per_k);
    }

  protected:
    // Sig is a function type such as double(int), not a pointer, so the result can be called in
    // the same expression.
    template <typename Sig> static Sig* fn(const char* name) {
        auto* f = reinterpret_cast<Sig*>(gpib::library_symbol(name));
        // Throwing names the missing symbol and the library, where calling through the null
        // pointer would crash the test program.
        if (f == nullptr)
            throw std::runtime_error(std::string("simulator lacks ") + name + " (" + gpib::library_path() +
                                     ")");
        return f;
    }
};

} // namespace test
