// The decade-sim program: a decade behind a pseudo-terminal, reached through the driver as a real
// line would be.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/kv.h"
#include "platform/rs232/rs232.h"
#include "tests/support/driver_state.h"

namespace {

class DecadeSimProgram : public ::testing::Test {
  protected:
    void SetUp() override { test::reset_driver_state(); }
    void TearDown() override {
        rs232::CloseCom(2);
        unsetenv("KV_COM2");
    }
};

TEST_F(DecadeSimProgram, ServesADecadeOnAPseudoTerminal) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = std::string(KV_TEST_BIN_DIR) + "/decade-sim";
    char* argv[] = {program.data(),         const_cast<char*>("--decades"),
                    const_cast<char*>("4"), const_cast<char*>("--group"),
                    const_cast<char*>("3"), const_cast<char*>("--unit"),
                    const_cast<char*>("9"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    FILE* from_sim = fdopen(out[0], "r");
    char path[256] = {};
    ASSERT_NE(std::fgets(path, sizeof path, from_sim), nullptr);
    path[std::strcspn(path, "\n")] = '\0';
    EXPECT_EQ(std::string(path).rfind("/dev/pts/", 0), 0u) << path;

    setenv("KV_COM2", path, 1);
    int id = 0;
    EXPECT_EQ(kv_init_serial(2, 9600, 1.0, 1, 3, 9, &id), 0);
    char setting[8] = "9a81";
    EXPECT_EQ(kv_set_value(id, setting, 4), 0);
    char reading[8];
    EXPECT_EQ(kv_get_value(id, reading, 4), 0);
    EXPECT_STREQ(reading, "9A81");
    rs232::CloseCom(2);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    fclose(from_sim);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ends cleanly on SIGTERM";
}

// What decade-sim says on stderr and its exit status, for options refused before it serves.
std::pair<std::string, int> refused(const std::string& args) {
    std::string command = std::string(KV_TEST_BIN_DIR) + "/decade-sim " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p))
        out += buf;
    int status = p ? pclose(p) : -1;
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(DecadeSimOptions, TheMeterAndTheBoxFaultsAreCheckedBeforeServing) {
    struct Row {
        const char* args;
        const char* says;
    };
    const Row rows[] = {
        {"--vxi11 --bus 5/6 --meter 5", "--meter 5 is refused: address 5 is taken by a decade"},
        {"--adapter classic --meter 31", "--meter takes an address 1 to 30"},
        {"--vxi11 --weld 7", "--weld takes D (D decade 1 to 6"},
        {"--vxi11 --open 1", "--open takes D:P"},
        {"--adapter open --open 1:B", "--open takes D:P"},
        {"--vxi11 --out-of-tolerance 2:3", "--out-of-tolerance takes D:P:PPM"},
        {"--vxi11 --wear-fast 2:3:-1", "--wear-fast takes D:P:MOHM"},
        {"--vxi11 --bus 5/4 --weld 5", "the first decade on --bus has no decade 5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        auto [out, status] = refused(row.args);
        EXPECT_EQ(status, 2);
        EXPECT_NE(out.find(row.says), std::string::npos) << out;
    }
}

} // namespace
