// The GPIB platform's loader and device manager against tiny fake libraries, not the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gpib/gpib.h"
#include "platform/install_paths.h"
#include "tests/support/gpib_reload.h"

namespace {

struct FakeCall {
    char name[16];
    int args[6];
    char data[64];
    long count;
};

std::string lib_path(const char* name) {
    return std::string(KV_TEST_LIB_DIR) + "/" + name;
}

class Loader : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        gpib::reload_library(lib_path(GetParam()));
        ASSERT_TRUE(gpib::library_loaded()) << gpib::library_path();
        last = static_cast<FakeCall*>(gpib::library_symbol("fake_last"));
        status = static_cast<int*>(gpib::library_symbol("fake_status"));
        count = static_cast<int*>(gpib::library_symbol("fake_count"));
        ASSERT_NE(last, nullptr);
    }
    void TearDown() override { gpib::reload_library(); }

    std::string name() const { return last->name; }
    FakeCall* last = nullptr;
    int* status = nullptr;
    int* count = nullptr;
};

TEST_P(Loader, ArgumentsArriveAsPassedAndStatusComesBack) {
    int dev = gpib::OpenDev("", "kv");
    ASSERT_GE(dev, 1) << "the library's unit 0 must map to a descriptor above 0";
    EXPECT_EQ(name(), "ibdev");
    EXPECT_EQ(last->args[0], 0);  // board 0
    EXPECT_EQ(last->args[3], 13); // 10 s
    EXPECT_EQ(last->args[4], 1);  // END on the last byte
    EXPECT_EQ(last->args[5], 0);  // no end-of-string byte

    struct Case {
        const char* call;
        int expected_arg1;
        int (*run)(int dev);
    } cases[] = {
        {"ibpad", 17, [](int d) { return gpib::ibpad(d, 17); }},
        {"ibeos", 0x040A, [](int d) { return gpib::ibeos(d, 0x040A); }},
        {"ibtmo", 11, [](int d) { return gpib::ibtmo(d, 11); }},
        {"ibconfig", 6, [](int d) { return gpib::ibconfig(d, 6, 1); }},
        {"ibloc", 0, [](int d) { return gpib::ibloc(d); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        *status = 0x0120 | 0x10000; // only the low 16 bits count
        *count = 3;
        EXPECT_EQ(c.run(dev), 0x0120) << c.call;
        EXPECT_EQ(name(), c.call);
        EXPECT_EQ(last->args[0], 0) << "unit descriptor of the library";
        EXPECT_EQ(last->args[1], c.expected_arg1) << c.call;
        EXPECT_EQ(gpib::ibsta, 0x0120);
        EXPECT_EQ(gpib::ibcnt, 3);
    }

    *status = 0x2100;
    *count = 6;
    EXPECT_EQ(gpib::ibwrt(dev, "12\r\n", 4), 0x2100);
    EXPECT_EQ(std::string(last->data), "12\r\n");
    EXPECT_EQ(last->count, 4);
    EXPECT_EQ(gpib::ibcnt, 6);
    char buf[8] = {};
    gpib::ibrd(dev, buf, 5);
    EXPECT_EQ(std::string(buf), "fake\n");
}

TEST_P(Loader, CallsWithoutResultTakeTheStatusFromTheLibrary) {
    *status = 0x8000 | 0x4000;
    gpib::SendIFC(0);
    EXPECT_EQ(name(), "SendIFC");
    EXPECT_EQ(gpib::ibsta, 0xC000);

    *status = 0x0100;
    *count = 1;
    gpib::Addr4882_t pads[] = {9, gpib::NOADDR};
    gpib::Addr4882_t results[2] = {gpib::NOADDR, gpib::NOADDR};
    gpib::FindLstn(0, pads, results, 30);
    EXPECT_EQ(last->args[1], 9);
    EXPECT_EQ(last->args[2], 30);
    EXPECT_EQ(results[0], 9);
    EXPECT_EQ(gpib::ibcnt, 1);
    EXPECT_EQ(gpib::ibsta, 0x0100);

    *status = 0x8000 | 0x0100;
    gpib::Addr4882_t found[] = {5, 7, gpib::NOADDR};
    gpib::ResetSys(0, found);
    EXPECT_EQ(name(), "ResetSys");
    EXPECT_EQ(last->args[0], 0);
    EXPECT_EQ(last->args[1], 5) << "the list as given";
    EXPECT_EQ(gpib::ibsta, 0x8100);
}

TEST_P(Loader, TheTraceShowsTheBytesMovedAndTheErrorNumberOnFailure) {
    std::vector<std::string> lines;
    gpib::set_call_observer([&](std::string_view l) { lines.emplace_back(l); });
    int dev = gpib::OpenDev("", "kv");
    *status = 0x0100;
    *count = 3;
    gpib::ibwrt(dev, "1\r\n", 3);
    char buf[8] = {};
    *count = 5;
    gpib::ibrd(dev, buf, sizeof buf); // more asked for than moved: the trace shows what moved
    *status = 0x8000;
    *static_cast<int*>(gpib::library_symbol("fake_iberr")) = 6;
    gpib::ibwrt(dev, "\x04", 1);
    gpib::set_call_observer(nullptr);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "ibwrt(1) -> 0x0100 cnt 3 wrote 31 0D 0A \"1\\r\\n\"");
    EXPECT_EQ(lines[2], "ibrd(1) -> 0x0100 cnt 5 read 66 61 6B 65 0A \"fake\\n\"");
    EXPECT_EQ(lines[3], "ibwrt(1) -> 0x8000 cnt 5 wrote 04 \"\\x04\" iberr 6 EABO");
}

TEST_P(Loader, DeviceManagerHandsOutItsOwnDescriptors) {
    int a = gpib::OpenDev("", "kv");
    int b = gpib::OpenDev("", "other");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(gpib::OpenDev("named", "kv"), -1) << "only nameless devices are managed";
    EXPECT_EQ(gpib::ibpad(0, 3), gpib::ERR) << "descriptor 0 is never handed out";
    EXPECT_EQ(gpib::ibpad(99, 3), gpib::ERR);

    gpib::CloseInstrDevs("kv");
    EXPECT_EQ(gpib::ibloc(a), gpib::ERR) << "closed by its prefix";
    *status = 0x0100;
    EXPECT_EQ(gpib::ibloc(b), 0x0100) << "another prefix stays open";
    EXPECT_EQ(gpib::CloseDev(b), 0x0100);
    EXPECT_EQ(name(), "ibonl"); // local first, then off line
    EXPECT_EQ(gpib::ibloc(b), gpib::ERR);
}

TEST_P(Loader, AUnitTheLibraryWillNotLetGoIsKeptAndReleasedLater) {
    int* limit = static_cast<int*>(gpib::library_symbol("fake_unit_limit"));
    int* held = static_cast<int*>(gpib::library_symbol("fake_units_held"));
    int* ibonl_failures = static_cast<int*>(gpib::library_symbol("fake_ibonl_failures"));
    *limit = 4;
    *held = 0;
    // Every close fails once: the next open takes the unit off line after all, so the library's
    // four units are enough for any number of opens.
    for (int round = 0; round < 20; ++round) {
        int dev = gpib::OpenDev("", "kv");
        ASSERT_GE(dev, 1) << "round " << round;
        *ibonl_failures = 1;
        EXPECT_TRUE(gpib::CloseDev(dev) & gpib::ERR) << "the failure is reported";
        EXPECT_LE(*held, 2);
    }

    // While the library keeps a unit, its descriptor is not handed out again and reaches nothing.
    int stuck = gpib::OpenDev("", "kv");
    *ibonl_failures = 1000;
    EXPECT_TRUE(gpib::CloseDev(stuck) & gpib::ERR);
    int next = gpib::OpenDev("", "kv");
    EXPECT_NE(next, stuck);
    EXPECT_EQ(gpib::ibpad(stuck, 3), gpib::ERR);
    *ibonl_failures = 0;
    gpib::CloseInstrDevs("kv");
    EXPECT_EQ(*held, 0) << "every unit back with the library";
    *limit = 0;
}

INSTANTIATE_TEST_SUITE_P(StatusStyles, Loader,
                         ::testing::Values("libfake-gpib-thread.so", "libfake-gpib-vars.so"));

class BrokenLibrary : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
  protected:
    void TearDown() override { gpib::reload_library(); }
};

TEST_P(BrokenLibrary, EveryCallFailsAndOneLineNamesTheLibraryAndTheCause) {
    auto [file, cause] = GetParam();
    std::string path = lib_path(file);
    gpib::reload_library(path);
    ::testing::internal::CaptureStderr();
    int dev = gpib::OpenDev("", "kv");
    gpib::SendIFC(0);
    gpib::Addr4882_t pads[] = {1, gpib::NOADDR}, results[2] = {};
    gpib::FindLstn(0, pads, results, 30);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(dev, -1);
    EXPECT_EQ(gpib::ibsta, gpib::ERR);
    EXPECT_EQ(gpib::ibwrt(1, "x", 1), gpib::ERR);
    EXPECT_FALSE(gpib::library_loaded());
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_NE(err.find(cause), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenLibrary,
                         ::testing::Values(std::make_pair("libfake-gpib-partial.so", "lacks ibrsp"),
                                           std::make_pair("no-such-library.so", "cannot be loaded")));

// Set but empty is a mistake, not a wish for the simulator: refused with one line, and every call fails.
TEST(GpibSetting, EmptySettingIsRefusedNotGuessed) {
    struct Case {
        const char* variable;
        const char* said;
    } cases[] = {
        {"KV_GPIB", "gpib: KV_GPIB is set but empty"},
        {"KV_GPIB_ADAPTER", "gpib: KV_GPIB_ADAPTER is set but empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        setenv(c.variable, "", 1);
        gpib::reload_library();
        ::testing::internal::CaptureStderr();
        gpib::SendIFC(0);
        int dev = gpib::OpenDev("", "kv");
        std::string err = ::testing::internal::GetCapturedStderr();
        unsetenv(c.variable);
        EXPECT_EQ(gpib::ibsta, gpib::ERR);
        EXPECT_EQ(dev, -1);
        EXPECT_FALSE(gpib::library_loaded());
        EXPECT_EQ(gpib::bus_kind().kind, gpib::BusKind::board);
        EXPECT_EQ(err.find(c.said), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    gpib::reload_library();
    EXPECT_EQ(gpib::bus_kind().kind, gpib::BusKind::simulator) << "unset, the simulator is loaded";
}

TEST(GpibSetting, NamesTheLibraryToLoad) {
    std::string path = lib_path("libfake-gpib-vars.so");
    setenv("KV_GPIB", path.c_str(), 1);
    gpib::reload_library();
    EXPECT_EQ(gpib::library_path(), path);
    EXPECT_TRUE(gpib::library_loaded());
    EXPECT_EQ(gpib::bus_kind().kind, gpib::BusKind::board);
    unsetenv("KV_GPIB");
    gpib::reload_library();
}

// Every backend times its calls by this table: each code stands for the time linux-gpib's ibtmo names
// it by (T10us to T1000s); TNONE waits as long as the longest.
TEST(TimeoutCodes, EachCodeStandsForTheTimeItsNameSays) {
    using std::chrono::microseconds, std::chrono::milliseconds, std::chrono::seconds;
    struct Case {
        const char* name;
        std::chrono::microseconds time;
    } cases[] = {{"TNONE", seconds(1000)},      {"T10us", microseconds(10)},   {"T30us", microseconds(30)},
                 {"T100us", microseconds(100)}, {"T300us", microseconds(300)}, {"T1ms", milliseconds(1)},
                 {"T3ms", milliseconds(3)},     {"T10ms", milliseconds(10)},   {"T30ms", milliseconds(30)},
                 {"T100ms", milliseconds(100)}, {"T300ms", milliseconds(300)}, {"T1s", seconds(1)},
                 {"T3s", seconds(3)},           {"T10s", seconds(10)},         {"T30s", seconds(30)},
                 {"T100s", seconds(100)},       {"T300s", seconds(300)},       {"T1000s", seconds(1000)}};
    ASSERT_EQ(std::size(cases), static_cast<std::size_t>(gpib::kMaxTimeoutCode + 1));
    for (int code = 0; code <= gpib::kMaxTimeoutCode; ++code) {
        SCOPED_TRACE(cases[code].name);
        EXPECT_EQ(gpib::timeout_of(code).count(), cases[code].time.count());
    }
    EXPECT_EQ(gpib::T10s, 13);
}

// A bundled library is found beside the program or in the installed place; one that is in neither is
// named where it belongs in the layout the program runs in, never in a folder that does not exist.
TEST(BundledLibrary, IsLookedForBesideTheProgramThenWhereItIsInstalled) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        bool installed_folder, beside, installed;
        const char* named; // "beside" or "installed"
    } cases[] = {
        {"build tree, library built", false, true, false, "beside"},
        {"build tree, library not built", false, false, false, "beside"},
        {"installed", true, false, true, "installed"},
        {"installed, library removed", true, false, false, "installed"},
        {"a copy with its files beside it", true, true, true, "beside"},
    };
    const char* relative = "../lib/x86_64-linux-gnu/ohmstaffel";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char root_template[] = "/tmp/bundled-XXXXXX";
        ASSERT_NE(mkdtemp(root_template), nullptr);
        fs::path root = root_template, bin = root / "bin", lib = root / "lib/x86_64-linux-gnu/ohmstaffel";
        fs::create_directories(bin);
        if (c.installed_folder)
            fs::create_directories(lib);
        if (c.beside)
            std::ofstream(bin / "libkv-adapter-gpib.so") << "";
        if (c.installed)
            std::ofstream(lib / "libkv-adapter-gpib.so") << "";
        fs::path got = platform::install::bundled_in(bin, relative, "libkv-adapter-gpib.so");
        fs::path want =
            std::string(c.named) == "beside" ? bin / "libkv-adapter-gpib.so" : lib / "libkv-adapter-gpib.so";
        EXPECT_EQ(got, want);
        EXPECT_TRUE(fs::is_directory(got.parent_path())) << got;
        fs::remove_all(root);
    }
}

} // namespace
