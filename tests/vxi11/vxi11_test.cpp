// The VXI-11 library, loaded as the program loads it, against the simulated gateway on loopback:
// the calls every backend answers alike, cutting at maxRecvSize, the portmapper, and each failure.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gpib/gpib.h"
#include "sim/vxi11_server.h"
#include "vxi11.h" // before the portmapper's header, which needs the RPC types

#include "tests/support/call_sequence.h"
#include "tests/support/gpib_reload.h"
#include <rpc/pmap_prot.h>

namespace {

using backend_test::Bus;
using Clock = std::chrono::steady_clock;
using namespace gpib;

std::string lib(const char* name) {
    return std::string(KV_TEST_LIB_DIR) + "/" + name;
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A TCP port on loopback that nobody listens on.
int refused_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

std::vector<sim::BusEntry> bus_of(const char* text) {
    std::vector<sim::BusEntry> entries;
    std::string why;
    EXPECT_TRUE(sim::parse_bus(text, entries, why)) << why;
    return entries;
}

class Vxi11 : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("KV_TRACE");
        unsetenv("KV_VXI11_PORTMAPPER");
        unsetenv("KV_GPIB");
    }
    // Faults are set before this, so they are there when the library connects.
    // `interface`: "/NAME" after the gateway's place in the setting.
    void start(int portmapper = -1, const std::string& interface = "") {
        server = std::make_unique<sim::Vxi11Server>(gateway, 0, portmapper);
        ASSERT_TRUE(server->ok()) << server->error();
        server->start();
        if (portmapper >= 0) {
            setenv("KV_GPIB_ADAPTER", "vxi11:127.0.0.1", 1);
            setenv("KV_VXI11_PORTMAPPER", std::to_string(server->portmapper_port()).c_str(), 1);
        } else {
            setenv("KV_GPIB_ADAPTER", (server->where() + interface).c_str(), 1);
        }
        bus = std::make_unique<Bus>(lib("libkv-vxi11-gpib.so"));
        ASSERT_TRUE(bus->l.ok()) << bus->l.error();
    }
    void TearDown() override {
        bus.reset(); // the library goes before its gateway
        server.reset();
        unsetenv("KV_GPIB_ADAPTER");
        unsetenv("KV_VXI11_PORTMAPPER");
        unsetenv("KV_TRACE");
    }
    sim::Vxi11Faults& faults() { return gateway.faults(); }
    std::vector<std::string> calls() {
        return server->with_gateway([](sim::Vxi11Gateway& g) { return g.calls(); });
    }
    long times(const std::string& call) {
        return server->with_gateway([&](sim::Vxi11Gateway& g) { return g.count(call); });
    }
    std::vector<std::string> delivered(int pad) {
        return server->with_gateway([&](sim::Vxi11Gateway& g) { return g.delivered(pad); });
    }
    int open_links() {
        return server->with_gateway([](sim::Vxi11Gateway& g) { return g.links(); });
    }

    sim::Vxi11Gateway gateway{bus_of("5/6,7/4")};
    std::unique_ptr<sim::Vxi11Server> server;
    std::unique_ptr<Bus> bus;
};

TEST_F(Vxi11, StatusWordsCountsAndErrorsMatchTheSimulatorLibrary) {
    setenv("KV_SIM_DECADES", "5/6,7/4", 1);
    Bus simulated(lib("libkvsim-gpib.so"));
    ASSERT_TRUE(simulated.l.ok());
    start();
    backend_test::expect_same_calls(simulated, *bus);
    unsetenv("KV_SIM_DECADES");
}

TEST_F(Vxi11, WriteAndReadCarryTheBytesOverOneLink) {
    start();
    int ud = bus->open(5);
    ASSERT_GE(ud, 0);
    EXPECT_EQ(bus->write(ud, "12A456\r\n"), CMPL | CIC | REM);
    EXPECT_EQ(bus->count(), 8);
    EXPECT_EQ(bus->read(ud), "12A456\r\n");
    EXPECT_EQ(bus->last, CMPL | CIC | REM | END);
    EXPECT_EQ(delivered(5), std::vector<std::string>{"12A456\r\n"});
    EXPECT_EQ(server->with_gateway([](sim::Vxi11Gateway& g) { return g.decade(5)->setting(); }), "12A456");
    EXPECT_EQ(times("create_link gpib0,5"), 1) << "one link per address, made once";
}

TEST_F(Vxi11, TheEndOfStringByteEndsARead) {
    start();
    int ud = bus->open(5);
    bus->l.fn().ibeos(ud, REOS | '\r');
    bus->write(ud, "987654\r\n");
    EXPECT_EQ(bus->read(ud), "987654\r");
    EXPECT_EQ(bus->last & END, END);
    EXPECT_EQ(bus->read(ud), "\n");
}

TEST_F(Vxi11, WritesAreCutAtMaxRecvSizeWithEndOnlyOnTheLastPiece) {
    faults().max_recv = 4;
    start();
    int ud = bus->open(5);
    struct Case {
        std::string message;
        std::vector<std::string> pieces;
    } cases[] = {
        {"1\n", {"device_write 2 END"}},
        {"123\n", {"device_write 4 END"}},
        {"1234\n", {"device_write 4", "device_write 1 END"}},
        {"12A456\r\n", {"device_write 4", "device_write 4 END"}},
        {"000001\r\nS\n", {"device_write 4", "device_write 4", "device_write 2 END"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::size_t before = calls().size();
        EXPECT_EQ(bus->write(ud, c.message), CMPL | CIC | REM);
        EXPECT_EQ(bus->count(), static_cast<long>(c.message.size()));
        auto all = calls();
        std::vector<std::string> writes;
        for (std::size_t i = before; i < all.size(); ++i)
            if (all[i].rfind("device_write", 0) == 0)
                writes.push_back(all[i]);
        EXPECT_EQ(writes, c.pieces);
        ASSERT_FALSE(delivered(5).empty());
        EXPECT_EQ(delivered(5).back(), c.message) << "the decade gets the message whole";
    }
    EXPECT_EQ(bus->read(ud), "000001\r\n");
}

TEST_F(Vxi11, ThePortmapperNamesTheCoreChannel) {
    start(0);
    int ud = bus->open(5);
    ASSERT_GE(ud, 0);
    bus->write(ud, "000111\r\n");
    EXPECT_EQ(bus->read(ud), "000111\r\n");
    EXPECT_EQ(server->connections(), 1);
}

// Clients that find the core channel through libtirpc's clnt_create ask the portmapper over UDP.
TEST_F(Vxi11, ThePortmapperAnswersOverUdpToo) {
    start(0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<std::uint16_t>(server->portmapper_port()));
    int sock = RPC_ANYSOCK;
    const timeval wait{1, 0}; // a macro's argument cannot hold a braced list
    std::unique_ptr<CLIENT, void (*)(CLIENT*)> client(
        clntudp_create(&at, PMAPPROG, PMAPVERS, timeval{0, 200000}, &sock),
        [](CLIENT* c) { clnt_destroy(c); });
    ASSERT_NE(client, nullptr) << clnt_spcreateerror("clntudp_create");
    CLIENT* c = client.get();
    struct Case {
        const char* name;
        u_long prog, vers, prot, port;
    } cases[] = {
        {"core channel over TCP", DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP,
         static_cast<u_long>(server->port())},
        {"no core channel over UDP", DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_UDP, 0},
        {"another program", DEVICE_CORE + 1, DEVICE_CORE_VERSION, IPPROTO_TCP, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        pmap asked{k.prog, k.vers, k.prot, 0};
        u_long port = 12345;
        enum clnt_stat st = clnt_call(
            c, PMAPPROC_GETPORT, reinterpret_cast<xdrproc_t>(xdr_pmap), reinterpret_cast<char*>(&asked),
            reinterpret_cast<xdrproc_t>(xdr_u_long), reinterpret_cast<char*>(&port), wait);
        ASSERT_EQ(st, RPC_SUCCESS) << clnt_sperrno(st);
        EXPECT_EQ(port, k.port);
    }
    EXPECT_EQ(server->connections(), 0) << "nothing reached the core channel";
}

TEST_F(Vxi11, FindsListenersByBusCommandsOrElseByPolling) {
    for (bool docmd : {true, false}) {
        SCOPED_TRACE(docmd ? "docmd" : "polling");
        faults().no_docmd = !docmd;
        start();
        std::vector<Addr4882_t> pads;
        for (Addr4882_t a = 1; a <= 30; ++a)
            pads.push_back(a);
        pads.push_back(NOADDR);
        Addr4882_t found[31];
        std::fill(std::begin(found), std::end(found), NOADDR);
        auto t = Clock::now();
        bus->l.fn().FindLstn(0, pads.data(), found, 30);
        EXPECT_LT(seconds_since(t), 3.0);
        EXPECT_EQ(bus->status(), CMPL | CIC);
        ASSERT_EQ(bus->count(), 2);
        EXPECT_EQ(found[0], 5);
        EXPECT_EQ(found[1], 7);
        EXPECT_EQ(times("device_readstb") > 0, !docmd);
        bus->l.fn().FindLstn(0, pads.data(), found, 1);
        EXPECT_EQ(bus->status(), ERR | CIC) << "more listeners than room";
        EXPECT_EQ(bus->error(), ETAB);
        bus->l.fn().ResetSys(0, found);
        EXPECT_EQ(bus->status(), CMPL | CIC);
        EXPECT_EQ(times("device_clear 5"), 1);
        EXPECT_EQ(times(docmd ? "device_docmd 131088" : "device_clear interface"), 1) << "interface clear";
        EXPECT_TRUE(delivered(5).empty()) << "a reset sends no data";
        TearDown();
        gateway = sim::Vxi11Gateway(bus_of("5/6,7/4"));
    }
}

TEST_F(Vxi11, PollAndLocal) {
    start();
    int ud = bus->open(5);
    bus->write(ud, "S\r\n");
    char stb = 0x55;
    EXPECT_EQ(bus->l.fn().ibrsp(ud, &stb), CMPL | CIC);
    EXPECT_EQ(stb, 1);
    EXPECT_TRUE(server->with_gateway([](sim::Vxi11Gateway& g) { return g.remote(5); }));
    EXPECT_EQ(bus->l.fn().ibloc(ud), CMPL | CIC);
    EXPECT_FALSE(server->with_gateway([](sim::Vxi11Gateway& g) { return g.remote(5); }));
}

// Gateways have few links, shared with other programs on the network: a device taken off line
// gives its link back, unless another descriptor at its address is still on line.
TEST_F(Vxi11, TakingADeviceOffLineDestroysItsLink) {
    start();
    int first = bus->open(5), second = bus->open(5);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(bus->write(first, "123456\r\n"), CMPL | CIC | REM);
    EXPECT_EQ(bus->read(second), "123456\r\n");
    EXPECT_EQ(open_links(), 1) << "one link for the address";
    EXPECT_EQ(bus->l.fn().ibonl(first, 0), CMPL | CIC);
    EXPECT_EQ(open_links(), 1) << "the other descriptor at 5 is still on line";
    EXPECT_EQ(bus->write(second, "654321\r\n"), CMPL | CIC | REM);
    EXPECT_EQ(bus->l.fn().ibonl(second, 0), CMPL | CIC);
    EXPECT_EQ(open_links(), 0);
    EXPECT_EQ(times("destroy_link"), 1);

    // A descriptor moved to another address gives the old address's link back too.
    int moved = bus->open(5);
    EXPECT_EQ(bus->write(moved, "111111\r\n"), CMPL | CIC | REM);
    EXPECT_EQ(bus->l.fn().ibpad(moved, 7), CMPL | CIC);
    EXPECT_EQ(open_links(), 0);
    EXPECT_EQ(bus->write(moved, "2222\r\n"), CMPL | CIC | REM);
    EXPECT_EQ(delivered(7), std::vector<std::string>{"2222\r\n"});
    EXPECT_EQ(bus->l.fn().ibonl(moved, 0), CMPL | CIC);
    EXPECT_EQ(open_links(), 0);

    // The search's links (the interface's, and each polled address's) go when the search is done.
    for (bool docmd : {true, false}) {
        SCOPED_TRACE(docmd ? "docmd" : "polling");
        server->with_gateway([&](sim::Vxi11Gateway& g) { return g.faults().no_docmd = !docmd; });
        const Addr4882_t pads[] = {5, 6, 7, NOADDR};
        Addr4882_t found[4] = {NOADDR, NOADDR, NOADDR, NOADDR};
        bus->l.fn().SendIFC(0);
        EXPECT_EQ(bus->status(), CMPL | CIC | ATN);
        bus->l.fn().FindLstn(0, pads, found, 3);
        EXPECT_EQ(bus->count(), 2);
        bus->l.fn().ResetSys(0, found);
        EXPECT_EQ(bus->status(), CMPL | CIC);
        EXPECT_EQ(open_links(), 0);
    }
}

// A gateway with two links serves any number of searches and of devices opened and closed.
TEST_F(Vxi11, AGatewayWithFewLinksServesMoreCyclesThanItHasLinks) {
    faults().max_links = 2;
    faults().no_docmd = true; // the search then polls each address through a link of its own
    start();
    const Addr4882_t pads[] = {1, 2, 3, 4, 5, 6, 7, 8, NOADDR};
    for (int cycle = 0; cycle < 6; ++cycle) {
        SCOPED_TRACE(testing::Message() << "cycle " << cycle);
        Addr4882_t found[9];
        std::fill(std::begin(found), std::end(found), NOADDR);
        bus->l.fn().FindLstn(0, pads, found, 8);
        EXPECT_EQ(bus->status(), CMPL | CIC);
        EXPECT_EQ(bus->count(), 2);
        int pad = cycle % 2 ? 7 : 5;
        int ud = bus->open(pad);
        ASSERT_GE(ud, 0);
        std::string message = std::string(cycle % 2 ? 4 : 6, static_cast<char>('0' + cycle)) + "\r\n";
        EXPECT_EQ(bus->write(ud, message), CMPL | CIC | REM);
        EXPECT_EQ(bus->read(ud), message);
        EXPECT_EQ(bus->l.fn().ibonl(ud, 0), CMPL | CIC);
        EXPECT_EQ(open_links(), 0);
    }
    EXPECT_EQ(times("create_link"), times("destroy_link"));
}

// Several programs share one gateway: its limit counts the links of all, and the links of one that
// goes are freed without touching the others'.
TEST(Vxi11Gateway, LinksBelongToTheirClient) {
    sim::Vxi11Gateway g(bus_of("5/6,7/4"));
    g.faults().max_links = 2;
    sim::Vxi11Action act;
    auto a = g.open_link("gpib0,5", 1, act);
    auto b = g.open_link("gpib0,7", 2, act);
    EXPECT_EQ(a.error, 0);
    EXPECT_EQ(b.error, 0);
    EXPECT_EQ(g.open_link("gpib0", 1, act).error, 9) << "out of resources";
    g.disconnected(1);
    EXPECT_EQ(g.links(), 1);
    unsigned long size = 0;
    EXPECT_EQ(g.write(b.lid, 0x08, "1\r\n", 1000, size, act), 0) << "the other client's link stands";
    EXPECT_EQ(g.write(a.lid, 0x08, "1\r\n", 1000, size, act), 4) << "invalid link";
    EXPECT_EQ(g.open_link("gpib0,5", 3, act).error, 0);
}

// Each way a call can fail at the gateway, with the status word, the error and the time it may take.
TEST_F(Vxi11, GatewayFaultsGiveTheStatusALinuxGpibProgramExpects) {
    struct Case {
        const char* name;
        void (*fault)(sim::Vxi11Faults&);
        bool read; // else a write
        int status, error;
        double at_least, at_most;
        const char* trace_says = nullptr;
    } cases[] = {
        {"address times out", [](sim::Vxi11Faults& f) { f.timeout_pad = 5; }, true, ERR | TIMO | CIC, EABO,
         0.3, 1.0},
        {"write times out", [](sim::Vxi11Faults& f) { f.timeout_pad = 5; }, false, ERR | TIMO | CIC, EABO,
         0.3, 1.0},
        {"reply later than the time-out and margin", [](sim::Vxi11Faults& f) { f.slow_ms = 1800; }, true,
         ERR | TIMO | CIC, EABO, 1.3, 1.7},
        {"locked by another client", [](sim::Vxi11Faults& f) { f.locked_pad = 5; }, true, ERR, EDVR, 0, 0.5,
         "device locked by another link"},
        {"link refused", [](sim::Vxi11Faults& f) { f.refused_pad = 5; }, false, ERR, EDVR, 0, 0.5,
         "link \"gpib0,5\" refused by the gateway: device not accessible"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gateway = sim::Vxi11Gateway(bus_of("5/6,7/4"));
        bool refused = c.error == EDVR && !c.read;
        if (refused)
            c.fault(faults()); // before the link is made
        setenv("KV_TRACE", "1", 1);
        start();
        int ud = bus->open(5);
        ASSERT_GE(ud, 0);
        bus->l.fn().ibtmo(ud, 10); // 300 ms
        if (!refused) {
            EXPECT_EQ(bus->l.fn().ibloc(ud), CMPL | CIC); // makes the link
            server->with_gateway([&](sim::Vxi11Gateway& g) { return c.fault(g.faults()), 0; });
        }
        ::testing::internal::CaptureStderr();
        auto t = Clock::now();
        int status = c.read ? (bus->read(ud), bus->last) : bus->write(ud, "123456\r\n");
        double took = seconds_since(t);
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(bus->error(), c.error);
        EXPECT_GE(took, c.at_least);
        EXPECT_LE(took, c.at_most);
        if (c.trace_says != nullptr) {
            EXPECT_NE(said.find(c.trace_says), std::string::npos) << said;
        }
        // The gateway recovers: a fault that passes leaves the library working.
        server->with_gateway([](sim::Vxi11Gateway& g) { return g.faults() = sim::Vxi11Faults{}, 0; });
        EXPECT_EQ(bus->write(ud, "654321\r\n") & ERR, 0) << said;
        EXPECT_EQ(bus->read(ud), "654321\r\n");
        TearDown();
    }
}

TEST_F(Vxi11, SlowRepliesWithinTheMarginAreWaitedFor) {
    faults().slow_ms = 400;
    start();
    int ud = bus->open(5);
    bus->l.fn().ibtmo(ud, 10);
    EXPECT_EQ(bus->write(ud, "222222\r\n"), CMPL | CIC | REM);
    EXPECT_EQ(bus->read(ud), "222222\r\n");
}

// A broken connection or reply fails that call with one line on standard error; the next call
// connects again.
TEST_F(Vxi11, DroppedConnectionOrMalformedReplyFailsOneCall) {
    struct Case {
        const char* name;
        void (*fault)(sim::Vxi11Faults&);
        const char* said;
    } cases[] = {
        {"dropped", [](sim::Vxi11Faults& f) { f.drop_at_read = 1; }, "connection to the gateway lost"},
        {"malformed", [](sim::Vxi11Faults& f) { f.malformed_at_read = 1; },
         "malformed reply from the gateway"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gateway = sim::Vxi11Gateway(bus_of("5/6,7/4"));
        c.fault(faults());
        start();
        int ud = bus->open(5);
        bus->write(ud, "123456\r\n");
        ::testing::internal::CaptureStderr();
        auto t = Clock::now();
        bus->read(ud);
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_LT(seconds_since(t), 2.0);
        EXPECT_EQ(bus->last, ERR);
        EXPECT_EQ(bus->error(), EDVR);
        EXPECT_EQ(said.find("kv-vxi11-gpib: "), 0u) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(bus->write(ud, "654321\r\n"), CMPL | CIC | REM);
        EXPECT_EQ(bus->read(ud), "654321\r\n");
        EXPECT_EQ(server->connections(), 2);
        TearDown();
    }
}

// Writing to a connection the gateway closed raises SIGPIPE, whose default ends the program: the
// call fails instead, and the next connects again. A long write, so that more than one send meets
// the closed connection.
TEST_F(Vxi11, AConnectionTheGatewayClosedFailsTheNextCallWithoutEndingTheProgram) {
    ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL) << "the test needs SIGPIPE's default";
    faults().max_recv = 4u << 20;
    faults().hang_up_after_read = 1;
    start();
    int ud = bus->open(5);
    bus->write(ud, "111111\r\n");
    EXPECT_EQ(bus->read(ud), "111111\r\n");
    for (auto t = Clock::now(); open_links() != 0 && seconds_since(t) < 2;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the close follows the links' end
    std::string longer(4u << 20, 'x');
    ::testing::internal::CaptureStderr();
    int sta = bus->l.fn().ibwrt(ud, longer.data(), static_cast<long>(longer.size()));
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sta, ERR);
    EXPECT_EQ(bus->error(), EDVR);
    EXPECT_NE(said.find("connection to the gateway lost"), std::string::npos) << said;
    EXPECT_EQ(bus->write(ud, "222222\r\n"), CMPL | CIC | REM);
    EXPECT_EQ(bus->read(ud), "222222\r\n");
    EXPECT_EQ(server->connections(), 2);
}

TEST_F(Vxi11, TraceShowsEveryCallWithItsArgumentsAndResult) {
    setenv("KV_TRACE", "1", 1);
    start();
    ::testing::internal::CaptureStderr();
    int ud = bus->open(5);
    bus->write(ud, "12A456\r\n");
    bus->read(ud);
    std::string t = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.rfind("[vxi11 ", 0), 0u) << t;
    for (const char* line :
         {"connect 127.0.0.1:", "create_link(\"gpib0,5\", lock off, lock_timeout 0) -> error 0, lid ",
          "device_write(lid 1, io_timeout 10000 ms, flags END, 8 bytes 31 32 41 34 35 36 0D 0A "
          "\"12A456\\r\\n\") "
          "-> error 0, size 8",
          "device_read(lid 1, requestSize 100, io_timeout 10000 ms, flags 0) -> error 0, reason END, 8 bytes "
          "31 32 41 34 35 36 0D 0A \"12A456\\r\\n\""})
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
}

class Vxi11Setting : public Vxi11 {};

TEST_F(Vxi11Setting, AGatewayThatCannotBeReachedGivesOneClearLineAndNoHang) {
    gateway.faults().portmapper_unaware = true;
    server = std::make_unique<sim::Vxi11Server>(gateway, 0, 0);
    ASSERT_TRUE(server->ok());
    server->start();
    std::string refused = std::to_string(refused_port());
    std::string unaware = std::to_string(server->portmapper_port());
    struct Case {
        std::string setting;
        std::optional<std::string> portmapper; // none: unset
        std::string said;
    } cases[] = {
        {"vxi11:127.0.0.1:" + refused,
         {},
         "cannot connect to 127.0.0.1:" + refused + " (Connection refused)"},
        {"vxi11:127.0.0.1", refused, "portmapper: cannot connect to 127.0.0.1:" + refused},
        {"vxi11:127.0.0.1", unaware,
         "the portmapper on 127.0.0.1:" + unaware + " knows no VXI-11 core service"},
        {"vxi11:kv-no-such-gateway.invalid", {}, "host kv-no-such-gateway.invalid not found"},
        {"vxi11::5000", {}, "no host named"},
        {"vxi11:127.0.0.1:99999", {}, "the port is no number from 1 to 65535"},
        {"vxi11:127.0.0.1/", {}, "the interface name after / is empty"},
        {"vxi11:127.0.0.1", "x", "KV_VXI11_PORTMAPPER=\"x\" is no port number"},
        // Refused like every other setting, not taken for 111 or read past a blank.
        {"vxi11:127.0.0.1", "", "KV_VXI11_PORTMAPPER is set but empty"},
        {"vxi11:127.0.0.1", " " + unaware, "KV_VXI11_PORTMAPPER=\" " + unaware + "\" is no port number"},
        {"vxi11:127.0.0.1", unaware + " ", "KV_VXI11_PORTMAPPER=\"" + unaware + " \" is no port number"},
        {"vxi11:127.0.0.1", "+" + unaware, "KV_VXI11_PORTMAPPER=\"+" + unaware + "\" is no port number"},
        {"vxi11:127.0.0.1", "0", "KV_VXI11_PORTMAPPER=\"0\" is no port number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting + " KV_VXI11_PORTMAPPER=" + c.portmapper.value_or("(unset)"));
        setenv("KV_GPIB_ADAPTER", c.setting.c_str(), 1);
        if (!c.portmapper)
            unsetenv("KV_VXI11_PORTMAPPER");
        else
            setenv("KV_VXI11_PORTMAPPER", c.portmapper->c_str(), 1);
        Bus b(lib("libkv-vxi11-gpib.so"));
        ASSERT_TRUE(b.l.ok());
        ::testing::internal::CaptureStderr();
        auto t = Clock::now();
        int ud = b.open(5);
        b.l.fn().SendIFC(0);
        int ifc = b.status();
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_LT(seconds_since(t), 4.0);
        EXPECT_EQ(ud, -1);
        EXPECT_EQ(ifc, ERR);
        EXPECT_EQ(b.error(), EDVR);
        EXPECT_EQ(said.find("kv-vxi11-gpib: "), 0u) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "one line, not one per call: " << said;
    }
}

// A link the gateway refuses (a wrong interface name, no link left) is told on standard error, naming
// the gateway, the link and the gateway's error, and is the cause the program's report shows.
TEST_F(Vxi11Setting, ARefusedLinkIsToldWithTheGatewaysErrorAndIsTheCauseOfTheFailure) {
    struct Case {
        const char* name;
        std::string interface;
        int max_links;
        const char* link;
        const char* error;
    } cases[] = {
        {"wrong interface name", "/gpib7", 0, "\"gpib7\"", "device not accessible (VXI-11 error 3)"},
        {"no link left", "", 1, "\"gpib0,5\"", "out of resources (VXI-11 error 9)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gateway = sim::Vxi11Gateway(bus_of("5/6,7/4"));
        faults().max_links = c.max_links;
        start(-1, c.interface);
        std::string gateway_at = "127.0.0.1:" + std::to_string(server->port());
        ::testing::internal::CaptureStderr();
        int ud = -1;
        if (c.max_links > 0) { // the one link is taken, by the device at 7
            ud = bus->open(7);
            EXPECT_EQ(bus->l.fn().ibloc(ud), CMPL | CIC);
            EXPECT_EQ(bus->l.last_error(), "") << "a call that did not fail has no cause";
            ud = bus->open(5);
            EXPECT_EQ(bus->write(ud, "123456\r\n"), ERR);
        } else {
            bus->l.fn().SendIFC(0);
            EXPECT_EQ(bus->status(), ERR);
        }
        EXPECT_EQ(bus->error(), EDVR);
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("kv-vxi11-gpib: "), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        for (const std::string& part : {gateway_at, std::string(c.link), std::string(c.error)})
            EXPECT_NE(said.find(part), std::string::npos) << part << " in " << said;
        std::string cause = bus->l.last_error();
        EXPECT_NE(said.find(cause), std::string::npos) << cause;
        EXPECT_NE(cause.find(c.error), std::string::npos) << cause;
        TearDown();
    }
}

// Through the loader, as the program reads it: the cause of the last failed call, kept over calls
// that succeed and replaced by the next failure's.
TEST_F(Vxi11Setting, TheLoaderKeepsTheCauseOfTheLastFailedCall) {
    start(-1, "/gpib7");
    reload_library(lib("libkv-vxi11-gpib.so"));
    ::testing::internal::CaptureStderr();
    SendIFC(0);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ibsta & ERR, ERR);
    EXPECT_NE(last_cause().find("\"gpib7\": device not accessible"), std::string::npos) << last_cause();
    EXPECT_NE(said.find(last_cause()), std::string::npos) << said;
    reload_library();

    TearDown();
    gateway = sim::Vxi11Gateway(bus_of("5/6,7/4"));
    start();
    reload_library(lib("libkv-vxi11-gpib.so"));
    int dev = OpenDev("", "kv");
    ASSERT_GT(dev, 0);
    ibpad(dev, 5);
    EXPECT_EQ(ibwrt(dev, "123456\r\n", 8) & ERR, 0);
    server->with_gateway([](sim::Vxi11Gateway& g) { return g.faults().drop_at_read = 1; });
    ::testing::internal::CaptureStderr();
    char reply[100];
    EXPECT_EQ(ibrd(dev, reply, sizeof reply) & ERR, ERR);
    said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(last_cause().find("connection to the gateway lost"), std::string::npos) << last_cause();
    EXPECT_NE(said.find(last_cause()), std::string::npos) << said;
    EXPECT_EQ(ibwrt(dev, "654321\r\n", 8) & ERR, 0) << "connects again";
    EXPECT_NE(last_cause().find("connection to the gateway lost"), std::string::npos)
        << "kept for a report shown after later calls";
    ibtmo(dev, 10);
    server->with_gateway([](sim::Vxi11Gateway& g) { return g.faults().timeout_pad = 5; });
    EXPECT_EQ(ibrd(dev, reply, sizeof reply) & (ERR | TIMO), ERR | TIMO);
    EXPECT_EQ(last_cause().find("connection to the gateway lost"), std::string::npos)
        << "the failure after it has its own cause: " << last_cause();
    CloseDev(dev);
    reload_library();
}

TEST_F(Vxi11Setting, TheLoaderTakesTheLibraryAndSaysTheBusIsTheGateway) {
    start();
    std::string error;
    std::string path = detail::configured_path(error);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(path.substr(path.rfind('/')), "/libkv-vxi11-gpib.so");
    reload_library(lib("libkv-vxi11-gpib.so"));
    BusKind behind = bus_kind();
    EXPECT_EQ(behind.kind, BusKind::lan);
    EXPECT_EQ(behind.where, "127.0.0.1");
    reload_library();
}

} // namespace
