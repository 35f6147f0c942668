// The results file's writer: what reaches the disk, in which order and when, and what becomes of a
// failure, a removed file and a reader that stops reading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/append_file.h"

namespace {

using namespace std::chrono_literals;
using platform::AppendFile;
using Clock = std::chrono::steady_clock;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls `done` for up to five seconds: the writer is asynchronous, but not slow.
template <typename F> bool eventually(F done) {
    for (auto end = Clock::now() + 5s; Clock::now() < end; std::this_thread::sleep_for(1ms))
        if (done())
            return true;
    return done();
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

class AppendFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir_template[] = "/tmp/append-file-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
        file = dir + "/rows.csv";
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string dir, file;
};

TEST_F(AppendFileTest, RowsArriveWholeAndInOrderAfterWhatTheFileHeld) {
    struct Case {
        const char* name;
        const char* before; // nullptr: no file yet
        bool empty;
    } cases[] = {
        {"new file", nullptr, true}, {"empty file", "", true}, {"file with rows", "alt;1\r\n", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(file.c_str());
        if (c.before != nullptr)
            std::ofstream(file, std::ios::binary) << c.before;
        // The header goes in only when the file held nothing.
        std::string expected = std::string(c.before != nullptr ? c.before : "") + (c.empty ? "kopf\r\n" : "");
        {
            AppendFile out(file, 2s, "kopf\r\n");
            ASSERT_EQ(out.error(), 0) << c.name;
            // More than the backlog's limit, as fast as rows can be handed over.
            for (int i = 0; expected.size() < 3 * AppendFile::pending_limit; ++i) {
                std::string row =
                    std::to_string(i) + ";" + std::string(static_cast<std::size_t>(i % 97), 'x') + "\r\n";
                out.append(row);
                expected += row;
            }
            EXPECT_TRUE(out.flush(5s)) << c.name;
            EXPECT_EQ(out.error(), 0);
            struct stat st {};
            ASSERT_EQ(stat(file.c_str(), &st), 0);
            EXPECT_EQ(static_cast<std::size_t>(st.st_size), expected.size())
                << c.name << ": flush returned early";
            EXPECT_TRUE(slurp(file) == expected) << c.name << ": the file after flush differs";
            out.append("letzte\r\n");
            expected += "letzte\r\n";
        }
        EXPECT_TRUE(slurp(file) == expected) << c.name << ": the row appended before closing is lost";
    }
}

TEST_F(AppendFileTest, ARowReachesTheFileWithoutFlush) {
    AppendFile out(file);
    ASSERT_EQ(out.error(), 0);
    std::string expected;
    // While the writer sleeps, right after a write, and once it has slept again.
    for (auto pause : {0ms, 0ms, 50ms}) {
        SCOPED_TRACE(testing::Message() << "pause " << pause.count() << " ms");
        std::this_thread::sleep_for(pause);
        expected += "Zeile " + std::to_string(expected.size()) + "\r\n";
        out.append(expected.substr(expected.rfind("Zeile")));
        EXPECT_TRUE(eventually([&] { return slurp(file) == expected; }))
            << "after a pause of " << pause.count() << " ms: " << slurp(file);
    }
}

TEST_F(AppendFileTest, AFailedWriteIsKeptAndLaterRowsAreDropped) {
    // /dev/full opens, and every write finds no space.
    {
        AppendFile out("/dev/full");
        ASSERT_EQ(out.error(), 0);
        out.append("eins\r\n");
        EXPECT_FALSE(out.flush(5s));
        EXPECT_EQ(out.error(), ENOSPC);
        EXPECT_FALSE(out.lost());
        out.append("zwei\r\n");
        EXPECT_FALSE(out.flush(5s));
        EXPECT_EQ(out.error(), ENOSPC) << "the first failure is kept";
    }

    // A regular file over the size limit: the writer gets EFBIG instead of the process a SIGXFSZ.
    // In a child, so the limit binds nobody else.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failed = 0;
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 1000;
        setrlimit(RLIMIT_FSIZE, &small);
        {
            AppendFile out(file);
            std::string row(600, 'r');
            out.append(row);
            failed |= !out.flush(5s) << 0;
            out.append(row); // crosses the limit
            failed |= out.flush(5s) << 1;
            failed |= (out.error() != EFBIG) << 2;
            setrlimit(RLIMIT_FSIZE, &old);
            out.append(row);
            failed |= out.flush(5s) << 3;
        }
        struct stat st {};
        // The row that crossed the limit is taken back: the file ends with the last whole row.
        failed |= (stat(file.c_str(), &st) != 0 || st.st_size != 600) << 4;
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits): 0 first row, 1 failure seen, 2 EFBIG, "
                                         "3 later row dropped, 4 file size";
}

TEST_F(AppendFileTest, AFileRemovedOrReplacedIsFound) {
    std::string other = dir + "/other.csv";
    struct Case {
        const char* name;
        bool replace;
        bool flush; // else rows keep coming, and the writer must find it on its own
    } cases[] = {{"removed, then flushed", false, true},
                 {"replaced, then flushed", true, true},
                 {"removed while rows come", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(file.c_str());
        AppendFile out(file);
        ASSERT_EQ(out.error(), 0);
        out.append("vorher\r\n");
        ASSERT_TRUE(out.flush(5s)) << c.name;
        if (c.replace) {
            std::ofstream(other) << "fremd\r\n";
            ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0);
        } else {
            ASSERT_EQ(std::remove(file.c_str()), 0);
        }
        if (c.flush) {
            out.append("nachher\r\n");
            EXPECT_FALSE(out.flush(5s)) << c.name;
        } else {
            EXPECT_TRUE(eventually([&] {
                out.append("nachher\r\n");
                return out.error() != 0;
            })) << c.name;
        }
        EXPECT_EQ(out.error(), ENOENT) << c.name;
        EXPECT_TRUE(out.lost()) << c.name;
    }
}

TEST_F(AppendFileTest, AFileCutShortFromOutsideIsFoundAndGetsNoMoreRows) {
    const std::string before = "kopf\r\nvorher\r\n";
    struct Cut {
        const char* name;
        off_t size;
    } cuts[] = {{"emptied", 0}, {"cut to half", static_cast<off_t>(before.size() / 2)}};
    for (auto cut : cuts) {
        for (bool flush : {true, false}) {
            SCOPED_TRACE(std::string(cut.name) + (flush ? ", flushed" : ", rows keep coming"));
            std::remove(file.c_str());
            AppendFile out(file, 2s, "kopf\r\n");
            out.append("vorher\r\n");
            ASSERT_TRUE(out.flush(5s));
            ASSERT_EQ(slurp(file), before);
            ASSERT_EQ(truncate(file.c_str(), cut.size), 0); // ": > lauf.csv", or an editor's cut
            if (flush) {
                out.append("nachher\r\n");
                EXPECT_FALSE(out.flush(5s));
            } else {
                EXPECT_TRUE(eventually([&] {
                    out.append("nachher\r\n");
                    return out.error() != 0;
                }));
            }
            EXPECT_EQ(out.error(), ESTALE);
            EXPECT_EQ(out.loss(), AppendFile::Loss::truncated);
            EXPECT_EQ(slurp(file), before.substr(0, static_cast<std::size_t>(cut.size)))
                << "no row after the cut";
        }
    }
}

// Two programs recording into one new file: one header, and every line a whole row of one of them.
TEST_F(AppendFileTest, TwoProgramsOnOneNewFileWriteOneHeaderAndWholeRows) {
    const std::string header = "\xEF\xBB\xBFZeit;Wert\r\n";
    const int rows = 20000;
    for (int trial = 0; trial < 16; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        std::remove(file.c_str());
        pid_t children[2];
        for (int who = 0; who < 2; ++who) {
            children[who] = fork();
            ASSERT_GE(children[who], 0);
            if (children[who] == 0) {
                AppendFile out(file, 5s, header);
                for (int i = 0; i < rows; ++i) {
                    // Rows of changing lengths, so that no write ends on a round size by chance.
                    std::string row = std::string(1, static_cast<char>('A' + who)) + ";" + std::to_string(i) +
                                      ";" + std::string(static_cast<std::size_t>(i % 97), 'x') + "\r\n";
                    out.append(row);
                }
                _exit(out.flush(10s) ? 0 : 1);
            }
        }
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::string text = slurp(file);
        ASSERT_EQ(text.rfind(header, 0), 0u);
        std::istringstream lines(text.substr(header.size()));
        int next[2] = {0, 0};
        int bad = 0;
        for (std::string line; std::getline(lines, line);) {
            int who = line.empty() ? -1 : line[0] - 'A';
            std::string expected = who == 0 || who == 1
                                       ? std::string(1, line[0]) + ";" + std::to_string(next[who]) + ";" +
                                             std::string(static_cast<std::size_t>(next[who] % 97), 'x') + "\r"
                                       : "";
            if (expected.empty() || line != expected) {
                if (bad++ == 0)
                    ADD_FAILURE() << "not a whole row in order: \"" << line << "\"";
                continue;
            }
            ++next[who];
        }
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(next[0], rows);
        EXPECT_EQ(next[1], rows);
    }
}

TEST_F(AppendFileTest, AReaderThatStopsReadingHoldsNobodyPastTheBound) {
    std::string pipe = dir + "/leitung";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    {
        AppendFile nobody(pipe); // without a reader the open fails at once, it does not wait for one
        EXPECT_EQ(nobody.error(), ENXIO);
        nobody.append("x\r\n");
        EXPECT_FALSE(nobody.flush(100ms));
    }
    int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::string block(64 * 1024, 'b');
    enum How { FLUSH, CLOSE, BACKLOG };
    for (How how : {FLUSH, CLOSE, BACKLOG}) {
        SCOPED_TRACE(how == FLUSH ? "flush" : how == CLOSE ? "close" : "backlog");
        auto t = Clock::now();
        {
            AppendFile out(pipe, 200ms);
            ASSERT_EQ(out.error(), 0);
            if (how == BACKLOG) {
                // Past the backlog's limit append waits, for its bound only, then tells. The writer
                // holds up to a limit's worth in its write, the backlog another.
                for (std::size_t n = 0; n < 3 * AppendFile::pending_limit && out.error() == 0;
                     n += block.size())
                    out.append(block);
                EXPECT_EQ(out.error(), ETIMEDOUT);
            } else {
                for (int i = 0; i < 16; ++i) // four times what the pipe holds
                    out.append(block);
            }
            if (how == FLUSH) {
                EXPECT_FALSE(out.flush(200ms));
                EXPECT_EQ(out.error(), ETIMEDOUT);
            }
        }
        EXPECT_LT(seconds_since(t), 4.0) << "case " << how;
        // Empty the pipe for the next case.
        char buffer[65536];
        while (read(reader, buffer, sizeof buffer) > 0) {
        }
    }

    // A reader that leaves: the write fails with EPIPE, and the program lives on.
    {
        AppendFile out(pipe);
        ASSERT_EQ(out.error(), 0);
        close(reader);
        out.append("x\r\n");
        EXPECT_FALSE(out.flush(5s));
        EXPECT_EQ(out.error(), EPIPE);
    }
}

// Another program that holds the file's lock and never lets go (stopped in the middle of its write):
// the flush fails at its bound, and the close ends, rather than wait for the lock for ever.
TEST_F(AppendFileTest, ALockHeldForGoodHoldsNeitherTheFlushNorTheClose) {
    std::ofstream(file) << "kopf\r\n";
    int holder = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    auto out = std::make_unique<AppendFile>(file, 200ms);
    ASSERT_EQ(out->error(), 0);
    out->append("zeile\r\n");
    auto t = Clock::now();
    EXPECT_FALSE(out->flush(200ms));
    EXPECT_EQ(out->error(), ETIMEDOUT);
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        out.reset();
        closed = true;
    });
    for (auto end = Clock::now() + 3s; !closed && Clock::now() < end;)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(closed) << "the close still waits for the lock";
    EXPECT_LT(seconds_since(t), 3.0);
    flock(holder, LOCK_UN); // a writer still waiting may go now, so the test ends either way
    closer.join();
    close(holder);
    EXPECT_EQ(slurp(file), "kopf\r\n") << "nothing written after the flush gave the rows up";
}

} // namespace
