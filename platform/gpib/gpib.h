// The 488.2 calls and the device manager that the driver and the bus search use. The calls go to a
// GPIB library with linux-gpib's C interface, loaded at run time: the one named by KV_GPIB, or the
// bundled simulator. Kept in a namespace so none of our symbols interposes on the library's own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace gpib {

using Addr4882_t = std::uint16_t;
inline constexpr Addr4882_t NOADDR = 0xFFFF;

// Status word bits.
inline constexpr int ERR = 0x8000;
inline constexpr int TIMO = 0x4000;
inline constexpr int END = 0x2000;
inline constexpr int SRQI = 0x1000;
inline constexpr int RQS = 0x0800;
inline constexpr int CMPL = 0x0100;
inline constexpr int LOK = 0x0080;
inline constexpr int REM = 0x0040;
inline constexpr int CIC = 0x0020;
inline constexpr int ATN = 0x0010;
inline constexpr int TACS = 0x0008;
inline constexpr int LACS = 0x0004;
inline constexpr int DTAS = 0x0002;
inline constexpr int DCAS = 0x0001;

inline constexpr int T10s = 13; // time-out code of 10 s
inline constexpr int IbcREADDR = 6;

// Updated after every call: the status word (low 16 bits, never negative) and the byte count.
extern int ibsta;
extern int ibcnt;

// Device manager: descriptors of our own, counting from 1.
int OpenDev(const char* name, const char* prefix);
int CloseDev(int dev);
int CloseInstrDevs(const char* prefix);

// Device calls; each returns the status word.
int ibpad(int dev, int pad);
int ibeos(int dev, int eos);
int ibconfig(int dev, int option, int value);
int ibtmo(int dev, int code);
int ibloc(int dev);
int ibrsp(int dev, char* status_byte);
int ibrd(int dev, void* buffer, long count);
int ibwrt(int dev, const void* buffer, long count);

// Bus calls on a board index.
void SendIFC(int board);
void FindLstn(int board, const Addr4882_t* pads, Addr4882_t* results, int limit);
void ResetSys(int board, const Addr4882_t* addresses);

// The library in use: its path, whether it loaded, and any further symbol it exports
// (the simulator's control functions, for instance). Loads on first use.
const std::string& library_path();
bool library_loaded();
void* library_symbol(const char* name);
bool using_simulator();
// What the main window's title adds to say which bus it is on: the simulator, or the adapter named
// by KV_GPIB_ADAPTER; empty for a real board's library. Valid until the next call.
const char* bus_title_suffix();

// Every call as one line, "ibwrt(1) -> 0x0120 cnt 8": on standard error with a timestamp when
// KV_TRACE=1 is set, and to an observer that tests or diagnostics install.
void set_call_observer(std::function<void(std::string_view)> observer);

} // namespace gpib
