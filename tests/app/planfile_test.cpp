// Plan files: "Plan speichern" writes the plan, the number of decades and the link; "Plan laden"
// takes them only when every line passes, and names the first that does not.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/Einstellungen.h"
#include "app/Plan.h"
#include "app/Seriell.h"
#include "tests/support/app_fixture.h"
#include "tests/support/operator.h"
#include "tests/support/ui_testing.h"

namespace {

// Bytes come back unchanged, so line ends and byte values can be compared as they stand. A path
// that cannot be opened gives an empty string, the same as an empty file; a caller that must tell
// the two apart has to check the file first.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_all(const std::string& path, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller hands its path to PlanLesen. An existing file is cut to nothing
    // first, so the same name can serve case after case.
    std::ofstream(path, std::ios::binary) << text;
}

// Everything a plan file holds, as the program has it.
struct Taken {
    int mode;
    double warten, wartezeit, intervall;
    int anzahl;
    std::string pos1, pos2, dauer;
    int stellen;
    // The doubles are compared exactly, without a tolerance. A plan saved and loaded must give
    // back the same bits, so the values in the tests are ones a double holds exactly, such as 0.25
    // or 20.5. The texts are std::string so that contents are compared and not pointers.
    bool operator==(const Taken&) const = default;
};

// GoogleTest prints both sides with this when a comparison of two plans fails. The duration stands
// in brackets because it may hold blanks.
std::ostream& operator<<(std::ostream& o, const Taken& t) {
    return o << t.mode << " " << t.warten << " " << t.wartezeit << " " << t.intervall << " " << t.anzahl
             << " " << t.pos1 << " " << t.pos2 << " [" << t.dauer << "] " << t.stellen;
}

// Each test gets a fresh fixture, and with it its own temporary directory that goes away with the
// object. The panel, the settings and the program's globals are shared state: set() puts a known
// plan there, taken() reads it back, and a test compares the two around a call to PlanLesen or
// PlanSchreiben.
class PlanDatei : public test::App {
  protected:
    void SetUp() override {
        test::App::SetUp();
        // The settings must be open before a plan is loaded, because loading also stores the link
        // there and remembered() reads it back. A failed ASSERT here keeps the test body from
        // running; TearDown() still runs.
        ASSERT_EQ(EinstellungenOeffnen(), 0);
        open_main();
        device = 5;
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override {
        EinstellungenSchliessen();
        test::App::TearDown();
    }
    std::string file(const char* name) { return dir.filePath(name).toStdString(); }
    Taken taken() {
        Taken t{};
        GetCtrlVal(boxtest, BOXTEST_SELECT, &t.mode);
        GetCtrlVal(boxtest, BOXTEST_WARTEN, &t.warten);
        GetCtrlVal(boxtest, BOXTEST_WARTEZEIT, &t.wartezeit);
        GetCtrlVal(boxtest, BOXTEST_INTERVALL, &t.intervall);
        // This control is read through a double, then cut to int. Counts up to 32767, the largest
        // a plan takes, pass through a double unchanged.
        double n = 0;
        GetCtrlVal(boxtest, BOXTEST_ANZAHL, &n);
        t.anzahl = static_cast<int>(n);
        t.pos1 = text_of(BOXTEST_POS1);
        t.pos2 = text_of(BOXTEST_POS2);
        t.dauer = text_of(BOXTEST_DAUER);
        t.stellen = Stellen;
        return t;
    }
    // Puts a whole plan in place as an operator would leave it. TestDauer() comes last, after the
    // inputs it depends on, so that the duration text read by taken() belongs to these values and
    // not to the plan before.
    void set(int mode, double warten, double wartezeit, double intervall, int anzahl, const char* pos1,
             const char* pos2, int stellen) {
        plan(mode, warten, wartezeit, intervall, anzahl);
        SetCtrlVal(boxtest, BOXTEST_POS1, pos1);
        SetCtrlVal(boxtest, BOXTEST_POS2, pos2);
        Stellen = stellen;
        TestDauer();
    }
    double remembered(const char* key) {
        // Starts at -1, so that a key for which no value is written does not pass for a stored
        // zero.
        double v = -1;
        EinstellungZahl(key, &v);
        return v;
    }
    QTemporaryDir dir;
    // Handed with its size to both plan functions, which put the reason for a refusal here. It is
    // reused within a test, so its text is that of an earlier call unless the last one wrote to
    // it.
    char why[1400] = "";
};

// A good plan file, written by the program itself.
const char* const Gut = "[Ohmplan]\nVersion=1\n\n[Plan]\nTestart=4\nEinschwingzeit=0.5\nVerweilzeit=2\n"
                        "Zykluspause=10\nZyklen=3\nEinstellung1=123456\nEinstellung2=654321\n\n[Dekade]\n"
                        "Stellen=6\nAdresse=5\n\n[Schnittstelle]\nArt=0\nPort=1\nBaud=9600\nGruppe=0\n"
                        "Einheit=0\nBCC=1\n";

TEST_F(PlanDatei, ASavedPlanLoadsBackAsItWasWithItsLink) {
    // One row is a plan together with the link it is to be used with. Between them the rows cover
    // the four modes, both kinds of link, box sizes from one to six decades, and upper limits such
    // as 32767 cycles and address 30.
    struct Case {
        const char* name;
        int mode;
        double warten, wartezeit, intervall;
        int anzahl;
        const char* pos1;
        const char* pos2;
        int stellen;
        short art;
        int port, baud, gruppe, einheit, bcc;
        const char* geraet;
        short address;
    } cases[] = {
        {"up over the bus", 1, 0.25, 1.5, 0, 1, "0", "0", 6, VERBINDUNG_IEC, 1, 9600, 0, 0, 1, "", 7},
        {"down, three decades", 2, 3, 0, 60, 12, "1", "2", 3, VERBINDUNG_IEC, 1, 9600, 0, 0, 1, "", 12},
        {"up and down over a serial line", 3, 0, 2, 3600, 100, "5", "9", 4, VERBINDUNG_RS232, 3, 4800, 2, 15,
         0, "/dev/ttyUSB3", 5},
        {"two settings, one decade", 4, 10, 20.5, 86400, 32767, "9", "1", 1, VERBINDUNG_RS232, 4, 19200, 15,
         1, 1, "", 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set(c.mode, c.warten, c.wartezeit, c.intervall, c.anzahl, c.pos1, c.pos2, c.stellen);
        Verbindung = c.art;
        SerPort = c.port;
        SerBaud = c.baud;
        SerGruppe = c.gruppe;
        SerEinheit = c.einheit;
        SerBcc = c.bcc;
        std::snprintf(SerGeraet, sizeof SerGeraet, "%s", c.geraet);
        device = c.address;
        Taken saved = taken();
        std::string path = file("plan.ohmplan");
        ASSERT_EQ(PlanSchreiben(path.c_str(), why, sizeof why), 0) << why;
        std::string text = read_all(path);
        // The first bracket in the file must open the version group. Text without a bracket may
        // stand before it, but no other group may, since the reader refuses a key that comes
        // before the version.
        EXPECT_EQ(text.find("[Ohmplan]\nVersion=1\n"), text.find('['));

        set(1, 0, 0, 0, 1, "0", "0", 2); // something else on the panel
        ASSERT_NE(taken(), saved);
        Verbindung = c.art == VERBINDUNG_IEC ? VERBINDUNG_RS232 : VERBINDUNG_IEC; // another link in use
        // Set to 1 when the plan names another link than the one in use, and to 0 when it is the
        // same. Callers that do not need it pass nullptr, as the last load of this test does.
        int later = 0;
        ASSERT_EQ(PlanLesen(path.c_str(), why, sizeof why, &later), 0) << why << "\n" << text;
        EXPECT_EQ(taken(), saved); // the planned duration too
        int decades = 0;
        GetCtrlVal(ident_panel, IDENT_STELLEN, &decades);
        EXPECT_EQ(decades, c.stellen);
        EXPECT_EQ(later, 1);
        // The link is remembered for the next start, as the popup would remember it.
        EXPECT_EQ(remembered("Schnittstelle/Art"), c.art);
        EXPECT_EQ(remembered("Schnittstelle/Port"), c.port);
        EXPECT_EQ(remembered("Schnittstelle/Baud"), c.baud);
        EXPECT_EQ(remembered("Schnittstelle/Gruppe"), c.gruppe);
        EXPECT_EQ(remembered("Schnittstelle/Einheit"), c.einheit);
        EXPECT_EQ(remembered("Schnittstelle/BCC"), c.bcc);
        EXPECT_EQ(remembered("Dekade/Adresse"), c.address);
        EXPECT_EQ(remembered("Plan/Zyklen"), c.anzahl);
        char geraet[300] = "";
        EinstellungText("Schnittstelle/Geraet", geraet, sizeof geraet);
        // A case without a device path is not checked here, since the test makes no claim on what
        // is stored for an empty one.
        if (c.geraet[0] != '\0') {
            EXPECT_STREQ(geraet, c.geraet);
        }
        // The same link as in use: nothing to take later.
        Verbindung = c.art;
        ASSERT_EQ(PlanLesen(path.c_str(), why, sizeof why, &later), 0) << why;
        EXPECT_EQ(later, 0);
    }
    // Before any decade is chosen: the number the popup proposes, so that the file loads again.
    Stellen = 0;
    SetCtrlVal(ident_panel, IDENT_STELLEN, 4);
    std::string path = file("none.ohmplan");
    ASSERT_EQ(PlanSchreiben(path.c_str(), why, sizeof why), 0) << why;
    ASSERT_EQ(PlanLesen(path.c_str(), why, sizeof why, nullptr), 0) << why;
    EXPECT_EQ(Stellen, 4);
}

TEST_F(PlanDatei, ABadFileIsRefusedWithItsLineAndNothingIsTaken) {
    // Swaps the first occurrence and leaves the caller's text as it was, because it works on a
    // copy. A pattern that does not occur makes std::string::replace throw, so a change to Gut
    // that breaks a case shows up at once.
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    std::string gut = Gut;
    struct Case {
        const char* name;
        std::string text;
        const char* said;
    } cases[] = {
        {"a version not known", replace(gut, "Version=1", "Version=2"),
         "Zeile 2, Version=2: keine bekannte Version"},
        {"no version first", replace(gut, "[Ohmplan]\nVersion=1\n", ""),
         "Zeile 3, Testart=4: vor [Ohmplan] Version=1"},
        {"an unknown key", replace(gut, "Zyklen=3\n", "Zyklen=3\nFarbe=rot\n"),
         "Zeile 10, Farbe=rot: kein Schlüssel eines Plans in [Plan]"},
        {"a key twice", replace(gut, "Stellen=6\n", "Stellen=6\nStellen=5\n"),
         "Zeile 15, Stellen=5: schon in Zeile 14 angegeben"},
        {"cycles not a number", replace(gut, "Zyklen=3", "Zyklen=abc"),
         "Zeile 9, Zyklen=abc: keine ganze Zahl von 0 bis 32767"},
        {"cycles not whole", replace(gut, "Zyklen=3", "Zyklen=2.5"), "Zeile 9, Zyklen=2.5: keine ganze Zahl"},
        {"a settle time out of range", replace(gut, "Einschwingzeit=0.5", "Einschwingzeit=3601"),
         "Zeile 6, Einschwingzeit=3601: keine Zahl von 0 bis 3600"},
        {"a mode not in the list", replace(gut, "Testart=4", "Testart=7"),
         "Zeile 5, Testart=7: keine ganze Zahl von 1 bis 4"},
        {"a setting too long", replace(gut, "Einstellung1=123456", "Einstellung1=123456789012"),
         "Zeile 10, Einstellung1=123456789012: kein Text von höchstens 11 Zeichen"},
        {"seven decades", replace(gut, "Stellen=6", "Stellen=7"),
         "Zeile 14, Stellen=7: keine ganze Zahl von 1 bis 6"},
        {"a bus address out of range", replace(gut, "Adresse=5", "Adresse=31"),
         "Zeile 15, Adresse=31: keine ganze Zahl von 0 bis 30"},
        {"a baud rate there is none of", replace(gut, "Baud=9600", "Baud=9601"),
         "Zeile 20, Baud=9601: keine der Baudraten"},
        {"a unit out of range", replace(gut, "Einheit=0", "Einheit=16"),
         "Zeile 22, Einheit=16: keine ganze Zahl von 0 bis 15"},
        {"a relative device", replace(gut, "BCC=1\n", "BCC=1\nGeraet=ttyS0\n"),
         "Zeile 24, Geraet=ttyS0: kein absoluter Pfad"},
        {"a broken line", replace(gut, "Zyklen=3", "Zyklen 3"), "Zeile 9: keine Zeile der Form Name=Wert"},
        {"a broken group", replace(gut, "[Dekade]", "[Dekade"), "Zeile 13: keine Zeile der Form Name=Wert"},
        {"not UTF-8", replace(gut, "Einstellung2=654321", "Einstellung2=6\xFF"), "Zeile 11: kein UTF-8-Text"},
        {"a control character", replace(gut, "Verweilzeit=2", "Verweilzeit=2\x01"),
         "Zeile 7: keine Zeile der Form Name=Wert"},
        {"a key missing", replace(gut, "Zykluspause=10\n", ""), "[Plan] Zykluspause fehlt"},
        {"empty", "", "[Ohmplan] Version=1 fehlt"},
    };
    // The panel as it stands must stay so: another plan than the file's in every field.
    set(2, 1, 3, 5, 7, "11", "22", 3);
    Taken before = taken();
    // The settings file is compared byte for byte as well, because a refused plan must not leave
    // its link behind for the next start.
    std::string settings_before = read_all(EinstellungenDatei());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = file("bad.ohmplan");
        write_all(path, c.text);
        // Emptied for each case, so that the message of the case before cannot satisfy the checks
        // below.
        why[0] = '\0';
        EXPECT_EQ(PlanLesen(path.c_str(), why, sizeof why, nullptr), -1);
        EXPECT_NE(std::string(why).find("Die Datei " + path + " ist kein gültiger Plan: "), std::string::npos)
            << why;
        EXPECT_NE(std::string(why).find(c.said), std::string::npos) << why;
        EXPECT_EQ(taken(), before);
        EXPECT_EQ(read_all(EinstellungenDatei()), settings_before);
    }
    // The good file itself is taken: the cases above fail by their one line alone.
    std::string path = file("good.ohmplan");
    write_all(path, Gut);
    ASSERT_EQ(PlanLesen(path.c_str(), why, sizeof why, nullptr), 0) << why;
    EXPECT_EQ(taken().anzahl, 3);
}

TEST_F(PlanDatei, WhatIsNoRegularFileIsNeitherReadNorWrittenAndNothingHangs) {
    // Opening a pipe in the usual blocking way waits until someone opens the other end. Nobody
    // does here, so a plan function that opened it so would never return.
    std::string fifo = file("fifo.ohmplan");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string link = file("link.ohmplan");
    std::filesystem::create_symlink("/dev/null", link);
    std::string folder = file("folder.ohmplan");
    std::filesystem::create_directory(folder);
    set(2, 1, 3, 5, 7, "11", "22", 3);
    Taken before = taken();
    // The link is tried beside its target: what counts is what the path leads to, and a link to a
    // device is refused like the device itself.
    for (const std::string& path : {fifo, link, folder, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(PlanLesen(path.c_str(), why, sizeof why, nullptr), -1);
        EXPECT_NE(std::string(why).find("keine gewöhnliche Datei"), std::string::npos) << why;
        EXPECT_EQ(taken(), before);
        EXPECT_EQ(PlanSchreiben(path.c_str(), why, sizeof why), -1);
        EXPECT_NE(std::string(why).find("dort steht keine gewöhnliche Datei"), std::string::npos) << why;
    }
    struct stat st {};
    // lstat() looks at the name itself and does not follow links. Had a write replaced the pipe by
    // a new file, a regular file would stand here.
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)); // never renamed over
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(std::filesystem::read_symlink(link), "/dev/null");
    // A link to a regular file is written through, and stays a link.
    std::string target = file("target.ohmplan"), through = file("through.ohmplan");
    // The target starts empty, so the Zyklen=7 found in it further down can come only from the
    // write through the link. The seven cycles are those of set() above, still on the panel after
    // the refused loads.
    write_all(target, "");
    std::filesystem::create_symlink(target, through);
    ASSERT_EQ(PlanSchreiben(through.c_str(), why, sizeof why), 0) << why;
    EXPECT_TRUE(std::filesystem::is_symlink(through));
    EXPECT_NE(read_all(target).find("Zyklen=7"), std::string::npos);
}

// The menu items: the file dialog, then the plan or the first bad line in a popup "Plan laden".
TEST_F(PlanDatei, TheMenuItemsSaveAndLoadThroughTheFileDialog) {
    // Must be called before the menu item is triggered, because trigger() does not return while
    // the modal dialog is open; the timer fires inside the dialog's own event loop. The path is
    // copied, but title is a pointer and has to outlive the timer. A failed ASSERT leaves the
    // inner function alone, not the test.
    auto choose = [](const std::string& path, std::string* title) {
        QTimer::singleShot(50, [path, title] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            *title = dialog->windowTitle().toStdString();
            // Typed in, as the operator would: it replaces the name proposed.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(path));
            // Called by name because accept() is protected in QFileDialog.
            QMetaObject::invokeMethod(dialog, "accept");
        });
    };
    test::Operator op;
    op.otherwise(test::Operator::key(Qt::Key_Return));
    set(3, 2, 4, 6, 8, "1", "2", 5);
    Taken saved = taken();
    std::string path = file("menu.ohmplan"), title;
    choose(path, &title);
    ui_testing::menu_action(boxtest, MENUBAR_PLAN_SPEICHERN)->trigger();
    EXPECT_EQ(title, "Plan speichern");
    EXPECT_NE(read_all(path).find("Zyklen=8"), std::string::npos);
    EXPECT_TRUE(op.seen.empty()) << op.seen[0].text;

    set(1, 0, 0, 0, 1, "0", "0", 2);
    choose(path, &title);
    ui_testing::menu_action(boxtest, MENUBAR_PLAN_LADEN)->trigger();
    EXPECT_EQ(title, "Plan laden");
    EXPECT_EQ(taken(), saved);

    std::string bad = file("bad.ohmplan");
    write_all(bad, std::string(Gut) + "Zyklen=abc\n");
    set(1, 0, 0, 0, 1, "0", "0", 2);
    Taken before = taken();
    choose(bad, &title);
    ui_testing::menu_action(boxtest, MENUBAR_PLAN_LADEN)->trigger();
    // Waits up to two seconds, since the popup may be noted by the operator after trigger() has
    // returned.
    QTRY_COMPARE_WITH_TIMEOUT(op.seen.size(), std::size_t{1}, 2000);
    EXPECT_EQ(op.seen[0].title, "Plan laden");
    EXPECT_NE(op.seen[0].text.find("ist kein gültiger Plan: Zeile 24, Zyklen=abc"), std::string::npos)
        << op.seen[0].text;
    EXPECT_EQ(taken(), before);
}

} // namespace
