// The command lines of the program and of the decade simulator, run as the shell would run them,
// without a display: the usage, the version, and one line for anything else.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fstream>
#include <set>
#include <string>

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

// Runs `program` with no display at all, so a window it tried to open would fail it.
Result run(const QString& program, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(v);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

int lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Every variable of the README's tables of settings ("| `KV_…` |" rows): the first name in the row.
std::set<std::string> readme_settings() {
    std::ifstream in(KV_README);
    std::set<std::string> out;
    QRegularExpression row("^\\| `(KV_[A-Z0-9_]+)");
    for (std::string line; std::getline(in, line);)
        if (auto m = row.match(QString::fromStdString(line)); m.hasMatch())
            out.insert(m.captured(1).toStdString());
    return out;
}

// Each program under a name of its own, to see that it names itself by the name it was called by.
class CommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        program = dir.filePath("ohmstaffel");
        sim = dir.filePath("mein-dekaden-sim");
        ASSERT_TRUE(QFile::copy(KV_PROGRAM, program));
        ASSERT_TRUE(QFile::copy(KV_DECADE_SIM, sim));
        // The program finds its panel file and libraries beside itself; --help needs neither.
    }
    QTemporaryDir dir;
    QString program, sim;
};

TEST_F(CommandLine, HelpNamesEverySettingOnALineOfItsOwnAndTheManual) {
    Result r = run(program, {"--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Aufruf: ohmstaffel [--help | --version]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Widerstands-Dekade"), std::string::npos);
    EXPECT_NE(r.out.find("Handbuch: man ohmstaffel"), std::string::npos);
    std::set<std::string> settings = readme_settings();
    ASSERT_GE(settings.size(), 6u) << "the README's settings table";
    for (const auto& name : settings) {
        int found = 0;
        std::size_t at = 0;
        for (std::size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string line = r.out.substr(at, end - at);
            std::size_t word = line.find_first_not_of(' ');
            std::string first =
                word == std::string::npos ? "" : line.substr(word, line.find_first_of(" =", word) - word);
            found += first == name;
        }
        EXPECT_EQ(found, 1) << name << " in\n" << r.out;
    }
}

TEST_F(CommandLine, VersionAndRefusals) {
    struct Case {
        const char* name;
        bool simulator;
        QStringList args;
        int status;
        std::string out; // the start of standard output
        std::string err; // a text on the one line of standard error
    } cases[] = {
        {"version", false, {"--version"}, 0, "ohmstaffel 1.", ""},
        {"unknown option", false, {"--bunt"}, 2, "", "„--bunt“"},
        {"unknown argument", false, {"lauf.csv"}, 2, "", "„lauf.csv“"},
        {"unknown after help", false, {"--help", "--x"}, 2, "", "„--x“"},
        {"an argument with a blank", false, {"--farbe rot"}, 2, "", "„--farbe rot“"},
        {"simulator help", true, {"--help"}, 0, "Aufruf: mein-dekaden-sim [--decades 1-6]", ""},
        {"simulator help with others", true, {"--decades", "3", "--help"}, 0, "Aufruf: mein-dekaden-sim", ""},
        {"simulator version", true, {"--version"}, 0, "mein-dekaden-sim 1.", ""},
        {"adapter without its text", true, {"--adapter", "open", "--version"}, 0, "mein-dekaden-sim 1.", ""},
        {"simulator unknown option", true, {"--bunt"}, 2, "", "mein-dekaden-sim: unknown argument --bunt"},
        {"simulator bad value", true, {"--decades", "9"}, 2, "", "--decades takes 1 to 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = run(c.simulator ? sim : program, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_EQ(r.out, "") << "no usage on standard output";
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        std::string self = c.simulator ? "mein-dekaden-sim" : "ohmstaffel";
        EXPECT_NE(r.err.find(self + " --help"), std::string::npos) << "the way to the usage: " << r.err;
    }
}

} // namespace
