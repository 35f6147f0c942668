// The menus as an operator meets them: the keys that open them, the reset that asks first, the item
// that ends a recording only while one runs, "Über Ohmstaffel", and the line "Letzter Lauf".
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include <unistd.h>

#include <cstdio>
#include <set>

#include "app/Einstellungen.h"
#include "app/Hilfe.h"
#include "app/Laufergebnis.h"
#include "app/Protokoll.h"
#include "app/Seriell.h"
#include "platform/gpib/gpib.h"
#include "tests/support/app_fixture.h"

namespace {

using test::Operator;
using test::Script;

// Gives the popup that Qt currently has on top if it is a menu, and null when none is up or when
// the popup is some other widget. The tests use that null as the sign for "no menu open".
QMenu* open_menu() {
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// Fixture for the menu tests on the real main panel. The helpers send keys through the window,
// wait for popups and compare an item's attribute with its QAction. Open the panel with
// open_main() before using alt() or dimmed(), since both need the loaded main panel.
class Menue : public test::App {
  protected:
    // Ends a recording that a failed assertion may have left running and sets the global
    // Verbindung back to the bus, because the "Über" test switches it to RS-232. All of this has
    // to happen before the base class takes the program down.
    void TearDown() override {
        ProtokollStop();
        ProtokollEnde();
        Verbindung = VERBINDUNG_IEC;
        test::App::TearDown();
    }
    // The key goes to the native window and not to a widget, so it takes Qt's normal path for
    // window input, where Alt and a letter are matched against the menu titles. The window must
    // have been shown before, or windowHandle() is null.
    void alt(Qt::Key key) { QTest::keyClick(main_window()->windowHandle(), key, Qt::AltModifier); }
    // Waits for the event loop to show a menu (or to close every one).
    bool menu_shown(bool shown) {
        // Gives back whether the wanted state was reached within two seconds. Opening and closing
        // both pass through the event loop, so a check without waiting could still see the old
        // state.
        return QTest::qWaitFor([shown] { return (open_menu() != nullptr) == shown; }, 2000);
    }
    // Reads the dimmed state of an item in two ways, through the panel library's attribute and
    // through the enabled state of its QAction, and expects them to agree. The value starts at -1,
    // so a call that fails to fill it in passes neither for dimmed nor for enabled.
    int dimmed(int item) {
        int v = -1;
        EXPECT_EQ(GetMenuBarAttribute(GetPanelMenuBar(boxtest), item, ATTR_DIMMED, &v), 0);
        QAction* action = ui_testing::menu_action(boxtest, item);
        EXPECT_EQ(action != nullptr && !action->isEnabled(), v == 1) << "the attribute is the item's state";
        return v;
    }
    // Makes a fresh directory and names a file in it without creating the file. mkdtemp writes the
    // real name over the six X, so the template has to be a writable array. The caller removes the
    // file first and the directory after it.
    std::string results_file() {
        char dir[] = "/tmp/menue-XXXXXX";
        EXPECT_NE(mkdtemp(dir), nullptr);
        return std::string(dir) + "/lauf.csv";
    }
};

// Alt and the underlined letter open a menu on the main panel; Esc closes it again.
TEST_F(Menue, AltAndTheLetterOpenTheMenu) {
    // The & in the expected texts marks the underlined letter, so a letter moved to another place
    // fails here even if the wording stays the same.
    struct Case {
        Qt::Key key;
        const char* title;
        const char* first_item;
    } cases[] = {
        {Qt::Key_I, "&IEC-Bus", "&Bus durchsuchen"},
        {Qt::Key_P, "&Protokoll", "&Aufzeichnen in Datei …"},
        {Qt::Key_A, "&Ansicht", "&Fehlerbild"},
        {Qt::Key_H, "&Hilfe", "Ü&ber Ohmstaffel"},
    };
    open_main();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        alt(c.key);
        // Assertions and not expectations from here on: open_menu() would be null without a menu,
        // and front() on an empty list of actions is undefined.
        ASSERT_TRUE(menu_shown(true)) << "no menu opened";
        QMenu* menu = open_menu();
        EXPECT_EQ(menu->title().toStdString(), c.title);
        ASSERT_FALSE(menu->actions().isEmpty());
        EXPECT_EQ(menu->actions().front()->text().toStdString(), c.first_item);
        // Esc is sent to the menu itself, and the loop waits until it is closed. Otherwise the
        // next title's Alt key would arrive while the old popup still holds the keyboard.
        QTest::keyClick(menu, Qt::Key_Escape);
        ASSERT_TRUE(menu_shown(false));
        // Taste is the flag that an Esc on the panel sets to 1 to abort a run. That it is still 0
        // shows that the popup kept the key for itself.
        EXPECT_EQ(Taste, 0) << "neither the menu's keys nor its Esc reach the panel";
    }
}

// Within a menu, every item has a letter of its own.
TEST_F(Menue, EveryItemHasALetterOfItsOwnInItsMenu) {
    open_main();
    QWidget* window = main_window();
    auto* bar = window->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    std::set<int> titles;
    for (QAction* m : bar->actions()) {
        SCOPED_TRACE(m->text().toStdString());
        int title_key = QKeySequence::mnemonic(m->text())[0].toCombined();
        EXPECT_NE(title_key, 0) << "a menu without a letter";
        // insert() reports false in its second member when the key is already in the set, which is
        // how a duplicate shows up.
        EXPECT_TRUE(titles.insert(title_key).second) << "two menus share a letter";
        // A new set for each menu: the same letter may occur in two different menus, because only
        // one of them is open at a time.
        std::set<int> items;
        for (QAction* item : m->menu()->actions()) {
            int key = QKeySequence::mnemonic(item->text())[0].toCombined();
            EXPECT_NE(key, 0) << item->text().toStdString() << ": no letter";
            EXPECT_TRUE(items.insert(key).second) << item->text().toStdString() << ": its letter is taken";
        }
    }
}

// A menu opened with its keys during continuous reading leaves the reading and its lock alone; Esc
// in the menu closes only the menu, Esc on the panel then ends the reading as before; a letter in
// the menu chooses its item, which ends the reading as a click does.
TEST_F(Menue, AMenuOpenedByItsKeysDuringAReadingKeepsTheRunAndItsKeys) {
    struct Case {
        const char* name;
        Qt::Key in_menu; // pressed in the open menu
        bool quits;
    } cases[] = {
        {"Esc in the menu, then Esc on the panel", Qt::Key_Escape, false},
        {"B&eenden chosen by its letter", Qt::Key_E, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases end the reading, the second one by choosing the item that quits, so each
        // begins with a restarted program and a newly opened panel.
        restart();
        open_main();
        sim.preset(5, "123456");
        int reads = 0;
        // Counts the bus calls whose text begins with "ibrd"; rfind with position 0 looks at the
        // beginning only. The count is the clock of the script: if it grows, the reading is going
        // on.
        gpib::set_call_observer([&](std::string_view line) {
            if (line.rfind("ibrd", 0) == 0)
                ++reads;
        });
        Operator op; // no popup may come: none is answered
        Script script;
        int reads_at_open = -1;
        bool locked_with_menu = false, locked_after_menu = false;
        // The run counts as locked when four signs agree: the state is reading, the read button
        // and the test button are both dimmed, and the wait cursor is shown.
        auto locked = [this] {
            return Lauf == LAUF_LESEN && attribute(BOXTEST_LESEN, ATTR_DIMMED) == 1 &&
                   attribute(BOXTEST_TESTEN, ATTR_DIMMED) == 1 && ui_testing::wait_cursor_shown();
        };
        script.when([&] { return reads >= 3; }, [&] { alt(Qt::Key_I); });
        // Notes the count at which the menu was first seen. The steps depend on their order, as
        // the next condition is measured from this number; with the initial -1 it would hold after
        // four reads already.
        script.when([&] { return open_menu() != nullptr; }, [&] { reads_at_open = reads; });
        // Five more reads with the popup up prove that the menu does not stop the loop. If the
        // menu is seen at read 4, for example, the key is sent into it at read 9 or later.
        script.when([&] { return reads >= reads_at_open + 5; },
                    [&] {
                        locked_with_menu = locked();
                        QTest::keyClick(open_menu(), c.in_menu);
                    });
        // Added for the Esc case alone. Choosing the quit item ends the reading, so the further
        // reads this step waits for would not come, and script.done() would report a step left
        // over.
        if (!c.quits)
            script.when([&] { return open_menu() == nullptr && reads >= reads_at_open + 10; },
                        [&] {
                            locked_after_menu = locked();
                            press(Qt::Key_Escape);
                        });
        // Blocks until the reading has ended; the script's keys arrive through the event
        // processing inside it.
        EXPECT_EQ(commit(BOXTEST_LESEN, CB_Lesen), 0);
        // The observer holds a reference to the local reads, so it has to be taken off before this
        // round of the loop ends.
        gpib::set_call_observer(nullptr);
        EXPECT_TRUE(script.done());
        EXPECT_TRUE(locked_with_menu) << "the reading went on, locked, while the menu was open";
        // For the quit case the flag has to stay false, since the step that sets it was not queued
        // there.
        EXPECT_EQ(locked_after_menu, !c.quits) << "Esc in the menu must not end the reading";
        EXPECT_TRUE(op.seen.empty());
        EXPECT_EQ(Lauf, LAUF_KEINER);
        EXPECT_TRUE(idle());
        EXPECT_EQ(menu_shown(false), true);
    }
}

// "Einstellungen zurücksetzen" asks first; only "Ja" forgets, and then it says so.
TEST_F(Menue, ResettingAsksFirstAndSaysWhenItIsDone) {
    struct Case {
        const char* name;
        Operator::Answer answer;
        bool forgets;
    } cases[] = {
        {"Ja", Operator::click("Ja"), true},
        {"Nein", Operator::click("Nein"), false},
        {"Esc", Operator::key(Qt::Key_Escape), false},
        {"Return", Operator::key(Qt::Key_Return), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        open_main();
        // The plan's defaults are set before the settings are opened, and the 77 cycles are
        // entered after that, so the 77 is a change the operator made and not a start value.
        PlanVorgaben();
        ASSERT_EQ(EinstellungenOeffnen(), 0);
        SetCtrlVal(boxtest, BOXTEST_ANZAHL, static_cast<short>(77));
        // Setting the value alone runs no callback. The commit does, and the next lines make sure
        // that this has stored 77, as otherwise there would be nothing for the reset to forget.
        commit(BOXTEST_ANZAHL, CB_SetTime);
        double cycles = 0;
        ASSERT_EQ(EinstellungZahl("Plan/Zyklen", &cycles), 0);
        ASSERT_EQ(cycles, 77);
        Operator op;
        op.will(c.answer);
        // Queued in every case, although the note comes only after "Ja". In the three refusing
        // cases it stays unused, which the check for exactly one dialog seen confirms.
        op.will(Operator::key(Qt::Key_Return)); // the note that it is done
        ui_testing::menu_action(boxtest, MENUBAR_ZURUECKSETZEN)->trigger();
        ASSERT_GE(op.seen.size(), 1u);
        const auto& ask = op.seen[0];
        EXPECT_EQ(ask.title, "Einstellungen zurücksetzen");
        EXPECT_EQ(ask.text.rfind("Einstellungen zurücksetzen ?\n", 0), 0u) << ask.text;
        EXPECT_NE(ask.text.find("Alle gemerkten Einstellungen"), std::string::npos) << ask.text;
        EXPECT_EQ(ask.buttons, (std::vector<std::string>{"Nein", "Ja"}));
        // The default button and the focused button are checked separately, because Return can act
        // through either of them. Both are "Nein", so the Return case ends like a refusal.
        EXPECT_EQ(ask.enter, "Nein") << "a Return out of habit keeps everything";
        EXPECT_EQ(ask.focused, "Nein");
        short shown = 0;
        GetCtrlVal(boxtest, BOXTEST_ANZAHL, &shown);
        // EinstellungZahl gives 0 when it finds the key and fills in cycles. After a refusal the
        // same call therefore also proves that the stored number is still 77.
        bool remembered = EinstellungZahl("Plan/Zyklen", &cycles) == 0;
        if (c.forgets) {
            ASSERT_EQ(op.seen.size(), 2u) << "no word that it was done";
            EXPECT_EQ(op.seen[1].title, "Einstellungen zurücksetzen");
            EXPECT_NE(op.seen[1].text.find("vergessen"), std::string::npos) << op.seen[1].text;
            EXPECT_FALSE(remembered);
            EXPECT_EQ(shown, 1) << "the panel file's cycles";
        } else {
            EXPECT_EQ(op.seen.size(), 1u);
            EXPECT_TRUE(remembered);
            EXPECT_EQ(cycles, 77);
            EXPECT_EQ(shown, 77);
        }
    }
}

// "Aufzeichnung beenden" is offered only while a results file is open.
TEST_F(Menue, EndingARecordingIsOfferedOnlyWhileOneRuns) {
    open_main();
    EXPECT_EQ(dimmed(MENUBAR_AUFZEICHNUNG_ENDE), 1) << "nothing recorded at the start";
    EXPECT_EQ(dimmed(MENUBAR_AUFZEICHNEN), 0);
    std::string file = results_file();
    ASSERT_EQ(ProtokollStart(file.c_str()), 0);
    EXPECT_EQ(dimmed(MENUBAR_AUFZEICHNUNG_ENDE), 0);
    ui_testing::menu_action(boxtest, MENUBAR_AUFZEICHNUNG_ENDE)->trigger();
    EXPECT_EQ(dimmed(MENUBAR_AUFZEICHNUNG_ENDE), 1);
    std::string folder = file.substr(0, file.rfind('/'));
    // A directory cannot be opened for writing, which makes this a start that fails without any
    // need to change permissions.
    EXPECT_NE(ProtokollStart(folder.c_str()), 0) << "a folder is no results file";
    EXPECT_EQ(dimmed(MENUBAR_AUFZEICHNUNG_ENDE), 1) << "a file that failed to open records nothing";
    // ProtokollStart has already returned while its message box is still up, so no answer can be
    // given in a dialog loop. The visible boxes are closed by hand to keep them out of the
    // following steps.
    for (QWidget* w : QApplication::topLevelWidgets()) // its notice waits for nobody
        if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible())
            box->close();
    ASSERT_EQ(ProtokollStart(file.c_str()), 0);
    ProtokollStop();
    EXPECT_EQ(dimmed(MENUBAR_AUFZEICHNUNG_ENDE), 1);
    std::remove(file.c_str());
    // rmdir removes empty directories only, hence the file goes first.
    rmdir(file.substr(0, file.rfind('/')).c_str());
}

// Each call is wrong in one respect: a panel without a menu bar gives 0, while an unknown panel,
// item or bar and an attribute that items do not support each give an error code. An unknown menu
// bar is reported with the code for a bad panel.
TEST_F(Menue, MenuBarAttributesRefuseWhatIsNoMenuItem) {
    open_main();
    int bar = GetPanelMenuBar(boxtest);
    EXPECT_GT(bar, 0);
    EXPECT_EQ(GetPanelMenuBar(ident_panel), 0) << "a popup has no menu bar";
    EXPECT_EQ(GetPanelMenuBar(9999), UIE_BAD_PANEL);
    EXPECT_EQ(SetMenuBarAttribute(bar, 9999, ATTR_DIMMED, 1), UIE_BAD_CONTROL);
    EXPECT_EQ(SetMenuBarAttribute(bar, MENUBAR_QUIT, ATTR_VISIBLE, 0), UIE_ATTRIBUTE);
    EXPECT_EQ(SetMenuBarAttribute(9999, MENUBAR_QUIT, ATTR_DIMMED, 1), UIE_BAD_PANEL);
    EXPECT_EQ(dimmed(MENUBAR_QUIT), 0) << "nothing was changed";
}

// "Über Ohmstaffel": version, licence, and what the decade is reached through.
TEST_F(Menue, AboutNamesVersionLicenceAndWhatIsBehindTheBus) {
    struct Case {
        const char* name;
        gpib::BusKind bus;
        short link;
        const char* link_text;
        const char* bus_text;
    } cases[] = {
        {"simulator", {gpib::BusKind::simulator, ""}, VERBINDUNG_IEC, "IEC-Bus", "SIMULIERTER IEC-BUS"},
        {"adapter",
         {gpib::BusKind::adapter, "tcp:[::1]:1234"},
         VERBINDUNG_IEC,
         "IEC-Bus",
         "IEC-BUS über Adapter tcp:[::1]:1234"},
        {"gateway", {gpib::BusKind::lan, "10.0.0.7"}, VERBINDUNG_IEC, "IEC-Bus", "IEC-BUS über LAN 10.0.0.7"},
        {"board",
         {gpib::BusKind::board, ""},
         VERBINDUNG_IEC,
         "IEC-Bus",
         "IEC-Bus-Karte (Bibliothek /usr/lib/libgpib.so.0)"},
        {"RS-232",
         {gpib::BusKind::simulator, ""},
         VERBINDUNG_RS232,
         "RS-232 COM2, 19200 Baud, Gruppe 3, Einheit 4, ohne Blockprüfung",
         "SIMULIERTER IEC-BUS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Verbindung = c.link;
        // Set for every row, but it is the RS-232 row that expects them in the text: port 2
        // becomes COM2, and SerBcc 0 becomes "ohne Blockprüfung".
        SerPort = 2;
        SerBaud = 19200;
        SerGruppe = 3;
        SerEinheit = 4;
        SerBcc = 0;
        std::string text = UeberText(c.bus, "/usr/lib/libgpib.so.0");
        EXPECT_EQ(text.rfind("Ohmstaffel 1.", 0), 0u) << text;
        EXPECT_NE(text.find("Lizenz: proprietär"), std::string::npos) << text;
        // The line breaks on both sides pin down the whole line. "IEC-Bus" must be all that stands
        // there, with no serial settings behind it. The bus line below is checked from its
        // beginning only.
        EXPECT_NE(text.find(std::string("\nVerbindung zur Dekade: ") + c.link_text + "\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find(std::string("\nIEC-Bus: ") + c.bus_text), std::string::npos) << text;
    }
}

// Alt+H and the item's letter bring it up, on the bus the program is on.
TEST_F(Menue, AboutComesFromTheHelpMenuByKeys) {
    open_main();
    Operator op;
    op.will(Operator::key(Qt::Key_Return));
    Script script;
    // Queued before Alt+H is sent. It presses B, the letter marked in "Ü&ber Ohmstaffel", as soon
    // as the menu is up.
    script.when([] { return open_menu() != nullptr; }, [] { QTest::keyClick(open_menu(), Qt::Key_B); });
    alt(Qt::Key_H);
    // Waits for two things, that the box was seen and that no popup is left, so the test does not
    // end with the dialog still open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !op.seen.empty() && ui_testing::popups_up() == 0; }, 3000));
    EXPECT_EQ(op.seen[0].title, "Über Ohmstaffel");
    EXPECT_NE(op.seen[0].text.find("IEC-Bus: SIMULIERTER IEC-BUS"), std::string::npos) << op.seen[0].text;
    EXPECT_EQ(op.seen[0].buttons, (std::vector<std::string>{"OK"}));
}

// "Letzter Lauf": counts with German thousands separators.
TEST(Laufergebnis, CountsHaveGermanThousandsSeparators) {
    struct Case {
        const char* name;
        LaufBilanz bilanz;
        const char* text;
    } cases[] = {
        {"small counts",
         {"Testlauf", 110, 0, 0, 2.2, "alle Zyklen durchlaufen", 0},
         "Testlauf beendet: 110 Schritte, 0 Abweichungen, 0 Übertragungsfehler, 2,2 s, alle Zyklen "
         "durchlaufen"},
        {"one of each",
         {"Testlauf", 1, 1, 1, 0.1, "Ja im Fehlerbericht", 0},
         "Testlauf beendet: 1 Schritt, 1 Abweichung, 1 Übertragungsfehler, 0,1 s, Ja im Fehlerbericht"},
        {"999 and 1000",
         {"Dauertest", 1000, 999, 1001, 61, "vom Bediener beendet", 0},
         "Dauertest beendet: 1.000 Schritte, 999 Abweichungen, 1.001 Übertragungsfehler, 0 Std 1 Min 1 s, "
         "vom "
         "Bediener beendet"},
        {"millions of readings",
         {"Dauernd lesen", 6652574, 0, 12345, 36000, "mit Taste beendet", 1},
         "Dauernd lesen beendet: 6.652.574 Lesungen, 12.345 Übertragungsfehler, 10 Std 0 Min 0 s, mit Taste "
         "beendet"},
        {"weeks of endurance",
         {"Dauertest", 123456789012LL, 100000, 0, 3600.0 * 1234 + 5, "Programm beendet", 0},
         "Dauertest beendet: 123.456.789.012 Schritte, 100.000 Abweichungen, 0 Übertragungsfehler, 1.234 Std "
         "0 "
         "Min 5 s, Programm beendet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char text[256];
        LaufergebnisText(&c.bilanz, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
}

// The longest line the program writes is seen whole on the panel at its size, beside a recording.
TEST_F(Menue, TheWholeEndOfRunLineIsSeenOnThePanel) {
    open_main();
    std::string file = results_file();
    ASSERT_EQ(ProtokollStart(file.c_str()), 0); // its display stands below the line
    const LaufBilanz longest{"Dauertest",
                             6652574,
                             6652574,
                             6652574,
                             3600.0 * 9999,
                             "vom Bediener beendet (Taste zwischen den Zyklen)",
                             0};
    LaufergebnisZeigen(&longest);
    auto* label = qobject_cast<QLabel*>(ui_testing::control_widget(boxtest, BOXTEST_LAUFERGEBNIS));
    ASSERT_NE(label, nullptr);
    // The text goes onto its widget at the panel's next turn.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return label->text().toStdString() == text_of(BOXTEST_LAUFERGEBNIS); }, 2000));
    std::string shown = label->text().toStdString();
    // The end of the reason is the last part of the line, so finding it shows that the text was
    // not cut off on its way to the label.
    ASSERT_NE(shown.find("(Taste zwischen den Zyklen)"), std::string::npos);
    // The room the text needs at the label's width, against the room it has.
    int need_width = label->wordWrap() ? label->width() : label->sizeHint().width();
    // With word wrap the width is given and the text grows downwards, so the height is worked out
    // for that width. Without wrap the size hint gives the room for the text in both directions.
    int need_height = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
    EXPECT_LE(need_width, label->width()) << shown;
    EXPECT_LE(need_height, label->height()) << shown;
    // Nothing else on the panel covers it, and the panel shows all of it.
    QWidget* body = label->parentWidget();
    // A widget's geometry is in its parent's coordinates. That is why it can be compared directly
    // with the parent's own rectangle and with the geometry of its siblings.
    EXPECT_TRUE(body->rect().contains(label->geometry()));
    for (QObject* child : body->children()) {
        // children() also returns objects that are no widgets, which the cast turns into null.
        // Hidden widgets are passed over, as they cover nothing.
        auto* w = qobject_cast<QWidget*>(child);
        if (w != nullptr && w != label && w->isVisible()) {
            EXPECT_FALSE(w->geometry().intersects(label->geometry())) << w->objectName().toStdString();
        }
    }
    ProtokollStop();
    std::remove(file.c_str());
    rmdir(file.substr(0, file.rfind('/')).c_str());
}

} // namespace
