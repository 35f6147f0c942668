// Files read whole and saved by replacing them, in a scratch folder of each test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/regular_file.h"
#include "tests/support/folder_snapshot.h"

namespace {

using platform::RegularFile;

// Runs look_at, read_regular and replace_regular on real files, links, FIFOs and device nodes.
// Each test gets a fresh folder under /tmp, which is removed with its contents afterwards. look_at
// turns a path into a RegularFile, which read_regular takes and may update; replace_regular starts
// from the path itself and answers with a Replaced. Contents are read back through slurp, which
// goes round the platform's own reading and gives an empty string for a file that cannot be
// opened.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class RegularFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the name it chose over the six X's, so this has to be a writable array
        // and not a pointer to a literal.
        char dir_template[] = "/tmp/regular-file-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

// The old file's permissions stay, and nothing is left beside it.
TEST_F(RegularFileTest, ARegularFileIsReplacedWithItsPermissionsAndNothingBesideIt) {
    std::string path = dir + "/einstellungen.conf";
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the next step. The old text is longer than "neu": writing over it without cutting it
    // off would leave a tail.
    std::ofstream(path) << "alt, und länger als das Neue";
    // Set explicitly, because the mode of a newly created file depends on the umask.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    platform::Replaced r = platform::replace_regular(path, "neu");
    ASSERT_TRUE(r.ok) << r.what << " " << r.error;
    EXPECT_EQ(slurp(path), "neu");
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    // The mask drops the file type bits: a regular file's 0100640 compares as 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    auto entries = std::filesystem::directory_iterator(dir);
    // The iterator leaves out "." and "..", so the saved file alone counts as 1 and a temporary
    // file left behind would make it 2.
    EXPECT_EQ(std::distance(begin(entries), end(entries)), 1) << test::snapshot(dir);
}

TEST_F(RegularFileTest, NothingThereGivesANewFileAndALinkToAFileIsSavedThrough) {
    platform::Replaced r = platform::replace_regular(dir + "/neu.conf", "eins");
    ASSERT_TRUE(r.ok) << r.what << " " << r.error;
    EXPECT_EQ(slurp(dir + "/neu.conf"), "eins");
    std::filesystem::create_directories(dir + "/dotfiles");
    std::ofstream(dir + "/dotfiles/echt.conf") << "alt";
    // A relative target is resolved from the link's own folder, not from the working directory of
    // the test.
    std::filesystem::create_symlink("dotfiles/echt.conf", dir + "/verlinkt.conf");
    r = platform::replace_regular(dir + "/verlinkt.conf", "zwei");
    ASSERT_TRUE(r.ok) << r.what << " " << r.error;
    // Replacing the link itself would leave a regular file here and "alt" in echt.conf.
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/verlinkt.conf"));
    EXPECT_EQ(slurp(dir + "/dotfiles/echt.conf"), "zwei");
    RegularFile f = platform::look_at(dir + "/verlinkt.conf");
    EXPECT_EQ(f.state, RegularFile::State::regular);
    std::string bytes;
    // The result is an errno value, 0 for success. The four bytes of "zwei" fit a limit of 100;
    // with a limit of 3 the same file gives EFBIG.
    EXPECT_EQ(platform::read_regular(f, bytes, 100), 0);
    EXPECT_EQ(bytes, "zwei");
    EXPECT_EQ(platform::read_regular(f, bytes, 3), EFBIG) << "more than it may hold";
}

// Neither looked into nor replaced: each place stays as it was, and says what it is.
TEST_F(RegularFileTest, WhatIsNoRegularFileIsRefusedAndLeftAsItWas) {
    // Making a device node usually needs privileges, so one attempt decides whether the case that
    // needs a node can run.
    const bool nodes = mknod((dir + "/probe").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
    std::filesystem::remove(dir + "/probe");
    // make puts the entry under test at place and anything it points to into elsewhere; what is
    // the start of the expected description.
    struct Case {
        const char* name;
        std::function<void(const std::string& place, const std::string& elsewhere)> make;
        const char* what;
        bool node;
    } cases[] = {
        {"a FIFO", [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "a FIFO", false},
        {"a folder", [](const std::string& p, const std::string&) { std::filesystem::create_directory(p); },
         "a folder", false},
        {"a link to a FIFO",
         [](const std::string& p, const std::string& e) {
             ASSERT_EQ(mkfifo((e + "/fifo").c_str(), 0600), 0);
             std::filesystem::create_symlink(e + "/fifo", p);
         },
         "a link to a FIFO (", false},
        {"a dangling link",
         [](const std::string& p, const std::string& e) { std::filesystem::create_symlink(e + "/fehlt", p); },
         "a link that leads nowhere (", false},
        {"a link to a link to a device",
         [](const std::string& p, const std::string& e) {
             ASSERT_EQ(mknod((e + "/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
             std::filesystem::create_symlink(e + "/zero", e + "/mitte");
             std::filesystem::create_symlink(e + "/mitte", p);
         },
         "a link to a character device (", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.node && !nodes) {
            std::printf("mknod is not permitted here: \"%s\" left out\n", c.name);
            continue;
        }
        // The second folder lies beside the first, as "1" and "1-anderswo", so that each has a
        // snapshot of its own.
        std::string folder = dir + "/" + std::to_string(++n), elsewhere = folder + "-anderswo";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(elsewhere);
        std::string place = folder + "/datei";
        // An ASSERT that fails inside make returns from the lambda alone; the checks below still
        // run.
        c.make(place, elsewhere);
        std::string before = test::snapshot(folder), before_elsewhere = test::snapshot(elsewhere);
        RegularFile f = platform::look_at(place);
        EXPECT_EQ(f.state, RegularFile::State::refused);
        // Searching backwards from position 0 can match at the start and nowhere else, so this
        // compares a prefix and leaves open what follows the bracket.
        EXPECT_EQ(f.what.rfind(c.what, 0), 0u) << f.what;
        platform::Replaced r = platform::replace_regular(place, "neu");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.what, f.what);
        EXPECT_EQ(test::snapshot(folder), before);
        EXPECT_EQ(test::snapshot(elsewhere), before_elsewhere);
    }
}

// Put in the file's place after it was looked at: read without waiting for a writer, and refused.
TEST_F(RegularFileTest, AFifoPutInPlaceAfterTheLookIsNotWaitedFor) {
    std::string path = dir + "/datei";
    std::ofstream(path) << "alt";
    RegularFile f = platform::look_at(path);
    ASSERT_EQ(f.state, RegularFile::State::regular);
    std::filesystem::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::string bytes;
    // Opening a FIFO for reading normally blocks until a writer comes, and none comes here. The
    // read also corrects f, which still said regular from the look before.
    EXPECT_EQ(platform::read_regular(f, bytes, 100), ENOTSUP);
    EXPECT_EQ(f.state, RegularFile::State::refused);
    EXPECT_EQ(f.what, "a FIFO");
}

} // namespace
