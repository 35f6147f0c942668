// Test plan, abortable pause, abort key, bus error report, and the panel file the program ships.
#include <QAbstractButton>
#include <QTimer>

#include <chrono>
#include <set>
#include <thread>

#include "app/Seriell.h"
#include "tests/support/app_fixture.h"

namespace {

using test::Operator;

class Plan : public test::App {};

// A cycle takes its steps times settle plus dwell time, and then the interval. Modes 1 and 2 have
// 11 steps, mode 3 has 21 and mode 4 has 2. Mode 1 gives 11 * (1 + 1) + 60 = 82 s, times 10 cycles
// 820 s; mode 3 gives 21 * 1.5 + 10 = 41.5 s, times 3 cycles 124.5 s. The text cuts off the
// seconds, so 820 s reads 13 minutes. No cycles give a duration of zero.
TEST_F(Plan, DurationByMode) {
    open_main();
    struct Case {
        int mode;
        double warten, wartezeit, intervall;
        int anzahl;
        bool pos_dimmed;
        float total;
        const char* text;
    } cases[] = {
        {1, 1, 1, 60, 10, true, 820.0f, "0 Std 13 Min"}, {2, 0.5, 1, 10, 2, true, 53.0f, "0 Std 0 Min"},
        {3, 0.5, 1, 10, 3, true, 124.5f, "0 Std 2 Min"}, {4, 2, 3, 3590, 1, false, 3600.0f, "1 Std 0 Min"},
        {1, 1, 1, 60, 0, true, 0.0f, "0 Std 0 Min"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.anzahl << " cycles");
        plan(c.mode, c.warten, c.wartezeit, c.intervall, c.anzahl);
        EXPECT_EQ(Select, c.mode);
        EXPECT_FLOAT_EQ(GesZeit, c.total) << c.mode;
        // Before a run starts, the remaining time equals the whole duration, in the variable as
        // well as on the panel.
        EXPECT_FLOAT_EQ(RestZeit, c.total);
        EXPECT_EQ(text_of(BOXTEST_DAUER), c.text) << c.mode;
        EXPECT_EQ(text_of(BOXTEST_REST), c.text);
        // The two position fields can be used in mode 4 alone, the mode that goes back and forth
        // between two positions; the other modes dim them.
        EXPECT_EQ(attribute(BOXTEST_POS1, ATTR_DIMMED), c.pos_dimmed ? 1 : 0);
        EXPECT_EQ(attribute(BOXTEST_POS2, ATTR_DIMMED), c.pos_dimmed ? 1 : 0);
        // Starts at -1 so that a failed read cannot pass for the row with zero cycles.
        short shown = -1;
        GetCtrlVal(boxtest, BOXTEST_COUNT, &shown);
        EXPECT_EQ(shown, c.anzahl);
    }
}

TEST_F(Plan, ACommittedPlanControlRecomputesTheDuration) {
    open_main();
    plan(1, 1, 1, 60, 10);
    SetCtrlVal(boxtest, BOXTEST_ANZAHL, static_cast<short>(20));
    // The panel still shows the 820 s of the ten cycles planned before, though the control already
    // holds 20.
    EXPECT_EQ(text_of(BOXTEST_DAUER), "0 Std 13 Min") << "setting a value is no commit";
    auto* anzahl = ui_testing::control_widget(boxtest, BOXTEST_ANZAHL);
    anzahl->setFocus();
    // The step starts from the 20 set above and gives 21, and the commit reads the plan again: 21
    // * 82 s = 1722 s, which is 28 full minutes.
    press(Qt::Key_Up); // one step up is a committed change
    EXPECT_EQ(Anzahl, 21);
    EXPECT_EQ(text_of(BOXTEST_DAUER), "0 Std 28 Min");
}

// Each case commits a control other than the cycle count and checks that the callback reads the
// whole plan, including a count that was set without a commit.
TEST_F(Plan, CommittedSettleDwellAndModeRecomputeTheDuration) {
    // Twenty cycles of 11 * 2.1 + 60 s, or of 82 s in mode 2; the count of 20 is only read again.
    struct Case {
        const char* name;
        int control;
        Qt::Key key;
    } cases[] = {{"settle time", BOXTEST_WARTEN, Qt::Key_Up},
                 {"dwell time", BOXTEST_WARTEZEIT, Qt::Key_Up},
                 {"mode", BOXTEST_SELECT, Qt::Key_Down}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        plan(1, 1, 1, 60, 10);
        SetCtrlVal(boxtest, BOXTEST_ANZAHL, static_cast<short>(20));
        ui_testing::control_widget(boxtest, c.control)->setFocus();
        press(c.key);
        EXPECT_EQ(Anzahl, 20) << c.control << ": the plan was read again";
        // One step up makes 1.0 s into 1.1 s, so 20 * 83.1 s = 1662 s; mode 2 gives 20 * 82 s =
        // 1640 s. Both are 27 full minutes. With the old count of 10 the text would still say 13.
        EXPECT_EQ(text_of(BOXTEST_DAUER), "0 Std 27 Min") << c.control;
    }
}

// Hours and minutes are cut off, not rounded: 3725 s are one hour and 125 s, which gives 2
// minutes, and 59 s give none. The caller supplies the buffer; the longest text here, "23 Std 59
// Min", fits into the 20 characters with its end.
TEST_F(Plan, TimeText) {
    struct Case {
        float seconds;
        const char* text;
    } cases[] = {{3725, "1 Std 2 Min"}, {59, "0 Std 0 Min"}, {0, "0 Std 0 Min"}, {86399, "23 Std 59 Min"}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s");
        char text[20];
        ZeitText(c.seconds, text);
        EXPECT_STREQ(text, c.text) << c.seconds;
    }
}

// Pause divides its time into slices of a tenth of a second and drops what is left over, so 0.25 s
// gives two slices and 0.05 s none. The fixture counts the slices in place of real waiting, which
// lets the test ask for ten seconds without spending them.
TEST_F(Plan, PauseWaitsWholeTenthsAndEndsOnTheKey) {
    open_main();
    struct Case {
        float seconds;
        int slices;
    } cases[] = {{0.05f, 0}, {0.25f, 2}, {0.3f, 3}, {1.0f, 10}, {0.0f, 0}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s");
        slices = 0;
        Pause(c.seconds);
        EXPECT_EQ(slices, c.slices) << c.seconds;
    }

    // Set before: returns at once, and processes no events.
    bool ran = false;
    // A timer of zero fires as soon as events are processed. It serves as a probe: if ran stays
    // false, Pause has returned without handling any.
    QTimer::singleShot(0, [&] { ran = true; });
    Taste = 1;
    slices = 0;
    Pause(5);
    EXPECT_EQ(slices, 0);
    EXPECT_FALSE(ran);

    // A key during the wait: dispatched at the start of a slice, which still runs; then the wait ends.
    Taste = 0;
    slices = 0;
    // The third slice only queues the key. It is dispatched when the fourth slice processes its
    // events, that slice is completed, and the check before the fifth ends the wait. This is where
    // the count of 4 comes from, out of the hundred slices that 10 s would have.
    on_slice = [this](int n) {
        if (n == 3)
            QTimer::singleShot(0, [this] { press(Qt::Key_Escape); });
    };
    Pause(10);
    EXPECT_EQ(slices, 4);
    EXPECT_EQ(Taste, 1);
}

// A slice's 0.1 s count from its start: what the event processing inside it runs is part of the slice,
// so a wait stays whole tenths and the abort key, seen at the next slice's start, ends it within two.
TEST_F(Plan, PauseCountsItsEventProcessingIntoTheSlices) {
    open_main();
    platform::set_delay_function(nullptr); // real waits
    QTimer busy;
    // The handler takes 20 ms and the timer is due again after 1 ms, so every slice finds work
    // waiting in its event processing.
    QObject::connect(&busy, &QTimer::timeout,
                     [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    busy.start(1); // due at every slice's event processing
    auto start = std::chrono::steady_clock::now();
    Pause(1.0f);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    busy.stop();
    // Counted into the slices, the processing leaves the wait at 1.0 s. The lower limit is a
    // little below that to leave room for clock rounding, the upper one is well below the 1.2 s of
    // added times.
    EXPECT_GE(took, 0.999);
    EXPECT_LT(took, 1.1) << "ten slices of 20 ms processing and 0.1 s waiting take 1.2 s";
}

// Builds the state of a running test by hand, with the timer on, the buttons dimmed and the wait
// cursor shown, and then checks which keys put it back. Characters must change nothing; Esc sets
// Taste, stores its key code, stops the timer and unlocks the panel.
TEST_F(Plan, AbortKeyWantsAVirtualKey) {
    open_main();
    SetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, 1);
    // Dims the buttons as one range, which depends on their numbers following each other from
    // BOXTEST_SENDEN to BOXTEST_ENDE.
    for (int c = BOXTEST_SENDEN; c <= BOXTEST_ENDE; c++)
        SetCtrlAttribute(boxtest, c, ATTR_DIMMED, 1);
    SetMouseCursor(VAL_HOUR_GLASS_CURSOR);
    // With the focus in a text field the characters arrive where an operator would type them, and
    // must not be taken for an abort there either.
    ui_testing::control_widget(boxtest, BOXTEST_SENDSTRING)->setFocus();
    for (Qt::Key plain : {Qt::Key_A, Qt::Key_5, Qt::Key_Space}) {
        SCOPED_TRACE(testing::Message() << "key 0x" << std::hex << plain);
        press(plain);
        EXPECT_EQ(Taste, 0) << plain;
    }
    EXPECT_EQ(attribute(BOXTEST_TIMER, ATTR_ENABLED), 1);
    EXPECT_FALSE(idle());

    // Cleared first, so that a status written by the key handler would be noticed.
    dmy1 = dmy2 = 0;
    press(Qt::Key_Escape);
    EXPECT_EQ(Taste, 1);
    EXPECT_EQ(Tastencode, VAL_ESC_VKEY);
    EXPECT_EQ(dmy1, 0) << "the key leaves the statuses alone";
    EXPECT_EQ(dmy2, 0);
    EXPECT_EQ(attribute(BOXTEST_TIMER, ATTR_ENABLED), 0);
    EXPECT_TRUE(idle());
}

class ErrorReport : public test::App {};

// The report decodes FehlerWort from the highest bit down, one line for each known bit: 0xC001 has
// 0x8000, 0x4000 and 0x0001 set and gives three lines in that order. A word without known bits
// leaves the heading alone.
TEST_F(ErrorReport, ShowsTheStatusBitsInOrder) {
    open_main();
    struct Case {
        int status;
        std::string text;
    } cases[] = {
        {0x8100, "Fehlermeldungen:\nGPIB error\nI/O completed\n"},
        {0x0000, "Fehlermeldungen:\n"},
        {0x0600, "Fehlermeldungen:\n"}, // bits 0x0400 and 0x0200 are never reported
        {0xC001, "Fehlermeldungen:\nGPIB error\nTime limit exceeded\nGPIB-PC in Device Clear State\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "status 0x" << std::hex << c.status);
        FehlerWort = c.status;
        Operator op;
        // Three dialogs follow one another: the question, the report asked for by its third
        // button, and the question again. The answers are queued in that order, and the report is
        // therefore op.seen[1].
        op.will(Operator::click("Fehler anzeigen"));
        op.will(Operator::key(Qt::Key_Return)); // the report
        op.will(Operator::click("Nein"));
        // The return value is the operator's final choice, 1 for "Nein" and 2 for "Ja". Looking at
        // the report in between does not count as an answer.
        EXPECT_EQ(FehlerMeldung(231), 1);
        ASSERT_EQ(op.seen.size(), 3u);
        EXPECT_EQ(op.seen[1].title, "IEC-Bus Fehler");
        EXPECT_EQ(op.seen[1].text, c.text) << std::hex << c.status;
    }

    // With all sixteen bits set, every line the report knows appears. The text is checked by its
    // length only, so a change to any of the messages also changes the 307 below.
    FehlerWort = 0xFFFF;
    Operator op;
    op.will(Operator::click("Fehler anzeigen"));
    op.will(Operator::key(Qt::Key_Return));
    op.will(Operator::click("Ja"));
    EXPECT_EQ(FehlerMeldung(230), 2);
    ASSERT_EQ(op.seen.size(), 3u);
    EXPECT_EQ(op.seen[1].text.size(), 307u);
}

// "Fehler anzeigen" names the bus library's cause of the last failed call below the status bits.
TEST_F(ErrorReport, NamesTheLibrarysCauseOfTheFailure) {
    open_main();
    // Naming a library that does not exist makes the next bus call fail in a predictable way, with
    // a cause that contains this path.
    gpib::reload_library("/nonexistent/libkv-no-such-gpib.so");
    ::testing::internal::CaptureStderr();
    // The status returned by the failed write goes into FehlerWort, the word the report decodes.
    // Standard error is captured around the call, which keeps any message printed there out of the
    // test output.
    FehlerWort = gpib::ibwrt(1, "1\r\n", 3);
    ::testing::internal::GetCapturedStderr();
    // The expected text below is built from the same cause. An empty one would make that
    // comparison say nothing about the cause line.
    ASSERT_FALSE(gpib::last_cause().empty());
    Operator op;
    op.will(Operator::click("Fehler anzeigen"));
    op.will(Operator::key(Qt::Key_Return));
    op.will(Operator::click("Nein"));
    EXPECT_EQ(FehlerMeldung(231), 1);
    ASSERT_EQ(op.seen.size(), 3u);
    EXPECT_EQ(op.seen[1].text, "Fehlermeldungen:\nGPIB error\nUrsache: " + gpib::last_cause() + "\n");
    EXPECT_NE(op.seen[1].text.find("/nonexistent/libkv-no-such-gpib.so cannot be loaded"), std::string::npos);
}

// Each block has an Operator of its own, so its queued answers and its list of seen dialogs start
// empty and the indexes count from the block's first dialog.
TEST_F(ErrorReport, QuestionsAndAnswers) {
    open_main();
    {
        Operator op;
        op.will(Operator::key(Qt::Key_Escape));
        // Esc counts as "Nein" and gives 1, although "Ja" has the focus and is the button for
        // Return. The answer is also left in dmy1.
        EXPECT_EQ(FehlerMeldung(231), 1);
        EXPECT_EQ(dmy1, 1);
        ASSERT_EQ(op.seen.size(), 1u);
        EXPECT_EQ(op.seen[0].title, "IEC-Bus Fehler");
        EXPECT_EQ(op.seen[0].text, "Programm beenden ?");
        EXPECT_EQ(op.seen[0].buttons, (std::vector<std::string>{"Nein", "Ja", "Fehler anzeigen"}));
        EXPECT_EQ(op.seen[0].focused, "Ja");
        EXPECT_EQ(op.seen[0].enter, "Ja");
    }
    {
        Operator op;
        op.will(Operator::key(Qt::Key_Return));
        dmy1 = 231;
        // dmy1 is passed in as the status and is overwritten with the answer during the call. Code
        // that still needs the status afterwards has to keep it elsewhere, which is what
        // FehlerWort is there for.
        EXPECT_EQ(FehlerMeldung(dmy1), 2);
        EXPECT_EQ(dmy1, 2) << "dmy1 holds the answer, not the status";
    }
    {
        Operator op;
        op.will(Operator::click("Fehler anzeigen"));
        op.will(Operator::key(Qt::Key_Return));
        op.will(Operator::key(Qt::Key_Escape));
        // The wait cursor is set as it would be during a run. The check at the end of the block
        // shows that it has been taken back once the questions are answered.
        SetMouseCursor(VAL_HOUR_GLASS_CURSOR);
        EXPECT_EQ(FehlerMeldung(231), 1);
        ASSERT_EQ(op.seen.size(), 3u);
        EXPECT_EQ(op.seen[2].buttons, (std::vector<std::string>{"Nein", "Ja"}))
            << "no third button the second time";
        EXPECT_EQ(op.seen[2].focused, "Ja");
        EXPECT_FALSE(ui_testing::wait_cursor_shown());
    }
}

// Runs a real test against a write that fails, and checks that the report still describes this
// write when a character key arrives before the question comes up.
TEST_F(ErrorReport, TheReportDecodesTheStatusOfTheFailedWrite) {
    struct Case {
        const char* name;
        bool key; // a character key during the settle time
    } cases[] = {{"failed write", false}, {"failed write and a character key", true}};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        writes = 0;
        // Mode 4 with one cycle is a short run. Its settle time of 0.3 s gives three slices, which
        // leaves time for a key to arrive after the first.
        plan(4, 0.3, 0, 0, 1);
        sim.fail_next("ibwrt");
        if (c.key)
            on_slice = [this](int n) {
                if (n == 1)
                    soon([this] { press(Qt::Key_A); });
            };
        Operator op;
        op.will(Operator::click("Fehler anzeigen"));
        op.will(Operator::key(Qt::Key_Return));
        op.will(Operator::click("Ja"));
        TestLauf();
        ASSERT_EQ(op.seen.size(), 3u) << c.name;
        const std::string& report = op.seen[1].text;
        EXPECT_NE(report.find("GPIB error\n"), std::string::npos) << c.name << ": " << report;
        // These two lines would appear if the word came from a call that had completed or had been
        // overwritten by some other value. The failed write has neither bit set.
        EXPECT_EQ(report.find("END or EOS detected"), std::string::npos) << c.name << ": " << report;
        EXPECT_EQ(report.find("I/O completed"), std::string::npos) << c.name << ": " << report;
    }
}

// The counterpart for the read: the writes go through and the read runs into its time limit, so
// the time limit line can come only from the status of the read.
TEST_F(ErrorReport, TheReportAfterAFailedReadDecodesTheRead) {
    open_main();
    plan(4, 0, 0, 0, 1);
    sim.read_timeouts(5, 1);
    Operator op;
    op.will(Operator::click("Fehler anzeigen"));
    op.will(Operator::key(Qt::Key_Return));
    op.will(Operator::click("Ja"));
    TestLauf();
    ASSERT_EQ(op.seen.size(), 3u);
    EXPECT_NE(op.seen[1].text.find("Time limit exceeded\n"), std::string::npos) << op.seen[1].text;
}

// Loads the real panel file without the fixture and compares it with what the program expects, in
// both directions. The callback table is registered before the panels are loaded, so their
// callback names can be looked up in it.
TEST(PanelFileOfTheProgram, HoldsEveryControlAndCallbackTheProgramUses) {
    SetCallbackTable(ohmstaffel_callbacks, ohmstaffel_callback_count);
    int main = LoadPanel(0, "Ohmstaffel.uir", BOXTEST);
    int ident = LoadPanel(0, "Ohmstaffel.uir", IDENT);
    int select = LoadPanel(0, "Ohmstaffel.uir", SELECT);
    int link = LoadPanel(0, "Ohmstaffel.uir", SCHNITTSTELLE);
    ASSERT_GT(main, 0);
    ASSERT_GT(ident, 0);
    ASSERT_GT(select, 0);
    ASSERT_GT(link, 0);
    // Control numbers are unique within a panel only, so each row names the panel as well, and the
    // special checks in the loop compare both. An empty callback means that the control has none.
    struct Expected {
        int panel, id;
        const char* kind;
        const char* callback;
    } expected[] = {
        {main, BOXTEST_READSTRING, "textdisplay", ""},
        {main, BOXTEST_POS1, "string", ""},
        {main, BOXTEST_POS2, "string", ""},
        {main, BOXTEST_WARTEN, "numeric", "CB_Wait"},
        {main, BOXTEST_WARTEZEIT, "numeric", "CB_Wait"},
        {main, BOXTEST_INTERVALL, "numeric", "CB_SetTime"},
        {main, BOXTEST_ANZAHL, "numeric", "CB_SetTime"},
        {main, BOXTEST_COUNT, "numdisplay", ""},
        {main, BOXTEST_DAUER, "textdisplay", ""},
        {main, BOXTEST_REST, "textdisplay", ""},
        {main, BOXTEST_SENDEN, "button", "CB_Senden"},
        {main, BOXTEST_SETBOX, "button", "CB_SetBox"},
        {main, BOXTEST_LESEN, "button", "CB_Lesen"},
        {main, BOXTEST_TESTEN, "button", "CB_Testen"},
        {main, BOXTEST_DAUERTEST, "button", "CB_Dauertest"},
        {main, BOXTEST_ENDE, "button", "CB_CancelBox"},
        {main, BOXTEST_SENDSTRING, "string", ""},
        {main, BOXTEST_ADRESSE, "textdisplay", ""},
        {main, BOXTEST_TIMER, "timer", "CB_Timer"},
        {main, BOXTEST_SELECT, "ring", "CB_Wait"},
        {main, BOXTEST_HINWEIS, "indicator", ""},
        {ident, IDENT_STELLEN, "numeric", ""},
        {ident, IDENT_OK, "button", "CB_OkSelect"},
        {ident, IDENT_CANCEL, "button", "CB_Cancel"},
        {select, SELECT_LISTE, "list", "CB_Select"},
        {select, SELECT_OK, "button", "CB_Select"},
        {select, SELECT_CANCEL, "button", "CB_CancelSelect"},
        {link, SCHNITTSTELLE_ART, "ring", "CB_SchnittstelleArt"},
        {link, SCHNITTSTELLE_PORT, "list", "CB_SchnittstellePort"},
        {link, SCHNITTSTELLE_GERAET, "list", "CB_SchnittstelleGeraet"},
        {link, SCHNITTSTELLE_PFAD, "string", ""},
        {link, SCHNITTSTELLE_BAUD, "ring", ""},
        {link, SCHNITTSTELLE_GRUPPE, "numeric", ""},
        {link, SCHNITTSTELLE_EINHEIT, "numeric", ""},
        {link, SCHNITTSTELLE_BCC, "ring", ""},
        {link, SCHNITTSTELLE_OK, "button", "CB_SchnittstelleOk"},
        {link, SCHNITTSTELLE_CANCEL, "button", "CB_SchnittstelleAbbruch"},
    };
    // Collects the callback names used by the controls and menus of all four panels. It is a set
    // because several controls share a callback, as settle time, dwell time and mode share
    // CB_Wait.
    std::set<std::string> named;
    for (int p : {main, ident, select, link}) {
        for (const auto& c : ui_testing::controls(p))
            named.insert(c.callback);
        for (const auto& m : ui_testing::menu_callbacks(p))
            named.insert(m);
    }
    for (const auto& e : expected) {
        SCOPED_TRACE(testing::Message()
                     << "panel " << e.panel << ", control " << e.id << " (" << e.kind << ")");
        // Without this flag a control missing from the file would pass unnoticed, since none of
        // the checks in the inner loop would be reached.
        bool found = false;
        for (const auto& c : ui_testing::controls(e.panel)) {
            if (c.id != e.id)
                continue;
            found = true;
            EXPECT_EQ(c.kind, e.kind) << e.id;
            EXPECT_EQ(c.callback, e.callback) << e.id;
            if (e.id == BOXTEST_SENDSTRING && e.panel == main) {
                // The limits on length and range belong to the panel file, so they are checked
                // here: changing one there alone would let in text or numbers the program does not
                // expect.
                EXPECT_EQ(c.max_length, 9);
            }
            if ((e.id == BOXTEST_POS1 || e.id == BOXTEST_POS2) && e.panel == main) {
                EXPECT_EQ(c.max_length, 11);
            }
            if (e.id == SCHNITTSTELLE_PFAD && e.panel == link) {
                EXPECT_EQ(c.max_length, 255) << "SerGeraet holds 255 bytes and its end";
            }
            if (e.id == IDENT_STELLEN && e.panel == ident) {
                EXPECT_EQ(c.min, 1);
                EXPECT_EQ(c.max, 6);
            }
            if ((e.id == SCHNITTSTELLE_GRUPPE || e.id == SCHNITTSTELLE_EINHEIT) && e.panel == link) {
                EXPECT_EQ(c.min, 0);
                EXPECT_EQ(c.max, 15);
            }
        }
        EXPECT_TRUE(found) << "control " << e.id << " of panel " << e.panel;
    }
    EXPECT_EQ(ui_testing::panel_callback(main), "CB_Boxtest");
    // Compares the whole list, so the number and the order of the menu items with a callback are
    // fixed too. A new item has to be added here in its place.
    EXPECT_EQ(
        ui_testing::menu_callbacks(main),
        (std::vector<std::string>{"CB_Suchen", "CB_Liste", "CB_Typ", "CB_Zuruecksetzen", "CB_Schnittstelle",
                                  "CB_Quit", "CB_Aufzeichnen", "CB_AufzeichnungEnde", "CB_PlanSpeichern",
                                  "CB_PlanLaden", "CB_Fehlerbild", "CB_Ueber"}));
    // Every callback the table offers is named somewhere, and every name is bound.
    named.erase("");
    named.insert(ui_testing::panel_callback(main));
    for (int i = 0; i < ohmstaffel_callback_count; ++i)
        EXPECT_TRUE(named.count(ohmstaffel_callbacks[i].name)) << ohmstaffel_callbacks[i].name;
    // The loop above showed that each name in the table is used. If the sizes are equal too, the
    // files name nothing beyond the table, provided that no name is listed there twice.
    EXPECT_EQ(static_cast<int>(named.size()), ohmstaffel_callback_count);
    // This test has no fixture to clean up after it, so it discards the four panels itself.
    for (int p : {main, ident, select, link})
        DiscardPanel(p);
}

} // namespace
