// A GPIB backend library loaded by path, and the call sequence that every backend (the "++" adapter
// library, the VXI-11 library) must answer with the status words, counts and errors of the bundled
// simulator: a program written against one of them works against all.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/gpib/library.h"

namespace backend_test {

struct Bus {
    explicit Bus(const std::string& path) : l(path) {}
    gpib::detail::Library l;
    int status() const { return l.status_after_void_call(); }
    long count() const { return l.count(); }
    int error() const { return reinterpret_cast<int (*)()>(l.symbol("ThreadIberr"))(); }
    int open(int pad) { return l.fn().ibdev(0, pad, 0, gpib::T10s, 1, 0); }
    int write(int ud, const std::string& s) {
        return l.fn().ibwrt(ud, s.data(), static_cast<long>(s.size()));
    }
    std::string read(int ud, long n = 100) {
        std::string buf(static_cast<std::size_t>(n), '\0');
        int s = l.fn().ibrd(ud, buf.data(), n);
        buf.resize(static_cast<std::size_t>(count()));
        last = s;
        return buf;
    }
    int last = 0;
};

// FindLstn with a list of one address: its status, with the address it found above it, and a bit for
// a write past the one result asked for.
inline int find_one(Bus& b, int pad) {
    const gpib::Addr4882_t pads[2] = {static_cast<gpib::Addr4882_t>(pad), gpib::NOADDR};
    gpib::Addr4882_t found[2] = {gpib::NOADDR, gpib::NOADDR};
    b.l.fn().FindLstn(0, pads, found, 1);
    return b.status() | (found[0] == gpib::NOADDR ? 0 : found[0] << 16) |
           (found[1] == gpib::NOADDR ? 0 : 1 << 30);
}

// Both buses carry a six-decade decade at 5 and nobody at 9.
inline void expect_same_calls(Bus& simulated, Bus& other) {
    struct Step {
        const char* what;
        int (*run)(Bus& b, int ud5, int ud9);
        int must = 0;    // bits the simulator's status must have too: both lacking them would agree
        long count = -1; // and the count it must give, where it matters
    } steps[] = {
        {"write", [](Bus& b, int ud, int) { return b.write(ud, "123456\r\n"); }},
        {"read", [](Bus& b, int ud, int) { return b.read(ud), b.last; }},
        {"short read", [](Bus& b, int ud, int) { return b.write(ud, "1\r\n"), b.read(ud, 2), b.last; }},
        {"rest", [](Bus& b, int ud, int) { return b.read(ud, 100), b.last; }},
        // The end-of-string byte in the middle of the reply ends the read there, with END.
        {"end-of-string byte",
         [](Bus& b, int ud, int) {
             b.write(ud, "123456\r\n");
             b.l.fn().ibeos(ud, gpib::REOS | '\r');
             return b.read(ud), b.last;
         },
         gpib::END, 7},
        {"after the end-of-string byte",
         [](Bus& b, int ud, int) { return b.l.fn().ibeos(ud, 0), b.read(ud), b.last; }, gpib::END, 1},
        {"no listener", [](Bus& b, int, int ud) { return b.write(ud, "1\r\n"); }},
        {"nobody talks", [](Bus& b, int, int ud) { return b.l.fn().ibtmo(ud, 9), b.read(ud), b.last; }},
        {"poll",
         [](Bus& b, int ud, int) {
             char c = 0;
             return b.l.fn().ibrsp(ud, &c) | (c << 16);
         }},
        {"poll nobody",
         [](Bus& b, int, int ud) {
             char c = 0;
             return b.l.fn().ibrsp(ud, &c);
         }},
        {"local", [](Bus& b, int ud, int) { return b.l.fn().ibloc(ud); }},
        {"read in local", [](Bus& b, int ud, int) { return b.read(ud), b.last; }},
        {"bad descriptor", [](Bus& b, int, int) { return b.write(99, "1\r\n"); }},
        {"negative count", [](Bus& b, int ud, int) { return b.l.fn().ibwrt(ud, "x", -1); }},
        {"interface clear", [](Bus& b, int, int) { return b.l.fn().SendIFC(0), b.status(); }},
        // The bus search asks one address at a time.
        {"search the listener's address alone", [](Bus& b, int, int) { return find_one(b, 5); }},
        {"search an empty address alone", [](Bus& b, int, int) { return find_one(b, 9); }},
        {"no second board", [](Bus& b, int, int) { return b.l.fn().SendIFC(1), b.status(); }},
    };
    Bus* both[] = {&simulated, &other};
    int ud5[2], ud9[2];
    for (int i = 0; i < 2; ++i) {
        ud5[i] = both[i]->open(5);
        ud9[i] = both[i]->open(9);
        ASSERT_GE(ud5[i], 0);
        ASSERT_GE(ud9[i], 0);
    }
    for (const auto& s : steps) {
        int status[2], error[2];
        long count[2];
        for (int i = 0; i < 2; ++i) {
            status[i] = s.run(*both[i], ud5[i], ud9[i]);
            error[i] = both[i]->error();
            count[i] = both[i]->count();
        }
        EXPECT_EQ(status[0] & s.must, s.must) << s.what << ": the simulator";
        if (s.count >= 0) {
            EXPECT_EQ(count[0], s.count) << s.what << ": the simulator";
        }
        EXPECT_EQ(status[1], status[0]) << s.what;
        EXPECT_EQ(count[1], count[0]) << s.what;
        if (status[0] & gpib::ERR) {
            EXPECT_EQ(error[1], error[0]) << s.what;
        }
    }
}

} // namespace backend_test
