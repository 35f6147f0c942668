// What the program remembers from one start to the next, in a settings file of the test's own
// (XDG_CONFIG_HOME is a temporary folder for the whole test program).
#include <QDir>
#include <QFileDialog>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/Einstellungen.h"
#include "app/Protokoll.h"
#include "tests/support/app_fixture.h"

namespace {

using test::click;
using test::Operator;
using test::shown;

std::string config_file() {
    return std::string(std::getenv("XDG_CONFIG_HOME")) + "/ohmstaffel/ohmstaffel.conf";
}

void write_config(const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(config_file()).parent_path());
    std::ofstream(config_file(), std::ios::binary) << text;
}

std::string read_config() {
    std::ifstream in(config_file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Einstellungen : public test::App {
  protected:
    void TearDown() override {
        ProtokollStop();
        ProtokollEnde();
        test::App::TearDown();
    }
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
    int run() { return WinMain(nullptr, nullptr, nullptr, 1); }
};

struct Plan {
    int mode;
    double warten, wartezeit, intervall;
    int anzahl;
    std::string pos1, pos2;
};

TEST_F(Einstellungen, ThePlanTheDecadeAndTheNumberOfDecadesComeBackAtTheNextStart) {
    ASSERT_TRUE(sim.configure("5/6,7/4"));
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
                        SetCtrlVal(boxtest, BOXTEST_POS2, set.pos2.c_str());
                        ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger();
                    });
        ASSERT_EQ(run(), 0);
        ASSERT_TRUE(script.done());
    }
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
    EXPECT_DOUBLE_EQ(got.warten, set.warten);
    EXPECT_DOUBLE_EQ(got.wartezeit, set.wartezeit);
    EXPECT_DOUBLE_EQ(got.intervall, set.intervall);
    EXPECT_EQ(got.anzahl, set.anzahl);
    EXPECT_EQ(got.pos1, set.pos1);
    EXPECT_EQ(got.pos2, set.pos2);
    EXPECT_EQ(Select, 4) << "the duration is computed from the remembered plan";
    EXPECT_EQ(Anzahl, 12);
}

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
        std::string text_before = is_text ? text(*c.panel, c.control) : "";
        double before = is_text ? 0 : number(*c.panel, c.control);
        std::string other = std::string(c.group) == "Plan" ? "Verweilzeit=2.5\n" : "";
        write_config(std::string("[") + c.group + "]\n" + c.line + "\n" + other +
                     (other.empty() ? "[Plan]\nVerweilzeit=2.5\n" : ""));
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
    struct Case {
        const char* name;
        bool folder; // a folder in the file's place
        const char* said;
    } cases[] = {{"broken", false, "is broken"}, {"a folder", true, "cannot be read"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        ASSERT_TRUE(sim.configure("5/6"));
        const std::string broken = "[Plan]\nZyklen=12\nthis is no setting\n[Dekade\n";
        if (c.folder)
            std::filesystem::create_directories(config_file());
        else
            write_config(broken);
        Operator op;
        op.otherwise(Operator::key(Qt::Key_Return));
        test::Script script;
        double cycles = -1;
        script.when([] { return shown(select_panel); }, [] { click(select_panel, SELECT_OK); });
        script.when([] { return shown(ident_panel); }, [] { click(ident_panel, IDENT_OK); });
        script.when([] { return shown(boxtest); },
                    [&] {
                        cycles = number(boxtest, BOXTEST_ANZAHL);
                        SetCtrlVal(boxtest, BOXTEST_ANZAHL, static_cast<short>(3));
                        commit(BOXTEST_ANZAHL, CB_SetTime);
                        ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger();
                    });
        testing::internal::CaptureStderr();
        int status = run();
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(status, 0);
        EXPECT_EQ(cycles, 1) << "the panel file's value, not the 12 in the broken file";
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(config_file()), std::string::npos) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        if (!c.folder) {
            EXPECT_EQ(read_config(), broken) << "nothing in the file is lost unasked";
        }
    }
}

TEST_F(Einstellungen, ResettingForgetsEverythingAndReturnsThePlanToThePanelFile) {
    open_main();
    double warten = number(boxtest, BOXTEST_WARTEN);
    double anzahl = number(boxtest, BOXTEST_ANZAHL);
    int stellen = static_cast<int>(number(ident_panel, IDENT_STELLEN));
    TestDauer();
    std::string planned = text(boxtest, BOXTEST_DAUER);
    write_config("[Plan]\nEinschwingzeit=3\nZyklen=1000\n[Dekade]\nStellen=2\nAdresse=7\n");
    PlanVorgaben();
    ASSERT_EQ(EinstellungenOeffnen(), 0);
    PlanEinsetzen();
    TestDauer();
    ASSERT_EQ(number(boxtest, BOXTEST_ANZAHL), 1000);
    ASSERT_NE(text(boxtest, BOXTEST_DAUER), planned);
    static int others_called;
    others_called = 0;
    EinstellungenBeimZuruecksetzen([] { others_called++; });

    Operator op;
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
        ASSERT_EQ(ProtokollStart((dir + "/ergebnisse/lauf.csv").c_str()), 0);
        ProtokollStop();
        if (c.removed)
            std::filesystem::remove_all(dir + "/ergebnisse");
        ASSERT_EQ(EinstellungenOeffnen(), 0); // the next start
        std::string opened;
        QTimer::singleShot(50, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            opened = dialog->directory().absolutePath().toStdString();
            QMetaObject::invokeMethod(dialog, "reject");
        });
        ui_testing::menu_action(boxtest, MENUBAR_AUFZEICHNEN)->trigger();
        EXPECT_EQ(opened, c.removed ? QDir::currentPath().toStdString() : dir + "/ergebnisse");
    }
    std::filesystem::remove_all(dir);
}

} // namespace
