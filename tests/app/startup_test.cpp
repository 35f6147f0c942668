// Start-up through WinMain: bus search, the select and ident popups, and the orderly end.
#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <chrono>

#include <algorithm>

#include "app/Protokoll.h"
#include "tests/support/app_fixture.h"

namespace {

using test::click;
using test::Operator;
using test::shown;

// Common base of these tests. A test queues its answers to the message popups in op and its steps
// for the panels in script, then calls run(), which comes back only when the program is over. So
// whatever a step has to observe on a living panel is stored in a local of the test and checked
// afterwards; op.seen keeps the popups in the order they came.
class Startup : public test::App {
  protected:
    // Quits through the menu once the main panel is up; notes on the way whether the ident popup showed.
    void quit_when_main_shows(bool* ident_seen = nullptr) {
        // The condition does the noting as a side effect, each time the script asks it. The ident
        // popup is gone by the time the main panel is up, so the note has to stay true once set.
        script.when(
            [ident_seen] {
                // Callers that do not care about the ident popup pass no pointer.
                if (ident_seen != nullptr)
                    *ident_seen = *ident_seen || shown(ident_panel);
                return shown(boxtest);
            },
            [] { ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger(); });
    }
    // Reads the select popup's list by index, so the labels come back in list order; an empty list
    // gives an empty vector.
    std::vector<std::string> list_labels() {
        std::vector<std::string> out;
        int n = 0;
        GetNumListItems(select_panel, SELECT_LISTE, &n);
        for (int i = 0; i < n; ++i) {
            // The longest label expected here, "IEC-Bus Teilnehmer an Adresse 30", needs 33 bytes
            // with its terminator; the size is passed along to bound the copy.
            char label[100];
            GetLabelFromIndex(select_panel, SELECT_LISTE, i, label, sizeof label);
            out.emplace_back(label);
        }
        return out;
    }
    // The result is the program's exit value: 0 after an orderly end, -1 when the board fails at
    // start-up.
    int run() { return WinMain(nullptr, nullptr, nullptr, 1); }

    // googletest builds a new fixture for each test, so answers, seen popups and steps do not
    // carry over from one test to the next.
    Operator op;
    test::Script script;
};

// The first bus call of the search fails. One popup is expected, hence one answer, and no script
// is needed because the program ends before a panel could be clicked.
TEST_F(Startup, BoardFailureEndsTheProgramBeforeAnyPanel) {
    sim.fail_next("SendIFC");
    op.will(Operator::key(Qt::Key_Return));
    EXPECT_EQ(run(), -1);
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].title, "IEC-Bus Status");
    EXPECT_EQ(op.seen[0].text, "Fehler bei Kommunikation\nmit der IEC-Buskarte !");
    // A handle above 0 means that the panel was loaded; with the next check this pins down that it
    // was loaded but not displayed.
    EXPECT_GT(boxtest, 0);
    EXPECT_FALSE(shown(boxtest));
    // The failure path has to take the wait cursor back as well.
    EXPECT_FALSE(ui_testing::wait_cursor_shown());
}

// The bus library's cause of the failure (here: it cannot be loaded; a gateway's refusal, a lost
// adapter) stands in the popup below its text.
TEST_F(Startup, TheBoardFailurePopupNamesTheLibrarysCause) {
    gpib::reload_library("/nonexistent/libkv-no-such-gpib.so");
    op.will(Operator::key(Qt::Key_Return));
    ::testing::internal::CaptureStderr();
    // An EXPECT, not an ASSERT: leaving the test here would skip the call below that ends the
    // capture of standard error.
    EXPECT_EQ(run(), -1);
    std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].title, "IEC-Bus Status");
    const std::string text = "Fehler bei Kommunikation\nmit der IEC-Buskarte !\n\n";
    EXPECT_EQ(op.seen[0].text.substr(0, text.size()), text);
    // substr() throws when its start lies beyond the end, so the start is limited to the text's
    // length. A popup text that is too short then gives an empty cause, which the next check
    // reports as a failure.
    std::string cause = op.seen[0].text.substr(std::min(text.size(), op.seen[0].text.size()));
    // rfind() with position 0 can match at the very start only, which makes it a test for a
    // prefix.
    EXPECT_EQ(cause.rfind("GPIB library /nonexistent/libkv-no-such-gpib.so cannot be loaded", 0), 0u)
        << cause;
    EXPECT_NE(said.find(cause), std::string::npos) << "the line on standard error: " << said;
}

// With no listener the search still reports its result and the select popup still comes up, only
// empty, so the script has to cancel it before the main panel can appear.
TEST_F(Startup, NoListenerChangesNothingAndSendsNoReset) {
    ASSERT_TRUE(sim.configure(""));
    op.will(Operator::key(Qt::Key_Return));
    // Starts at -1 so that the expected 0 proves the step ran and the list was really counted.
    int items = -1;
    script.when([] { return shown(select_panel); },
                [&] {
                    GetNumListItems(select_panel, SELECT_LISTE, &items);
                    click(select_panel, SELECT_CANCEL);
                });
    quit_when_main_shows();
    EXPECT_EQ(run(), 0);
    ASSERT_GE(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].title, "Suchlauf beendet");
    EXPECT_EQ(op.seen[0].text, "Es wurden 0 Geräte gefunden");
    EXPECT_EQ(items, 0);
    // Dekade keeps its initial 0 here. A search that finds a listener sets it to -1 until one is
    // chosen, as the tests with a cancelled select popup show.
    EXPECT_EQ(Dekade, 0);
    EXPECT_EQ(Stellen, 0);
    EXPECT_TRUE(test::starting_with(sim.log(), "ResetSys").empty());
}

// A results file named by the setting that cannot be opened is told before the search report, in a
// popup of its own that is answered first, and the main panel says that nothing is recorded.
TEST_F(Startup, AnUnusableResultsFileIsToldBeforeTheSearchReport) {
    // Has to be in the environment before WinMain runs, and is taken out again right after it.
    setenv("KV_PROTOKOLL", "/nonexistent-folder/lauf.csv", 1);
    // Answers every popup alike, since two are expected here: the one about the file and the
    // search report.
    op.otherwise(Operator::key(Qt::Key_Return));
    script.when([] { return shown(select_panel); }, [] { click(select_panel, SELECT_CANCEL); });
    std::string shown_text;
    int visible = 0;
    script.when([] { return shown(boxtest); },
                [&] {
                    char text[200] = "";
                    GetCtrlVal(boxtest, BOXTEST_PROTOKOLL, text);
                    // Copied into a string of the test because the buffer ends with this step and
                    // the panel with the program.
                    shown_text = text;
                    GetCtrlAttribute(boxtest, BOXTEST_PROTOKOLL, ATTR_VISIBLE, &visible);
                    ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger();
                });
    EXPECT_EQ(run(), 0);
    // Done before the first ASSERT, which could leave the test early and pass the setting on to
    // later tests in the same process.
    unsetenv("KV_PROTOKOLL");
    ASSERT_GE(op.seen.size(), 2u);
    EXPECT_EQ(op.seen[0].title, "Aufzeichnung");
    EXPECT_NE(op.seen[0].text.find("/nonexistent-folder/lauf.csv"), std::string::npos) << op.seen[0].text;
    EXPECT_NE(op.seen[0].text.find("Datei oder Verzeichnis nicht vorhanden"), std::string::npos);
    EXPECT_EQ(op.seen[1].title, "Suchlauf beendet");
    EXPECT_EQ(shown_text, "Keine Aufzeichnung (Fehler, siehe Meldung)");
    EXPECT_EQ(visible, 1);
}

TEST_F(Startup, ListenersAreListedAndTheChosenDecadeOpened) {
    ASSERT_TRUE(sim.configure("5/6,7/4,30/1"));
    op.will(Operator::key(Qt::Key_Return));
    std::vector<std::string> labels;
    // Starts at 0, so the -1 expected below can only come from the search.
    int dekade_at_choice = 0;
    script.when([] { return shown(select_panel); },
                [&] {
                    labels = list_labels();
                    dekade_at_choice = Dekade;
                    click(select_panel, SELECT_OK);
                });
    script.when([] { return shown(ident_panel); },
                [] {
                    // The number is set on the control itself, and OK then takes it over: 4 here
                    // ends up in Stellen.
                    SetCtrlVal(ident_panel, IDENT_STELLEN, 4);
                    click(ident_panel, IDENT_OK);
                });
    quit_when_main_shows();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(op.seen.at(0).text, "Es wurden 3 Geräte gefunden");
    EXPECT_EQ(labels,
              (std::vector<std::string>{"IEC-Bus Teilnehmer an Adresse 5", "IEC-Bus Teilnehmer an Adresse 7",
                                        "IEC-Bus Teilnehmer an Adresse 30"}));
    // While the select popup is up, the search has already dropped any earlier choice; OK is what
    // sets Dekade.
    EXPECT_EQ(dekade_at_choice, -1);
    // No entry was picked before OK, so the first one counts: address 5 goes into device, while
    // Dekade and id hold 1, the index into dev_handle.
    EXPECT_EQ(Dekade, 1);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(device, 5);
    EXPECT_EQ(Stellen, 4);
    auto log = sim.log();
    auto reset = test::starting_with(log, "ResetSys");
    // One reset goes out for the whole list, naming the listeners found in ascending order, not
    // one reset per device.
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0].rfind("ResetSys(0, [5, 7, 30])", 0), 0u) << reset[0];
    // CB_Quit closed the slot; the close after the event loop found it closed and did nothing.
    EXPECT_EQ(test::starting_with(log, "ibonl").size(), 1u);
    // A closed slot holds 0; that is how a second close can tell there is nothing left to do.
    EXPECT_EQ(dev_handle[1], 0);
}

TEST_F(Startup, AddressTextOnTheMainPanel) {
    ASSERT_TRUE(sim.configure("9/6"));
    op.will(Operator::key(Qt::Key_Return));
    std::string address, title;
    script.when([] { return shown(select_panel); }, [] { click(select_panel, SELECT_OK); });
    script.when([] { return shown(ident_panel); }, [] { click(ident_panel, IDENT_OK); });
    script.when([] { return shown(boxtest); },
                [&] {
                    address = text_of(BOXTEST_ADRESSE);
                    title = main_window()->windowTitle().toStdString();
                    // This test ends through the control on the panel instead of the menu, the
                    // other way out of the event loop.
                    click(boxtest, BOXTEST_ENDE);
                });
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(address, " Adresse der Widerstands-Dekade = 9 ");
    EXPECT_NE(title.find("SIMULIERTER IEC-BUS"), std::string::npos) << title;
    EXPECT_EQ(test::starting_with(sim.log(), "ibonl").size(), 1u)
        << "the end control leaves the close to WinMain";
}

// The upper limit of the search: a listener at each of the 30 addresses, so the list handed to
// ResetSys has its greatest length.
TEST_F(Startup, AllThirtyAddresses) {
    std::string all;
    // Builds "1/1,2/1,...,30/1"; the comma goes before each entry but the first.
    for (int a = 1; a <= 30; ++a)
        all += (a > 1 ? "," : "") + std::to_string(a).append("/1");
    ASSERT_TRUE(sim.configure(all));
    op.will(Operator::key(Qt::Key_Return));
    std::size_t items = 0;
    script.when([] { return shown(select_panel); },
                [&] {
                    items = list_labels().size();
                    click(select_panel, SELECT_CANCEL);
                });
    quit_when_main_shows();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(items, 30u);
    auto reset = test::starting_with(sim.log(), "ResetSys");
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_NE(reset[0].find("28, 29, 30])"), std::string::npos)
        << "the list ended after the 30th: " << reset[0];
}

TEST_F(Startup, CancellingTheSelectPopupSkipsTheIdentPopup) {
    op.will(Operator::key(Qt::Key_Return));
    bool ident_seen = false;
    script.when([] { return shown(select_panel); }, [] { click(select_panel, SELECT_CANCEL); });
    quit_when_main_shows(&ident_seen);
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(ident_seen);
    EXPECT_EQ(Stellen, 0);
    // One listener was found, so the search cleared the choice, and the cancel left it that way.
    EXPECT_EQ(Dekade, -1);
}

TEST_F(Startup, CancellingTheIdentPopupKeepsTheDecadeOpen) {
    op.will(Operator::key(Qt::Key_Return));
    int open_at_main = 0;
    script.when([] { return shown(select_panel); }, [] { click(select_panel, SELECT_OK); });
    script.when([] { return shown(ident_panel); }, [] { click(ident_panel, IDENT_CANCEL); });
    script.when([] { return shown(boxtest); },
                [&] {
                    // Has to be read while the main panel is still up, because quitting closes the
                    // slot and sets its handle to 0.
                    open_at_main = dev_handle[Dekade] > 0;
                    ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger();
                });
    EXPECT_EQ(run(), 0);
    // The decade was opened by OK in the select popup; cancelling the popup after it gives up the
    // number only, so Stellen stays 0.
    EXPECT_EQ(Dekade, id);
    EXPECT_EQ(open_at_main, 1);
    EXPECT_EQ(Stellen, 0);
}

TEST_F(Startup, AFailedChoiceEndsTheDialogWithoutTheIdentPopup) {
    // The search gets by without ibdev; the call is made when a decade is chosen, so the failure
    // strikes at OK in the select popup.
    sim.fail_next("ibdev");
    op.will(Operator::key(Qt::Key_Return));
    // The second answer is for the error popup that follows the search report.
    op.will(Operator::key(Qt::Key_Return));
    bool ident_seen = false;
    script.when([] { return shown(select_panel); }, [] { click(select_panel, SELECT_OK); });
    quit_when_main_shows(&ident_seen);
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(op.seen.size(), 2u);
    EXPECT_EQ(op.seen[1].title, "Inintialisierungsfehler");
    EXPECT_EQ(op.seen[1].text, " Gerät an Adresse 5 \nkann nicht initialisiert werden !");
    EXPECT_FALSE(ident_seen);
    // A device that could not be opened must not count as chosen.
    EXPECT_EQ(Dekade, -1);
}

TEST_F(Startup, ASearchFromTheMenuThatFindsTheBoardFailingLeavesThePanelAsItWas) {
    op.will(Operator::key(Qt::Key_Return));
    std::string address_before, address_after;
    int items_after = -1, dekade_after = 0;
    bool visible_after = false;
    script.when([] { return shown(select_panel); }, [] { click(select_panel, SELECT_OK); });
    script.when([] { return shown(ident_panel); }, [] { click(ident_panel, IDENT_OK); });
    script.when([] { return shown(boxtest); },
                [&] {
                    address_before = text_of(BOXTEST_ADRESSE);
                    // Armed only now, after start-up has made its own SendIFC call, so that the
                    // failure hits the search from the menu.
                    sim.fail_next("SendIFC");
                    // Queued before the trigger, because the whole search, its popup included,
                    // runs inside trigger(); the lines after it already see the result.
                    op.will(Operator::key(Qt::Key_Return));
                    ui_testing::menu_action(boxtest, MENUBAR_SUCHEN)->trigger();
                    address_after = text_of(BOXTEST_ADRESSE);
                    GetNumListItems(select_panel, SELECT_LISTE, &items_after);
                    dekade_after = Dekade;
                    visible_after = shown(boxtest);
                    ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger();
                });
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(op.seen.size(), 2u);
    EXPECT_EQ(op.seen[1].title, "IEC-Bus Status");
    EXPECT_EQ(address_after, address_before);
    // Still the one listener from start-up: the failing search gives up before it empties the
    // list, and the chosen decade stays at 1.
    EXPECT_EQ(items_after, 1);
    EXPECT_EQ(dekade_after, 1);
    EXPECT_TRUE(visible_after);
}

// Calls StartInit() directly instead of going through WinMain, so the two searches can be compared
// without an event loop between them.
TEST_F(Startup, ASearchThatFindsNobodyKeepsTheListAndTheDecade) {
    open_main();
    op.will(Operator::key(Qt::Key_Return));
    ASSERT_EQ(StartInit(), 0);
    int before = 0;
    GetNumListItems(select_panel, SELECT_LISTE, &before);
    ASSERT_EQ(before, 1);
    // A mark that the search does not set by itself: the first one left -1, so a 3 at the end
    // shows that the second did not touch it.
    Dekade = 3;
    ASSERT_TRUE(sim.configure(""));
    op.will(Operator::key(Qt::Key_Return));
    EXPECT_EQ(StartInit(), 0);
    int after = 0;
    GetNumListItems(select_panel, SELECT_LISTE, &after);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(Dekade, 3);
    EXPECT_TRUE(test::starting_with(sim.log(), "ResetSys").empty());
}

} // namespace

namespace {

TEST_F(Startup, ASearchEmptiesTheListBeforeFillingIt) {
    ASSERT_TRUE(sim.configure("5/6,7/4"));
    open_main();
    // The second round is the one that matters: without the emptying, the two listeners would be
    // added again and the count would be 4.
    for (int round = 1; round <= 2; ++round) {
        op.will(Operator::key(Qt::Key_Return));
        ASSERT_EQ(StartInit(), 0);
        int n = 0;
        GetNumListItems(select_panel, SELECT_LISTE, &n);
        EXPECT_EQ(n, 2) << "round " << round;
    }
}

TEST_F(Startup, TheMenuOpensTheSelectAndTheIdentPopup) {
    struct Case {
        const char* name;
        int item;
        // A pointer, since the handle is known only after open_main(), while this table is filled
        // before it.
        int* panel;
    } cases[] = {{"Dekade wählen", MENUBAR_LISTE, &select_panel},
                 {"Anzahl der Dekaden", MENUBAR_TYP, &ident_panel}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        // Begins each case anew, so that the popup opened by the previous case is not counted in
        // popups_up().
        restart();
        open_main();
        ui_testing::menu_action(boxtest, c.item)->trigger();
        EXPECT_TRUE(shown(*c.panel)) << c.item;
        EXPECT_EQ(ui_testing::popups_up(), 1) << c.item;
    }
}

TEST_F(Startup, StartUpShowsThePlannedDuration) {
    op.will(Operator::key(Qt::Key_Return));
    std::string dauer;
    // GetCtrlVal writes through the address it is given, so the variable has to have the control's
    // own data type.
    short left = -1;
    script.when([] { return shown(select_panel); }, [] { test::click(select_panel, SELECT_OK); });
    script.when([] { return shown(ident_panel); }, [] { test::click(ident_panel, IDENT_OK); });
    script.when([] { return shown(boxtest); },
                [&] {
                    dauer = text_of(BOXTEST_DAUER);
                    GetCtrlVal(boxtest, BOXTEST_COUNT, &left);
                    ui_testing::menu_action(boxtest, MENUBAR_QUIT)->trigger();
                });
    EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 1), 0);
    // 11 * 1.5 + 10 = 26.5 seconds, which is less than a minute and therefore appears as "0 Std 0
    // Min" on the panel.
    EXPECT_FLOAT_EQ(GesZeit, 26.5f) << "11 steps of 1.5 s and a pause of 10 s, the panel file's plan";
    EXPECT_EQ(dauer, "0 Std 0 Min");
    EXPECT_EQ(left, 1);
}

TEST_F(Startup, ChoosingFromAnEmptyListDoesNothing) {
    ASSERT_TRUE(sim.configure(""));
    open_main();
    InstallPopup(select_panel);
    // A mark: if the callback took the click as a choice or a cancel, it would not remain 1.
    StatFlag2 = 1;
    // Leaves only the callback's own bus calls in the log for the check on ibdev.
    sim.clear_log();
    // Called directly with the commit event, as a click on OK would, so its return value can be
    // checked too.
    EXPECT_EQ(CB_Select(select_panel, SELECT_OK, EVENT_COMMIT, nullptr, 0, 0), 0);
    EXPECT_TRUE(shown(select_panel)) << "the popup stays until it is cancelled";
    EXPECT_EQ(StatFlag2, 1);
    EXPECT_TRUE(test::starting_with(sim.log(), "ibdev").empty());
}

// Needs neither operator nor script: the tests open the main panel without WinMain and drive the
// popup step by step themselves.
class IdentPopup : public test::App {};

TEST_F(IdentPopup, TheQuestionFitsAndTheNumberFieldHasTheFocusEachTime) {
    open_main();
    auto* question = qobject_cast<QLabel*>(ui_testing::control_widget(ident_panel, 2));
    // The cast gives null if the control is not a label, and the checks below would then read
    // through it.
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->text().endsWith("?"));
    // The size hint is the room the text needs in the current font, so a label narrower than that
    // would cut it off.
    EXPECT_LE(question->sizeHint().width(), question->width()) << "the question is cut off";
    EXPECT_LE(question->geometry().right(), question->window()->width());
    QWidget* field = ui_testing::control_widget(ident_panel, IDENT_STELLEN);
    // Two rounds, because the first leaves the focus on the OK button; only the second shows that
    // opening the popup puts it back into the number.
    for (int round = 1; round <= 2; ++round) {
        ui_testing::menu_action(boxtest, MENUBAR_TYP)->trigger();
        // A widget has the focus only in the active window, so the window has to be waited for
        // first.
        ASSERT_TRUE(QTest::qWaitForWindowActive(ui_testing::panel_window(ident_panel)));
        ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasFocus(); }, 1000)) << "round " << round;
        test::click(ident_panel, IDENT_OK); // leaves the focus on the button
        EXPECT_FALSE(field->hasFocus());
        EXPECT_FALSE(test::shown(ident_panel));
    }
}

// Return and keypad Enter confirm the popup as a click on its button would, with the number as typed,
// whether the focus is in the number or on a button.
TEST_F(IdentPopup, ReturnAndEnterConfirmWithTheNumberAsTyped) {
    // The last two fields are the expected results. The OK rows take the typed number and set
    // StatFlag2 to 4; the row for Abbrechen types 2, yet Stellen stays at 6 and StatFlag2 becomes
    // -1.
    struct Case {
        const char* name;
        int tabs;  // from the number field: 1 reaches OK, 2 Abbrechen
        int key;   // pressed to confirm
        int typed; // typed into the number field
        int stellen;
        int statflag2;
    } cases[] = {
        {"Return in the number", 0, Qt::Key_Return, 4, 4, 4},
        {"keypad Enter in the number", 0, Qt::Key_Enter, 3, 3, 4},
        {"Return on OK", 1, Qt::Key_Return, 2, 2, 4},
        {"keypad Enter on OK", 1, Qt::Key_Enter, 5, 5, 4},
        {"Return on Abbrechen", 2, Qt::Key_Return, 2, 6, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        // Neither 4 nor -1, so the value checked at the end must come from this key press.
        StatFlag2 = 0;
        ui_testing::menu_action(boxtest, MENUBAR_TYP)->trigger();
        // The keys go to the window, not to a widget, so Qt passes them to whatever has the focus,
        // as it does with real ones.
        QWindow* popup = ui_testing::panel_window(ident_panel)->windowHandle();
        ASSERT_TRUE(QTest::qWaitForWindowActive(ui_testing::panel_window(ident_panel)));
        QWidget* field = ui_testing::control_widget(ident_panel, IDENT_STELLEN);
        ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasFocus(); }, 1000));
        // Selects the old number, so that the digit replaces it instead of being added to it.
        QTest::keyClick(popup, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(popup, static_cast<char>('0' + c.typed));
        for (int i = 0; i < c.tabs; ++i)
            QTest::keyClick(popup, Qt::Key_Tab);
        // Qt tells the two keys apart by code, and the one on the keypad also carries the keypad
        // modifier.
        QTest::keyClick(popup, static_cast<Qt::Key>(c.key),
                        c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_FALSE(test::shown(ident_panel));
        EXPECT_EQ(Stellen, c.stellen);
        EXPECT_EQ(StatFlag2, c.statflag2);
    }
}

} // namespace

namespace {

// The bus search behind a slow gateway: a window with its progress after about a second, and
// "Abbrechen", which ends the search with the listeners found so far.
class Suchlauf : public Startup {
  protected:
    // Listeners at 3, 5 and 20; each address takes `per_address` seconds to search.
    void slow_bus(double per_address) {
        ASSERT_TRUE(sim.configure("3/6,5/6,20/4"));
        open_main();
        // Gives each simulated FindLstn call its duration, so the whole search takes about 30
        // times this value.
        sim.call_time("FindLstn", per_address);
    }
    // The search makes one FindLstn call per address, so the number of calls in the log is the
    // number of addresses searched so far.
    int searched() { return static_cast<int>(test::starting_with(sim.log(), "FindLstn").size()); }
    static QPushButton* cancel_button(QWidget* w) { return w->findChild<QPushButton*>("cancel"); }
    static std::string text_in(QWidget* w) { return w->findChild<QLabel*>("text")->text().toStdString(); }
};

// Both ways to cancel and both ways to start a search are run. In each case the window's text is
// compared with the call log at that very moment, because the address at which it appears depends
// on timing.
TEST_F(Suchlauf, ASlowSearchShowsItsProgressAndCancelEndsItWithTheListenersFoundSoFar) {
    struct Case {
        const char* name;
        bool from_menu;
        bool by_esc;
    } cases[] = {
        {"Abbrechen", false, false},
        {"Esc", false, true},
        {"menu \"Bus durchsuchen\", Abbrechen", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // At 0.06 s per address the one-second mark falls at about the 17th address, past the
        // listeners at 3 and 5 and short of the one at 20.
        slow_bus(0.06); // 1.8 s for all 30 addresses
        // Drops the popups of the previous case, so that the count of one below holds for this
        // case alone.
        op.seen.clear();
        op.will(Operator::key(Qt::Key_Return));
        std::string title, text, expected_text, button;
        // Both start as the opposite of what is expected, so they pass only if the step has run.
        bool wait_cursor = true, modal = false;
        int searched_at_cancel = -1;
        double shown_after = 0;
        auto start = std::chrono::steady_clock::now();
        script.when([] { return ui_testing::progress_popup() != nullptr; },
                    [&] {
                        QWidget* w = ui_testing::progress_popup();
                        shown_after =
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                        title = w->windowTitle().toStdString();
                        text = text_in(w);
                        searched_at_cancel = searched();
                        // Each comparison adds 1 once the listener's address has been searched.
                        // After 17 addresses that makes 2, and the window names the next one:
                        // "Adresse 18 von 30", "Gefunden: 2".
                        int found = (searched_at_cancel >= 3) + (searched_at_cancel >= 5);
                        expected_text = "Adresse " + std::to_string(searched_at_cancel + 1) +
                                        " von 30\nGefunden: " + std::to_string(found);
                        button = cancel_button(w)->text().toStdString();
                        wait_cursor = ui_testing::wait_cursor_shown();
                        modal = QApplication::activeModalWidget() == w;
                        if (c.by_esc)
                            QTest::keyClick(w->windowHandle(), Qt::Key_Escape);
                        else
                            QTest::mouseClick(cancel_button(w), Qt::LeftButton);
                    });
        // Either call returns only after the search and its report are over, so the checks can
        // follow at once.
        if (c.from_menu)
            ui_testing::menu_action(boxtest, MENUBAR_SUCHEN)->trigger();
        else
            EXPECT_EQ(StartInit(), 0);
        ASSERT_GE(searched_at_cancel, 0) << "no progress window";
        EXPECT_GE(shown_after, 1.0) << "a search is not to show its window before a second";
        EXPECT_EQ(title, "Suchlauf");
        EXPECT_EQ(text, expected_text);
        EXPECT_EQ(button, "Abbrechen");
        EXPECT_FALSE(wait_cursor) << "the window has a button to press";
        EXPECT_TRUE(modal);
        // From 5 to 19 addresses searched, exactly two listeners are known, which the fixed texts
        // and lists below rely on. Outside that range the run proves nothing about the cancel.
        ASSERT_LT(searched_at_cancel, 20) << "cancelled too late to show anything";
        ASSERT_GE(searched_at_cancel, 5) << "cancelled too early to show anything";
        // The log has not grown since the click, so the cancel took effect before the next
        // address.
        EXPECT_EQ(searched(), searched_at_cancel) << "no address is searched after the cancel";
        EXPECT_EQ(ui_testing::progress_popup(), nullptr);
        ASSERT_EQ(op.seen.size(), 1u);
        EXPECT_EQ(op.seen[0].title, "Suchlauf beendet");
        EXPECT_EQ(op.seen[0].text, "Es wurden 2 Geräte gefunden\n(Suchlauf abgebrochen, " +
                                       std::to_string(searched_at_cancel) + " von 30 Adressen durchsucht)");
        EXPECT_EQ(list_labels(), (std::vector<std::string>{"IEC-Bus Teilnehmer an Adresse 3",
                                                           "IEC-Bus Teilnehmer an Adresse 5"}));
        auto reset = test::starting_with(sim.log(), "ResetSys");
        ASSERT_EQ(reset.size(), 1u);
        EXPECT_EQ(reset[0].rfind("ResetSys(0, [3, 5])", 0), 0u) << reset[0];
        // A cancelled search that found something drops the earlier choice just as a complete one
        // does.
        EXPECT_EQ(Dekade, -1);
        EXPECT_FALSE(ui_testing::wait_cursor_shown());
        EXPECT_TRUE(shown(boxtest));
    }
}

// The slow case takes 30 * 0.045 = 1.35 s, enough to pass the second after which the window comes,
// and is left to finish without a cancel.
TEST_F(Suchlauf, AFastSearchShowsNoWindowAndASlowOneRunsToItsEndWithIt) {
    struct Case {
        const char* name;
        double per_address;
        bool window;
    } cases[] = {
        {"fast", 0.0, false}, {"slow to the end", 0.045, true}, // 1.35 s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        slow_bus(c.per_address);
        bool window_seen = false, window_at_report = true;
        // Looks for the window at each call to the bus library, which samples it during the
        // search; once seen, it stays noted.
        gpib::set_call_observer(
            [&](std::string_view) { window_seen |= ui_testing::progress_popup() != nullptr; });
        op.seen.clear();
        op.will(Operator::key(Qt::Key_Return));
        // Runs while the report is up, the moment at which the progress window must already be
        // gone. The flag starts as true, so it also fails if no report came.
        op.at_popup = [&] { window_at_report = ui_testing::progress_popup() != nullptr; };
        EXPECT_EQ(StartInit(), 0);
        // This hook and the observer refer to locals of this round and must be removed before
        // those go out of scope.
        op.at_popup = nullptr;
        gpib::set_call_observer(nullptr);
        EXPECT_EQ(window_seen, c.window);
        EXPECT_FALSE(window_at_report) << "the window is gone before the report";
        EXPECT_EQ(searched(), 30);
        ASSERT_EQ(op.seen.size(), 1u);
        EXPECT_EQ(op.seen[0].text, "Es wurden 3 Geräte gefunden");
        EXPECT_EQ(list_labels(), (std::vector<std::string>{"IEC-Bus Teilnehmer an Adresse 3",
                                                           "IEC-Bus Teilnehmer an Adresse 5",
                                                           "IEC-Bus Teilnehmer an Adresse 20"}));
    }
}

// One search per address: a failing one ends the search, as every further address would wait for
// its time-out too, and keeps what was found before it.
TEST_F(Suchlauf, AnAddressWhoseSearchFailsEndsTheSearchWithTheListenersFoundBefore) {
    slow_bus(0.0);
    // The tenth call arms the failure for the next one, so addresses 1 to 10 are searched normally
    // and address 11 fails.
    at_call("FindLstn", 10, [this] { sim.fail_next("FindLstn"); });
    op.will(Operator::key(Qt::Key_Return));
    EXPECT_EQ(StartInit(), 0);
    // The failing call is in the log too: ten good ones and the eleventh, after which the listener
    // at 20 is not reached.
    EXPECT_EQ(searched(), 11);
    ASSERT_EQ(op.seen.size(), 1u);
    EXPECT_EQ(op.seen[0].text, "Es wurden 2 Geräte gefunden\n(Fehler bei Adresse 11, Suchlauf beendet)");
    EXPECT_EQ(list_labels(), (std::vector<std::string>{"IEC-Bus Teilnehmer an Adresse 3",
                                                       "IEC-Bus Teilnehmer an Adresse 5"}));
    auto reset = test::starting_with(sim.log(), "ResetSys");
    // The listeners found before the failure are reset as after a complete search.
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0].rfind("ResetSys(0, [3, 5])", 0), 0u) << reset[0];
}

} // namespace
