// What the program remembers from one start to the next, in a settings file of the test's own
// (XDG_CONFIG_HOME is a temporary folder for the whole test program).
#include <QDir>
#include <QFileDialog>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/Einstellungen.h"
#include "app/Protokoll.h"
#include "app/Seriell.h"
#include "platform/rs232/rs232.h"
#include "tests/support/app_fixture.h"
#include "tests/support/folder_snapshot.h"

namespace {

using test::click;
using test::Operator;
using test::shown;
using test::snapshot;

// Looks the variable up anew at each call. XDG_CONFIG_HOME has to be set, since a std::string must
// not be built from the null pointer getenv gives for an unset name.
std::string config_file() {
    return std::string(std::getenv("XDG_CONFIG_HOME")) + "/ohmstaffel/ohmstaffel.conf";
}

// Makes the folder first, because an ofstream creates a file but no folders. The old content is
// cut off, binary mode keeps the bytes as given, NULs included, and the temporary stream closes at
// the end of its statement, so the text is in the file on return.
void write_config(const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(config_file()).parent_path());
    std::ofstream(config_file(), std::ios::binary) << text;
}

// Gives an empty string when the file is missing or cannot be opened, so a search in the result
// fails instead of the read.
std::string read_config() {
    std::ifstream in(config_file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Once a few seconds have passed, opens the writing end of whichever of the paths is a FIFO now and
// then, so that a program that waits in open() for a writer goes on: the test then fails instead of
// hanging.
class Unblock {
  public:
    // The thread starts in the initialiser list and uses the other members at once, which is why
    // thread_ is declared after them. The paths are moved into the lambda, so the caller's vector
    // need not outlive the call.
    explicit Unblock(std::vector<std::string> paths)
        : thread_([this, paths = std::move(paths)] {
              std::unique_lock lock(mutex_);
              // True means stop() came within three seconds: no FIFO was touched and used_ stays
              // false. A start and end of the program that takes longer goes on to the loop below,
              // which does no harm unless a reader really has a FIFO open.
              if (wake_.wait_for(lock, std::chrono::seconds(3), [this] { return done_; }))
                  return;
              // Tries again every 100 ms until stop(), since the program may open the path more
              // than once. The mutex is free only during the wait, so stop() may have to let one
              // round over the paths finish.
              while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; })) {
                  for (const auto& path : paths) {
                      // stat follows links, so a link to a FIFO counts as a FIFO here. A path that
                      // does not exist, or is something else by now, is passed over in this round
                      // and looked at again in the next.
                      struct stat st {};
                      if (stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
                          continue;
                      // With O_NONBLOCK, opening a FIFO for writing fails with ENXIO while nobody
                      // has it open for reading. Success therefore proves a reader, and this
                      // thread cannot itself get stuck, which would make stop() hang in join().
                      int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                      if (fd >= 0) {
                          ::close(fd);
                          used_ = true;
                      }
                  }
              }
          }) {}
    // Joins also when a test leaves early, since destroying a joinable std::thread ends the whole
    // process. After an explicit stop() the second call finds nothing to join.
    ~Unblock() { stop(); }
    // True when something waited for the FIFO.
    bool stop() {
        {
            // Set under the mutex so that the change cannot fall between the thread's look at
            // done_ and its going to sleep, where the notification would be lost.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
        // Read after the join, when the thread can no longer change it.
        return used_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::atomic<bool> used_{false};
    // Must stay the last member: members are initialised in the order of declaration, and the
    // running thread uses the mutex, the condition variable and both flags.
    std::thread thread_;
};

// The refusal tests compare this whole folder before and after a session, not just the one file.
std::string folder_of_config() {
    return std::filesystem::path(config_file()).parent_path().string();
}

// What stands in the settings file's place, and the line that names it.
struct Refused {
    // Shown by SCOPED_TRACE, so that a failure names the case it belongs to.
    const char* name;
    // Puts it in the file's place, with what it leads to in `scratch` (a FIFO there is named "fifo").
    std::function<void(const std::string& scratch)> make;
    // Looked for as a part of the line on standard error, beside the path of the settings file,
    // which is checked separately.
    const char* said;
};

// Runs the real WinMain inside the test process, with a script in the operator's place. session()
// is one start and end of the program and leaves what it saw in ready and cycles_at_start;
// refused_and_untouched() wraps it with snapshots of the folders. Tests that need several starts
// call restart() between them, which also forgets the settings, so the file is written after it.
class Einstellungen : public test::App {
  protected:
    // GoogleTest calls this also after a failed ASSERT, so a recording that a test began and did
    // not stop is ended before the base class takes the rest down.
    void TearDown() override {
        ProtokollStop();
        ProtokollEnde();
        test::App::TearDown();
    }
    // Starts from -1, so a read that stores nothing shows up as -1 in the comparison. Whole-number
    // controls are read as double too; callers cast back where they need an int.
    double number(int panel, int control) {
        double v = -1;
        GetCtrlVal(panel, control, &v);
        return v;
    }
    std::string text(int panel, int control) {
        char buf[256] = ""; // the most a text control gives, and its end
        GetCtrlVal(panel, control, buf);
        return buf;
    }
    // Blocks until the program ends, so whatever is to answer its panels has to be set up before
    // the call.
    int run() { return WinMain(nullptr, nullptr, nullptr, 1); }

    // A whole start and end of the program: the decade chosen, then on the main panel `meanwhile`,
    // the cycles set to 3 (remembered at once) and "Beenden". Gives what went to standard error.
    std::string session(std::function<void()> meanwhile = {}) {
        // Cleared first, so that a session which never reaches the main panel does not hand on the
        // results of the one before.
        ready = false;
        cycles_at_start = -1;
        Operator op;
        op.otherwise(Operator::key(Qt::Key_Return));
        test::Script script;
        script.when([] { return shown(select_panel); }, [] { click(select_panel, SELECT_OK); });
        script.when([] { return shown(ident_panel); }, [] { click(ident_panel, IDENT_OK); });
        script.when([] { return shown(boxtest); },
                    [&] {
                        // Read before anything else happens on the panel: this is the value the
                        // start produced, from the settings file or from the panel file.
                        cycles_at_start = number(boxtest, BOXTEST_ANZAHL);
                        // Has to come before the commit below, which saves at once. Whatever
                        // `meanwhile` puts in the file's place is then what that save meets.
                        if (meanwhile)
                            meanwhile();
                        // Setting the control is not enough; the commit passes the new value to
                        // CB_SetTime as if the operator had entered it, and that leads to the
                        // save. The 3 differs from the 12 and the 1 the tests expect at start, so
                        // a save can be told from a value merely kept.
                        SetCtrlVal(boxtest, BOXTEST_ANZAHL, static_cast<short>(3));
                        commit(BOXTEST_ANZAHL, CB_SetTime);
                        ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger();
                    });
        // GoogleTest allows one capture of standard error at a time, so a caller must not have one
        // running when it calls session().
        testing::internal::CaptureStderr();
        int status = run();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 0);
        // False when a step of the script did not come about. cycles_at_start may then be unset,
        // so callers check ready before they judge the rest.
        ready = script.done();
        EXPECT_TRUE(ready);
        return err;
    }
    // mkdtemp writes the final name over the XXXXXX, hence a writable array and not a literal. The
    // folder is noted in scratch_ and lives until the fixture is destroyed.
    std::string scratch() {
        char dir_template[] = "/tmp/einstellungen-XXXXXX";
        EXPECT_NE(mkdtemp(dir_template), nullptr);
        scratch_.push_back(dir_template);
        return dir_template;
    }
    void TearDownScratch() {
        for (const auto& d : scratch_)
            std::filesystem::remove_all(d);
        scratch_.clear();
    }
    // Runs after TearDown, so the folders are still there while the program's parts are shut down,
    // and also after a test that left early.
    ~Einstellungen() override { TearDownScratch(); }

    // The path is refused with one line that names it and what it is; the program goes on with the
    // panel file's values, and neither the path nor what it leads to is touched. At start, or (with
    // `at_save`) put in place of a good file while the program runs, before the next save.
    void refused_and_untouched(const Refused& c, bool at_save) {
        SCOPED_TRACE(c.name);
        restart();
        ASSERT_TRUE(sim.configure("5/6"));
        std::string elsewhere = scratch();
        std::filesystem::create_directories(folder_of_config());
        std::string before, before_elsewhere;
        // Takes both snapshots after the obstacle is in place, so they describe the state the
        // program must leave alone. With `at_save` it runs in the middle of the session, otherwise
        // before it.
        auto make = [&] {
            // Removes a link itself, not its target, and does nothing if the path is free. Without
            // it the good file would still be there when mkfifo, bind or the symlink needs the
            // name.
            std::filesystem::remove(config_file());
            c.make(elsewhere);
            before = snapshot(folder_of_config());
            before_elsewhere = snapshot(elsewhere);
        };
        if (at_save)
            write_config("[Plan]\nZyklen=12\n");
        else
            make();
        std::string err;
        {
            // Watches the path itself and the FIFO a link may lead to. It has to span the whole
            // session, as both the reading at start and the save could block in open().
            Unblock unblock({config_file(), elsewhere + "/fifo"});
            err = session([&] {
                if (at_save)
                    make();
            });
            EXPECT_FALSE(unblock.stop()) << "the program waited in open() for the FIFO";
        }
        // session() has already reported the failure; the checks below would only repeat it with
        // values that were not read.
        if (!ready)
            return;
        // With `at_save` the good file was read before it was replaced, so its 12 shows. Otherwise
        // the obstacle was there from the start and the panel file's 1 stands.
        EXPECT_EQ(cycles_at_start, at_save ? 12 : 1) << "the panel file's value at start";
        EXPECT_EQ(snapshot(folder_of_config()), before) << "the path is left as it was";
        EXPECT_EQ(snapshot(elsewhere), before_elsewhere) << "what it leads to is left as it was";
        // An obstacle there at start is met twice, by the reading and by the save of the 3 cycles,
        // and still gives one line.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(config_file()), std::string::npos) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
    }

    bool ready = false;
    double cycles_at_start = -1;
    std::vector<std::string> scratch_;
};

// Filled in the order of its fields, both for the plan that is set and the one read back, so a new
// field has to be added at the same place in both lists.
struct Plan {
    int mode;
    double warten, wartezeit, intervall;
    int anzahl;
    std::string pos1, pos2;
};

// Two runs of the program: the first sets a plan as an operator would, the second changes nothing
// and reads what the controls show. Only the settings file's text is carried over between them.
TEST_F(Einstellungen, ThePlanTheDecadeAndTheNumberOfDecadesComeBackAtTheNextStart) {
    ASSERT_TRUE(sim.configure("5/6,7/4"));
    // The values have to differ from what a start without settings shows, or the second run would
    // prove nothing. 12 cycles stand against the panel file's 1, and address 7 is chosen below
    // because 5 would be proposed anyway.
    const Plan set{4, 0.3, 2.0, 45.0, 12, "123456", "654321"};
    {
        Operator op;
        op.otherwise(Operator::key(Qt::Key_Return));
        test::Script script;
        script.when([] { return shown(select_panel); },
                    [] {
                        SetCtrlVal(select_panel, SELECT_LISTE, 7);
                        click(select_panel, SELECT_OK);
                    });
        script.when([] { return shown(ident_panel); },
                    [] {
                        SetCtrlVal(ident_panel, IDENT_STELLEN, 4);
                        click(ident_panel, IDENT_OK);
                    });
        script.when([] { return shown(boxtest); },
                    [this, set] {
                        // As the operator commits each control of the plan.
                        SetCtrlVal(boxtest, BOXTEST_SELECT, set.mode);
                        commit(BOXTEST_SELECT, CB_Wait);
                        SetCtrlVal(boxtest, BOXTEST_WARTEN, set.warten);
                        commit(BOXTEST_WARTEN, CB_Wait);
                        SetCtrlVal(boxtest, BOXTEST_WARTEZEIT, set.wartezeit);
                        commit(BOXTEST_WARTEZEIT, CB_Wait);
                        SetCtrlVal(boxtest, BOXTEST_INTERVALL, set.intervall);
                        commit(BOXTEST_INTERVALL, CB_SetTime);
                        SetCtrlVal(boxtest, BOXTEST_ANZAHL, static_cast<short>(set.anzahl));
                        commit(BOXTEST_ANZAHL, CB_SetTime);
                        SetCtrlVal(boxtest, BOXTEST_POS1, set.pos1.c_str());
                        // No commit follows for these two texts, yet the next start has to show
                        // them, so they must not depend on a callback to be remembered.
                        SetCtrlVal(boxtest, BOXTEST_POS2, set.pos2.c_str());
                        ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger();
                    });
        ASSERT_EQ(run(), 0);
        ASSERT_TRUE(script.done());
    }
    // Shows that the value reached the file, not just the variables of this process, which both
    // runs share.
    EXPECT_NE(read_config().find("Zyklen=12"), std::string::npos) << read_config();

    std::string remembered = read_config();
    restart(); // the fixture's fresh start forgets; the next start of the program would not
    write_config(remembered);
    ASSERT_TRUE(sim.configure("5/6,7/4"));
    Operator op;
    op.otherwise(Operator::key(Qt::Key_Return));
    test::Script script;
    int chosen = -1, proposed = -1;
    Plan got{};
    script.when([] { return shown(select_panel); },
                [&] {
                    GetCtrlVal(select_panel, SELECT_LISTE, &chosen);
                    click(select_panel, SELECT_OK);
                });
    script.when([] { return shown(ident_panel); },
                [&] {
                    GetCtrlVal(ident_panel, IDENT_STELLEN, &proposed);
                    click(ident_panel, IDENT_OK);
                });
    script.when([] { return shown(boxtest); },
                [&] {
                    // Read as soon as the main panel is shown and before any commit, so these are
                    // the values the start itself put in.
                    got = Plan{static_cast<int>(number(boxtest, BOXTEST_SELECT)),
                               number(boxtest, BOXTEST_WARTEN),
                               number(boxtest, BOXTEST_WARTEZEIT),
                               number(boxtest, BOXTEST_INTERVALL),
                               static_cast<int>(number(boxtest, BOXTEST_ANZAHL)),
                               text(boxtest, BOXTEST_POS1),
                               text(boxtest, BOXTEST_POS2)};
                    ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger();
                });
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(chosen, 7) << "the remembered address, not the first found";
    EXPECT_EQ(proposed, 4);
    EXPECT_EQ(got.mode, set.mode);
    // The value goes through text in the file. 0.3 has no exact binary form, so too few digits
    // written there would show here.
    EXPECT_DOUBLE_EQ(got.warten, set.warten);
    EXPECT_DOUBLE_EQ(got.wartezeit, set.wartezeit);
    EXPECT_DOUBLE_EQ(got.intervall, set.intervall);
    EXPECT_EQ(got.anzahl, set.anzahl);
    EXPECT_EQ(got.pos1, set.pos1);
    EXPECT_EQ(got.pos2, set.pos2);
    // The program's own variables have to follow as well: controls that merely look right would
    // leave the computation on the old plan.
    EXPECT_EQ(Select, 4) << "the duration is computed from the remembered plan";
    EXPECT_EQ(Anzahl, 12);
}

// The simulator has decades at 5 and 7, the file names 9: the list must fall back to 5. Cancelling
// the selection leads on to the main panel without the identification panel, so the script has no
// step for that one.
TEST_F(Einstellungen, ARememberedAddressNotFoundLeavesTheFirstChosen) {
    ASSERT_TRUE(sim.configure("5/6,7/4"));
    write_config("[Dekade]\nAdresse=9\n");
    Operator op;
    op.otherwise(Operator::key(Qt::Key_Return));
    test::Script script;
    int chosen = -1;
    script.when([] { return shown(select_panel); },
                [&] {
                    GetCtrlVal(select_panel, SELECT_LISTE, &chosen);
                    click(select_panel, SELECT_CANCEL);
                });
    script.when([] { return shown(boxtest); },
                [] { ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger(); });
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(chosen, 5);
}

// A value the control cannot take gives the panel file's value for that control; the others still come.
TEST_F(Einstellungen, AnUnusableValueGivesThePanelFilesValueAndNothingElseChanges) {
    struct Case {
        const char* line; // in its group
        const char* group;
        // A pointer, because the table is built before the first open_main() and each case opens
        // the panels anew; the handle is read when the case runs.
        int* panel;
        int control;
    } cases[] = {
        {"Zyklen=99999", "Plan", &boxtest, BOXTEST_ANZAHL},
        {"Zyklen=2.5", "Plan", &boxtest, BOXTEST_ANZAHL},
        {"Zyklen=-1", "Plan", &boxtest, BOXTEST_ANZAHL},
        {"Testart=7", "Plan", &boxtest, BOXTEST_SELECT},
        {"Testart=zwei", "Plan", &boxtest, BOXTEST_SELECT},
        {"Einschwingzeit=-0.5", "Plan", &boxtest, BOXTEST_WARTEN},
        {"Einschwingzeit=nan", "Plan", &boxtest, BOXTEST_WARTEN},
        {"Zykluspause=1e10", "Plan", &boxtest, BOXTEST_INTERVALL},
        {"Einstellung1=0123456789AB", "Plan", &boxtest, BOXTEST_POS1},
        {"Stellen=9", "Dekade", &ident_panel, IDENT_STELLEN},
        {"Stellen=0", "Dekade", &ident_panel, IDENT_STELLEN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        restart();
        open_main();
        bool is_text = c.control == BOXTEST_POS1;
        // Taken from the freshly opened panels, before any settings are read, so this is the panel
        // file's own value.
        std::string text_before = is_text ? text(*c.panel, c.control) : "";
        double before = is_text ? 0 : number(*c.panel, c.control);
        // Adds one good value in the right group without a second [Plan] heading. "Zyklen=99999"
        // gives "[Plan] Zyklen=99999 Verweilzeit=2.5", one item a line, while "Stellen=9" gives
        // "[Dekade] Stellen=9 [Plan] Verweilzeit=2.5".
        std::string other = std::string(c.group) == "Plan" ? "Verweilzeit=2.5\n" : "";
        write_config(std::string("[") + c.group + "]\n" + c.line + "\n" + other +
                     (other.empty() ? "[Plan]\nVerweilzeit=2.5\n" : ""));
        // The order matters: PlanVorgaben runs while the controls still hold the panel file's
        // values, then the file just written is opened, and PlanEinsetzen puts in what is usable.
        PlanVorgaben();
        ASSERT_EQ(EinstellungenOeffnen(), 0);
        PlanEinsetzen();
        if (is_text)
            EXPECT_EQ(text(*c.panel, c.control), text_before);
        else
            EXPECT_EQ(number(*c.panel, c.control), before);
        EXPECT_DOUBLE_EQ(number(boxtest, BOXTEST_WARTEZEIT), 2.5) << "the usable value still comes";
    }
}

TEST_F(Einstellungen, ABrokenOrUnreadableFileIsNamedOnceAndLeftAlone) {
    // 167 is odd, so the sequence passes through all 256 byte values before it repeats, and 600
    // bytes hold each at least twice, NUL and line ends included. It starts 13, 180, 91 and is the
    // same in every run, so a failure can be repeated.
    std::string junk; // as a file torn by a crash or filled with something else
    for (int i = 0; i < 600; i++)
        junk += static_cast<char>((i * 167 + 13) % 256);
    struct Case {
        const char* name;
        bool folder; // a folder in the file's place
        // A std::string and not a char pointer, so that a NUL can be part of it. That case gives
        // its length: 7 for the heading's line, 9 for "Zyklen=12", the NUL and the line end make
        // 18.
        std::string bytes;
        const char* said;
    } cases[] = {
        {"broken", false, "[Plan]\nZyklen=12\nthis is no setting\n[Dekade\n", "is broken"},
        {"binary junk", false, junk, "is broken"},
        {"binary junk after a good line", false, "[Plan]\nZyklen=12\n" + junk, "is broken"},
        {"text that is not UTF-8", false, "[Plan]\nZyklen=12\nEinstellung1=\xff\xfe\x80\n", "is broken"},
        {"a NUL in a line", false, std::string("[Plan]\nZyklen=12\0\n", 18), "is broken"},
        {"a folder", true, "", "is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        ASSERT_TRUE(sim.configure("5/6"));
        if (c.folder)
            std::filesystem::create_directories(config_file());
        else
            write_config(c.bytes);
        std::string before = snapshot(folder_of_config());
        // The session also sets the cycles to 3, which calls for a save. The comparisons below
        // thus cover the writing as well as the reading of a broken file.
        std::string err = session();
        ASSERT_TRUE(ready);
        EXPECT_EQ(cycles_at_start, 1) << "the panel file's value, not the 12 in the broken file";
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(config_file()), std::string::npos) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_EQ(snapshot(folder_of_config()), before) << "nothing in the file is lost unasked";
        // A folder has no content to read back; for it the snapshot above is the check.
        if (!c.folder) {
            EXPECT_EQ(read_config(), c.bytes);
        }
    }
}

TEST_F(Einstellungen, ResettingForgetsEverythingAndReturnsThePlanToThePanelFile) {
    open_main();
    double warten = number(boxtest, BOXTEST_WARTEN);
    double anzahl = number(boxtest, BOXTEST_ANZAHL);
    int stellen = static_cast<int>(number(ident_panel, IDENT_STELLEN));
    // Brings the shown duration up to date with the plan before it is read; the same call is made
    // again after the remembered plan is put in.
    TestDauer();
    std::string planned = text(boxtest, BOXTEST_DAUER);
    write_config("[Plan]\nEinschwingzeit=3\nZyklen=1000\n[Dekade]\nStellen=2\nAdresse=7\n");
    PlanVorgaben();
    ASSERT_EQ(EinstellungenOeffnen(), 0);
    PlanEinsetzen();
    TestDauer();
    // Makes sure that the remembered plan really took effect. Otherwise the comparisons after the
    // reset would hold even if the reset did nothing.
    ASSERT_EQ(number(boxtest, BOXTEST_ANZAHL), 1000);
    ASSERT_NE(text(boxtest, BOXTEST_DAUER), planned);
    // Static, so that the lambda can count without a capture. It is set to 0 separately because a
    // static keeps its value when the test is repeated in one process.
    static int others_called;
    others_called = 0;
    EinstellungenBeimZuruecksetzen([] { others_called++; });

    Operator op;
    // The answers are lined up before the menu item is triggered, because the dialogs open inside
    // trigger(). An answer left over would mean that a dialog did not come.
    op.will(Operator::click("Ja"));
    op.will(Operator::key(Qt::Key_Return)); // the note that it is done
    ui_testing::menu_action(boxtest, MENUBAR_ZURUECKSETZEN)->trigger();
    EXPECT_EQ(op.pending(), 0) << "asked, then told";
    EXPECT_EQ(number(boxtest, BOXTEST_WARTEN), warten);
    EXPECT_EQ(number(boxtest, BOXTEST_ANZAHL), anzahl);
    EXPECT_EQ(number(ident_panel, IDENT_STELLEN), stellen);
    EXPECT_EQ(text(boxtest, BOXTEST_DAUER), planned) << "the duration of the panel file's plan";
    EXPECT_EQ(Anzahl, anzahl);
    EXPECT_EQ(others_called, 1) << "each module puts its own part back";
    double v = 0;
    // A result other than 0 means that there is no such value. The first look is at the settings
    // as they are now, the second, after opening the file again, at what was written.
    EXPECT_NE(EinstellungZahl("Dekade/Adresse", &v), 0);
    ASSERT_EQ(EinstellungenOeffnen(), 0);
    EXPECT_NE(EinstellungZahl("Plan/Zyklen", &v), 0) << "forgotten in the file too";
}

TEST_F(Einstellungen, TheFileDialogOpensInTheLastResultsFolder) {
    char dir_template[] = "/tmp/einstellungen-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    struct Case {
        const char* name;
        bool removed; // the folder is gone by the next start
    } cases[] = {{"the folder is there", false}, {"the folder was removed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        std::filesystem::create_directories(dir + "/ergebnisse");
        ASSERT_EQ(EinstellungenOeffnen(), 0);
        // Starting a recording is what makes its folder the remembered one; the file's name plays
        // no part in the comparison below.
        ASSERT_EQ(ProtokollStart((dir + "/ergebnisse/lauf.csv").c_str()), 0);
        ProtokollStop();
        if (c.removed)
            std::filesystem::remove_all(dir + "/ergebnisse");
        // Reads the settings file again, so the folder comes from there, and for the second case
        // after it has been removed.
        ASSERT_EQ(EinstellungenOeffnen(), 0); // the next start
        std::string opened;
        // Set before the menu item is triggered: the dialog is modal and trigger() does not return
        // while it is open. The timer fires in the dialog's own event loop, notes the folder and
        // closes it.
        QTimer::singleShot(50, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            opened = dialog->directory().absolutePath().toStdString();
            QMetaObject::invokeMethod(dialog, "reject");
        });
        ui_testing::menu_action(boxtest, MENUBAR_AUFZEICHNEN)->trigger();
        // A remembered folder that no longer exists gives the process's current folder instead.
        EXPECT_EQ(opened, c.removed ? QDir::currentPath().toStdString() : dir + "/ergebnisse");
    }
    std::filesystem::remove_all(dir);
}

// A remembered number is checked against its range before it is turned into anything; one it is
// not in, or that is no number, is named with the value used instead.
TEST_F(Einstellungen, ANumberOutOfRangeOrUnreadableIsToldWithTheValueUsedInstead) {
    struct Case {
        const char* group;
        // Some numbers are picked for the limits of types: 2147483648 is one more than a 32-bit
        // int holds, 1e19 is beyond a signed 64-bit integer and 1e400 beyond a double. Others,
        // such as 0.5 or 1234, fit the type but are not accepted for the setting.
        const char* line;
        std::function<double()> used; // on the main panel
    } cases[] = {
        {"Schnittstelle", "Port=1e10", [] { return SerPort; }},
        {"Schnittstelle", "Baud=-1e300", [] { return SerBaud; }},
        {"Schnittstelle", "Baud=1234", [] { return SerBaud; }},
        {"Schnittstelle", "Gruppe=2147483648", [] { return SerGruppe; }},
        {"Schnittstelle", "Einheit=zwei", [] { return SerEinheit; }},
        {"Schnittstelle", "BCC=0.5", [] { return SerBcc; }},
        {"Schnittstelle", "Art=-inf", [] { return Verbindung; }},
        {"Plan", "Zyklen=1e10", [this] { return number(boxtest, BOXTEST_ANZAHL); }},
        {"Plan", "Zyklen=-1e300", [this] { return number(boxtest, BOXTEST_ANZAHL); }},
        {"Plan", "Testart=1e19", [this] { return number(boxtest, BOXTEST_SELECT); }},
        {"Plan", "Einschwingzeit=1e400", [this] { return number(boxtest, BOXTEST_WARTEN); }},
        {"Plan", "Verweilzeit=nan", [this] { return number(boxtest, BOXTEST_WARTEZEIT); }},
        {"Plan", "Zykluspause=-0.5", [this] { return number(boxtest, BOXTEST_INTERVALL); }},
        {"Dekade", "Stellen=1e10", [] { return Stellen; }},
        {"Dekade", "Adresse=-1e10",
         [] {
             int a = -1;
             GetCtrlVal(select_panel, SELECT_LISTE, &a);
             return a;
         }},
        {"Dekade", "Adresse=31",
         [] {
             int a = -1;
             GetCtrlVal(select_panel, SELECT_LISTE, &a);
             return a;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        restart();
        ASSERT_TRUE(sim.configure("5/6,7/4"));
        // The link's values are taken one by one: the others still come.
        std::string others;
        // Adds the link's other values but not a second line for the key under test. For
        // "Port=1e10" strcspn gives 4, so 5 characters, "Port=", are compared; "Port=2" is left
        // out and the other five lines are added.
        if (std::string(c.group) == "Schnittstelle")
            for (const char* line : {"Art=0", "Port=2", "Baud=4800", "Gruppe=3", "Einheit=4", "BCC=1"})
                if (std::strncmp(line, c.line, std::strcspn(line, "=") + 1) != 0)
                    others += std::string(line) + "\n";
        write_config(std::string("[") + c.group + "]\n" + c.line + "\n" + others);
        double used = -1;
        int baud = 0;
        // Evaluated as `meanwhile`, before session() sets the cycles to 3; later, the Zyklen cases
        // would read that 3 instead of the replacement.
        std::string err = session([&] {
            used = c.used();
            baud = SerBaud;
        });
        // The Baud cases have no "Baud=4800" in their file, so there is nothing to compare for
        // them.
        if (!others.empty() && std::strncmp(c.line, "Baud=", 5) != 0) {
            EXPECT_EQ(baud, 4800) << "the other remembered values of the link";
        }
        char using_text[64];
        // %g prints a whole number without decimals, so a value of 1 is looked for as "; using 1"
        // at the end of the line. The expected text comes from the value actually in use, not from
        // a constant in the table.
        std::snprintf(using_text, sizeof using_text, "; using %g\n", used);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(config_file()), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("[") + c.group + "] " + c.line + " is not "), std::string::npos)
            << err;
        EXPECT_NE(err.find(using_text), std::string::npos) << "the value used instead: " << used << "\n"
                                                           << err;
    }
}

// A remembered device path is taken only in its form: absolute, without control characters, no
// longer than a path the popup takes. Any other is named and left out; the port keeps its own device.
// KV_COMn, set for the port, wins over a good one.
TEST_F(Einstellungen, ARememberedDevicePathOfAnotherFormIsToldAndLeftOut) {
    struct Case {
        const char* name;
        std::string line;  // as in the file
        // Differs from the file's text where the message escapes or shortens. The file holds the
        // characters \x1b, which are read as one control byte and shown as \x1B. Of the 301
        // characters of the long path the first 40, the slash and 39 letters, are shown, then an
        // ellipsis.
        std::string shown; // as the message shows it
    } cases[] = {
        {"relative", "Geraet=dev/ttyUSB0", "Geraet=dev/ttyUSB0"},
        {"an escape in it", "Geraet=/dev/tty\\x1b[2J", "Geraet=/dev/tty\\x1B[2J"},
        {"too long", "Geraet=/" + std::string(300, 'a'), "Geraet=/" + std::string(39, 'a') + "…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        write_config("[Schnittstelle]\nArt=0\nPort=2\n" + c.line + "\n");
        std::string err = session();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("[Schnittstelle] " + c.shown +
                           " is not an absolute path of at most 255 bytes without control characters; "
                           "using /dev/ttyS1\n"),
                  std::string::npos)
            << err;
        // The refused path must not reach the variable either, so that the port's own device,
        // /dev/ttyS1 for port 2, stays in force.
        EXPECT_EQ(std::string(SerGeraet), "");
        EXPECT_EQ(rs232::device_path(2), "/dev/ttyS1");
    }
    restart();
    write_config("[Schnittstelle]\nArt=0\nPort=2\nGeraet=/dev/null\n");
    // Set for this one session. The EXPECTs that follow do not leave the test when they fail, so
    // the variable is taken out again below and does not reach later tests.
    setenv("KV_COM2", "/dev/ttyACM7", 1);
    std::string err = session();
    EXPECT_EQ(err, "");
    EXPECT_EQ(std::string(SerGeraet), "") << "KV_COM2 names the port's device";
    EXPECT_EQ(rs232::device_path(2), "/dev/ttyACM7");
    unsetenv("KV_COM2");
    EXPECT_NE(read_config().find("Geraet=/dev/null"), std::string::npos) << "and the remembered one stays";
}

// Qt's file dialog keeps its own settings beside ours, read when a dialog opens and saved by rename
// when it closes: a FIFO there hung the dialog, a link's end was replaced.
TEST_F(Einstellungen, TheFileDialogsOwnSettingsFileIsRefusedAlike) {
    open_main();
    ASSERT_EQ(EinstellungenOeffnen(), 0);
    std::string elsewhere = scratch();
    std::string qt_file = std::string(std::getenv("XDG_CONFIG_HOME")) + "/QtProject.conf";
    // An earlier dialog may have left this file behind, and creating the link would then fail.
    std::filesystem::remove(qt_file);
    ASSERT_EQ(mkfifo((elsewhere + "/fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(elsewhere + "/fifo", qt_file);
    // Taken once the link is in place, over the whole configuration folder, so that a file put
    // beside the link by a save would be noticed too.
    std::string before = snapshot(std::getenv("XDG_CONFIG_HOME")), before_elsewhere = snapshot(elsewhere);
    int opened = 0;
    testing::internal::CaptureStderr();
    {
        Unblock unblock({qt_file});
        // Two dialogs, because the refusal is to be told at the first and not repeated at the
        // second.
        for (int i = 0; i < 2; i++) {
            QTimer::singleShot(50, [&] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                // Without a dialog there is nothing to close; the count then falls short of 2 and
                // fails the test below.
                if (dialog == nullptr)
                    return;
                opened++;
                QMetaObject::invokeMethod(dialog, "reject");
            });
            ui_testing::menu_action(boxtest, MENUBAR_AUFZEICHNEN)->trigger();
        }
        EXPECT_FALSE(unblock.stop()) << "the dialog waited in open() for the FIFO";
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(snapshot(std::getenv("XDG_CONFIG_HOME")), before);
    EXPECT_EQ(snapshot(elsewhere), before_elsewhere);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "said once: " << err;
    EXPECT_NE(err.find(qt_file + " is a link to a FIFO"), std::string::npos) << err;
    // The FIFO goes away with the scratch folder; a link left here would dangle and be met by the
    // dialogs of later tests.
    std::filesystem::remove(qt_file);
}

// A node made with mknod stands for /dev/zero: as root, the save used to put a file in its place.
TEST_F(Einstellungen, ALinkToADeviceNodeIsRefusedAndTheNodeLeftAsItWas) {
    {
        // Creating a device node needs a privilege that an ordinary user lacks, so it is tried
        // first and the test is skipped without it. The probe has a scratch folder of its own and
        // does not appear in the snapshots.
        std::string probe = scratch() + "/probe";
        if (mknod(probe.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0)
            GTEST_SKIP() << "mknod is not permitted here: " << std::strerror(errno);
    }
    const Refused node{"a link to a device node",
                       [](const std::string& d) {
                           // The node is made in the scratch folder, so a program that did write
                           // through or replace the target would not harm the system's own
                           // /dev/zero.
                           ASSERT_EQ(mknod((d + "/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
                           std::filesystem::create_symlink(d + "/zero", config_file());
                       },
                       "a link to a character device"};
    for (bool at_save : {false, true}) {
        SCOPED_TRACE(at_save ? "put in place while the program runs" : "there at start");
        refused_and_untouched(node, at_save);
    }
}

TEST_F(Einstellungen, AFifoASocketOrADanglingLinkIsRefusedAndLeftAsItWas) {
    const Refused cases[] = {
        {"a FIFO", [](const std::string&) { ASSERT_EQ(mkfifo(config_file().c_str(), 0600), 0); }, "a FIFO"},
        {"a link to a FIFO",
         [](const std::string& d) {
             // The name has to be "fifo": refused_and_untouched() gives that path to Unblock,
             // which frees a program stuck in open().
             ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
             std::filesystem::create_symlink(d + "/fifo", config_file());
         },
         "a link to a FIFO"},
        {"a socket",
         [](const std::string&) {
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un at{};
             at.sun_family = AF_UNIX;
             // bind() creates the node at this path. The path has to fit into sun_path with its
             // end, 108 bytes on Linux, so the configuration folder must have a short name.
             std::snprintf(at.sun_path, sizeof at.sun_path, "%s", config_file().c_str());
             ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
             close(fd); // the socket's node stays
         },
         "a socket"},
        {"a dangling link",
         [](const std::string& d) {
             // The folder "gone" is not there either. The snapshot of the scratch folder would
             // show if a save made it, or the file, by following the link.
             std::filesystem::create_symlink(d + "/gone/ohmstaffel.conf", config_file());
         },
         "a link that leads nowhere"},
        {"a link to a folder",
         [](const std::string& d) { std::filesystem::create_symlink(d, config_file()); },
         "a link to a folder"},
    };
    for (const auto& c : cases)
        for (bool at_save : {false, true}) {
            SCOPED_TRACE(at_save ? "put in place while the program runs" : "there at start");
            refused_and_untouched(c, at_save);
        }
}

// Dotfiles kept elsewhere and linked in: read and saved through the link, which stays a link.
TEST_F(Einstellungen, ALinkToARegularFileIsReadAndSavedThroughAndStaysALink) {
    std::string elsewhere = scratch();
    std::filesystem::create_directories(elsewhere + "/dotfiles");
    std::string target = elsewhere + "/dotfiles/ohmstaffel.conf";
    std::ofstream(target) << "[Plan]\nZyklen=12\n";
    std::filesystem::create_directories(folder_of_config());
    std::filesystem::create_symlink(target, config_file());
    std::string err = session();
    EXPECT_EQ(err, "");
    // 12 comes from the link's target, so the reading followed the link; the 3 found below shows
    // the same for the save.
    EXPECT_EQ(cycles_at_start, 12);
    ASSERT_TRUE(std::filesystem::is_symlink(config_file()));
    // A save that renames a new file over the path would replace the link, so both its being a
    // link and its target are checked.
    EXPECT_EQ(std::filesystem::read_symlink(config_file()).string(), target);
    std::string saved = read_config();
    EXPECT_NE(saved.find("Zyklen=3"), std::string::npos) << saved;
    // The one entry is the settings file itself; a temporary file left over from the save would
    // make it two.
    auto beside = std::filesystem::directory_iterator(elsewhere + "/dotfiles");
    EXPECT_EQ(std::distance(begin(beside), end(beside)), 1) << "nothing left beside it";
}

} // namespace
