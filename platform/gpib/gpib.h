// The 488.2 calls and the device manager that the driver and the bus search use. The calls go to a
// GPIB library with linux-gpib's C interface, loaded at run time: the one named by KV_GPIB, or the
// bundled simulator. Kept in a namespace so none of our symbols interposes on the library's own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/gpib/constants.h"

namespace gpib {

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

// Why the last call that failed (ERR) failed, in the library's words: the bundled libraries name a
// lost connection, a refused link or a bad setting; a library that could not be loaded is named
// with the reason. "" when the library said nothing (a real board's library never does). Kept until
// the next failed call, for an error report shown after later calls.
const std::string& last_cause();

// What is behind the bus, as the bundled libraries tell: the simulator, a "++" adapter (`where`:
// its setting, escaped for one line) or a LAN gateway (`where`: its host); any other library, or
// none, counts as a board.
struct BusKind {
    enum Kind { board, simulator, adapter, lan } kind = board;
    std::string where;
};
BusKind bus_kind();

// Every call as one line, "ibwrt(1) -> 0x0120 cnt 8": on standard error with a timestamp when
// KV_TRACE=1 is set, and to an observer that tests or diagnostics install.
void set_call_observer(std::function<void(std::string_view)> observer);

} // namespace gpib
