// linux-gpib's status bits, error numbers and time-out codes: the one list that the GPIB layer and
// every backend library (simulator, "++" adapter, VXI-11) share, so they cannot drift apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <iterator>

namespace gpib {

// A primary address in the low byte, a secondary one (0x60 to 0x7E) in the high byte.
using Addr4882_t = std::uint16_t;
inline constexpr Addr4882_t NOADDR = 0xFFFF; // ends an address list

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

// iberr after a failed call.
inline constexpr int EDVR = 0;
inline constexpr int ECIC = 1;
inline constexpr int ENOL = 2;
inline constexpr int EADR = 3;
inline constexpr int EARG = 4;
inline constexpr int ESAC = 5;
inline constexpr int EABO = 6;
inline constexpr int ENEB = 7;
inline constexpr int EDMA = 8;
inline constexpr int EOIP = 10;
inline constexpr int ECAP = 11;
inline constexpr int EFSO = 12;
inline constexpr int EBUS = 14;
inline constexpr int ESTB = 15;
inline constexpr int ESRQ = 16;
inline constexpr int ETAB = 20;

// The error numbers by their usual names, so a trace reads without a table at hand.
constexpr const char* error_name(int e) {
    constexpr const char* names[] = {"EDVR", "ECIC", "ENOL",  "EADR",  "EARG",  "ESAC",  "EABO",
                                     "ENEB", "EDMA", nullptr, "EOIP",  "ECAP",  "EFSO",  nullptr,
                                     "EBUS", "ESTB", "ESRQ",  nullptr, nullptr, nullptr, "ETAB"};
    return e >= 0 && e < static_cast<int>(std::size(names)) && names[e] ? names[e] : "unknown";
}

// ibeos: the end-of-string byte ends a read.
inline constexpr int REOS = 0x0400;

inline constexpr int T10s = 13; // time-out code of 10 s
inline constexpr int kMaxTimeoutCode = 17;

// The time a time-out code stands for; code 0 (none) waits as long as the longest, 1000 s.
constexpr std::chrono::microseconds timeout_of(int code) {
    constexpr long long us[] = {1000000000, 10,       30,       100,       300,       1000,
                                3000,       10000,    30000,    100000,    300000,    1000000,
                                3000000,    10000000, 30000000, 100000000, 300000000, 1000000000};
    return std::chrono::microseconds(us[code < 0 ? 0 : (code > kMaxTimeoutCode ? kMaxTimeoutCode : code)]);
}
inline constexpr int IbcREADDR = 6;

} // namespace gpib
