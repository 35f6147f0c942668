// Control functions the simulator library exports beside linux-gpib's interface. Tests find them with
// dlsym on the loaded library (gpib::library_symbol), so they steer the very instance the driver uses.
#pragma once

extern "C" {
// Puts a new bus in place ("5/6,7/4"; NULL: from KV_SIM_DECADES, and the meter from
// KV_SIM_MESSGERAET); clears devices, faults, the meter and the log. 0, or -1 when malformed (the
// board is then missing).
int kvsim_configure(const char* decades);
const char* kvsim_last_error(void);
void kvsim_board_missing(int missing);
// The next `times` calls of the named function fail with the error bit.
void kvsim_fail_next(const char* call, int times);
// The next `times` reads of the decade at `pad` time out.
void kvsim_read_timeouts(int pad, int times);
// The next `times` writes to the decade at `pad` stop one byte short: the last byte, and END with
// it, never reach the decade. The status has no error bit; the count says what moved.
void kvsim_short_writes(int pad, int times);
void kvsim_stick(int pad, int decade, int stuck);
// Decade `decade` (0: the first character of a setting) at `pad` cannot go to `position` ('0' to '9',
// 'A'): set to it, the decade keeps its position.
void kvsim_stick_position(int pad, int decade, char position, int stuck);
void kvsim_settle_time(int pad, double seconds);
// Every write to and read from a decade takes `seconds` (0 to 10; 0: at once), as on a real bus.
void kvsim_transfer_time(double seconds);
// Every call of the bus function named (SendIFC, FindLstn, ResetSys) takes `seconds` (0 to 10; 0: at
// once), FindLstn that long for each address it looks at, as behind a slow LAN gateway.
void kvsim_call_time(const char* call, double seconds);
void kvsim_preset(int pad, const char* setting);
// The present setting into buf (terminated); its length, or -1 with no decade at pad.
int kvsim_setting(int pad, char* buf, int size);
int kvsim_remote(int pad);
int kvsim_output(int pad);
// Messages the decade at pad received, without line ends.
int kvsim_history_count(int pad);
int kvsim_history_entry(int pad, int index, char* buf, int size);
// Messages received and reads answered by the decade at pad since the bus was configured, never
// capped like the history (benchmarks count long runs with them); -1 with no decade at pad.
long long kvsim_received_total(int pad);
long long kvsim_reads_total(int pad);
// Every library call with its arguments and status.
int kvsim_log_count(void);
int kvsim_log_entry(int index, char* buf, int size);
// Clears the call log and the transfers.
void kvsim_log_clear(void);
// Every write that reached a decade and every reply read from one, in order: the decade's address,
// 1 for a write, and the bytes (up to size of them into buf; the result is their count).
int kvsim_transfer_count(void);
int kvsim_transfer_entry(int index, int* pad, int* write, char* buf, int size);

// The box behind the decade at pad (sim/box_ohms.h says what a relay and a switching are). By
// default each box has the step values 100000 … 1 Ω (the last ones for fewer decades), its address
// as its seed, resistors within ±30 ppm, 20 mΩ per closed contact, no wear and 50 mΩ of wiring.
// kvsim_box puts a new box in place, found at the present setting with no switchings and no faults:
// `steps` "1000,100,10" (NULL or "": the defaults), the seed (the same seed, the same box), the
// resistors' tolerance, one contact's resistance, the wear in mΩ per thousand switchings of a relay,
// and the wiring's residual. 0, or -1 with no decade at pad or malformed values (kvsim_last_error
// says why).
int kvsim_box(int pad, const char* steps, unsigned long long seed, double tolerance_ppm, double contact_ohm,
              double wear_mohm_per_k, double wiring_ohm);
// Ω at the terminals now: the resistors in use, their closed contacts and the wiring; +infinity when
// a position in use is open; NaN with no decade at pad.
double kvsim_true_ohms(int pad);
// One resistor of decade `decade` (0: the first character of a setting) at `position`, without its
// contact; NaN when there is no such decade or position.
double kvsim_resistor_ohms(int pad, int decade, char position);
// How often that position's relay has closed since the box was made; -1 when there is none.
long long kvsim_switch_count(int pad, int decade, char position);
// Faults of the box, each until cleared: the resistor at that position off its nominal by `ppm` more
// than its own error (0 clears); that position open (the terminals open while it is in use); the
// relay closed now in that decade welded (the decade reads back later settings, the ohms stay); that
// relay's contact wearing `mohm_per_k` per thousand switchings (below 0: the box's rate again).
void kvsim_out_of_tolerance(int pad, int decade, char position, double ppm);
void kvsim_open_position(int pad, int decade, char position, int open);
void kvsim_weld(int pad, int decade, int welded);
void kvsim_wear_fast(int pad, int decade, char position, double mohm_per_k);

// A simulated SCPI multimeter (sim/scpi_meter.h) at `pad` in place of any before, fresh from power
// on; 0 takes it off the bus. Its four-wire terminals are on the box of the bus's first decade (the
// first one of the configured text). 0, or -1 for an address outside 1 to 30 or a decade's
// (kvsim_last_error says why).
int kvsim_meter(int pad);
}
