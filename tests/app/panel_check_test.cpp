// Panel files that would let the program copy past its buffers: the real program refuses to start on
// each with one line naming the control, and the decade count stays 1 to 6 whatever the file allows.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>

#include "tests/support/app_fixture.h"

namespace {

// Builds faulty variants of the shipped panel file and checks how they are met. One test writes
// each variant beside a copy of the program, runs that copy as its own process and looks for the
// exact refusal on its error output. The other loads a variant with a wide decade range into the
// test process and calls the OK callback directly, to show that the count is limited there too. In
// both, panel_file reads the original, changed alters one control in memory and write stores the
// result, so the shipped file is never touched.
QJsonObject panel_file() {
    QFile f(KV_PANEL_FILE);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Changes the control `name` of the panel with the resource id; an empty change removes it.
QJsonObject changed(int resource, const char* name, std::function<void(QJsonObject&)> change) {
    // Qt's toArray and toObject hand out copies, so a change has to be stored back at each level:
    // control, panel, list of panels, file. Leave out one step and the file comes back unaltered.
    // A name that matches no control also gives the file unaltered.
    QJsonObject file = panel_file();
    QJsonArray panels = file["panels"].toArray();
    for (int p = 0; p < panels.size(); ++p) {
        QJsonObject panel = panels[p].toObject();
        if (panel["resource"].toInt() != resource)
            continue;
        QJsonArray controls = panel["controls"].toArray();
        for (int c = 0; c < controls.size(); ++c) {
            QJsonObject control = controls[c].toObject();
            if (control["name"].toString() != name)
                continue;
            if (change) {
                change(control);
                controls[c] = control;
            } else {
                controls.removeAt(c);
            }
            // Leaves the loop after the first match, which also means the index is not used again
            // once an element was removed.
            break;
        }
        panel["controls"] = controls;
        panels[p] = panel;
    }
    file["panels"] = panels;
    return file;
}

// Makes a change that adds or overwrites one field. The lambda keeps the key as a pointer, so pass
// a literal.
std::function<void(QJsonObject&)> set(const char* key, QJsonValue value) {
    return [key, value](QJsonObject& o) { o[key] = value; };
}

// The resource picks the panel: 1 is BOXTEST, 2 IDENT and 3 SELECT. The expected line is kept
// without its newline, which the test adds.
struct Case {
    const char* name;
    int resource;
    const char* control;
    std::function<void(QJsonObject&)> change;
    const char* line;
};

// Built once, at the first call, and shared by reference. The cases cover a length or range that
// is too wide, a control of the wrong kind and a control that is absent.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"send text longer than SendString", 1, "BOXTEST_SENDSTRING", set("maxLength", 100),
         "Ohmstaffel: Ohmstaffel.uir: BOXTEST_SENDSTRING (panel BOXTEST, control 20) may hold at most 9 "
         "bytes, not "
         "100"},
        {"first setting one byte too long", 1, "BOXTEST_POS1", set("maxLength", 12),
         "Ohmstaffel: Ohmstaffel.uir: BOXTEST_POS1 (panel BOXTEST, control 5) may hold at most 11 bytes, not "
         "12"},
        {"second setting a display", 1, "BOXTEST_POS2",
         [](QJsonObject& o) {
             // The control keeps its id and name, so it is still found, and the refusal has to be
             // about its kind.
             o["kind"] = "textdisplay";
             o.remove("maxLength");
         },
         "Ohmstaffel: Ohmstaffel.uir: BOXTEST_POS2 (panel BOXTEST, control 6) must be a string input, not a "
         "text "
         "display"},
        {"read-back display an input", 1, "BOXTEST_READSTRING",
         [](QJsonObject& o) {
             o["kind"] = "string";
             // The length of 200 is not what gets reported: the expected line speaks of the kind
             // alone.
             o["maxLength"] = 200;
         },
         "Ohmstaffel: Ohmstaffel.uir: BOXTEST_READSTRING (panel BOXTEST, control 3) must be a text display, "
         "not a "
         "string input"},
        {"eleven decades", 2, "IDENT_STELLEN", set("max", 11),
         "Ohmstaffel: Ohmstaffel.uir: IDENT_STELLEN (panel IDENT, control 3) must stay within 1 to 6, not 1 "
         "to 11"},
        {"fifty decades", 2, "IDENT_STELLEN", set("max", 50),
         "Ohmstaffel: Ohmstaffel.uir: IDENT_STELLEN (panel IDENT, control 3) must stay within 1 to 6, not 1 "
         "to 50"},
        {"minus five decades", 2, "IDENT_STELLEN", set("min", -5),
         "Ohmstaffel: Ohmstaffel.uir: IDENT_STELLEN (panel IDENT, control 3) must stay within 1 to 6, not -5 "
         "to 6"},
        {"decade count a text", 2, "IDENT_STELLEN",
         [](QJsonObject& o) {
             // Replaces the whole entry, so nothing numeric is left over, but repeats id 3 and the
             // name by which the control is known.
             o = QJsonObject{{"id", 3}, {"name", "IDENT_STELLEN"}, {"kind", "string"}, {"maxLength", 100}};
         },
         "Ohmstaffel: Ohmstaffel.uir: IDENT_STELLEN (panel IDENT, control 3) must be a numeric input, not a "
         "string "
         "input"},
        {"settle time of a billion seconds", 1, "BOXTEST_WARTEN", set("max", 1e9),
         "Ohmstaffel: Ohmstaffel.uir: BOXTEST_WARTEN (panel BOXTEST, control 7) must stay within 0 to 86400, "
         "not 0 "
         "to 1e+09"},
        {"cycle count beyond a short", 1, "BOXTEST_ANZAHL",
         [](QJsonObject& o) {
             // The type has to become int as well, because 100000 does not fit a short, whose
             // largest value is 32767.
             o["type"] = "int";
             o["max"] = 100000;
         },
         "Ohmstaffel: Ohmstaffel.uir: BOXTEST_ANZAHL (panel BOXTEST, control 10) must stay within 0 to "
         "32767, not 0 "
         "to 100000"},
        {"cycles-left display missing", 1, "BOXTEST_COUNT", nullptr,
         "Ohmstaffel: Ohmstaffel.uir: panel BOXTEST has no control 11 (BOXTEST_COUNT)"},
        {"mode a numeric input", 1, "BOXTEST_SELECT",
         [](QJsonObject& o) {
             o["kind"] = "numeric";
             o.remove("items");
             // The range 1 to 4 equals the four modes, so the numbers would fit; the kind alone is
             // refused.
             o["min"] = 1;
             o["max"] = 4;
         },
         "Ohmstaffel: Ohmstaffel.uir: BOXTEST_SELECT (panel BOXTEST, control 23) must be a ring, not a "
         "numeric "
         "input"},
        {"list of listeners a display", 3, "SELECT_LISTE",
         [](QJsonObject& o) {
             o["kind"] = "textdisplay";
             o.remove("type");
             o.remove("callback");
         },
         "Ohmstaffel: Ohmstaffel.uir: SELECT_LISTE (panel SELECT, control 2) must be a list box, not a text "
         "display"},
    };
    return table;
}

void write(const QString& path, const QJsonObject& file) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(file).toJson());
}

TEST(PanelCheck, TheProgramRefusesAPanelFileWhoseControlsDoNotFitItsBuffers) {
    // The program finds its panel file beside itself: a copy of it in a folder of its own.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString program = dir.filePath("Ohmstaffel");
    // QFile::copy takes the permissions along, so the copy can be run. The panel file beside it is
    // rewritten for each case.
    ASSERT_TRUE(QFile::copy(KV_PROGRAM, program));
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        write(dir.filePath("Ohmstaffel.uir"), changed(c.resource, c.control, c.change));
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Lets the program start without a screen; the next line points it to the simulated bus
        // library instead of a real one.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("KV_GPIB", KV_SIM_LIBRARY);
        run.setProcessEnvironment(env);
        run.start(program, {});
        // A program that accepted the file would go on running, so the limit of 20 seconds turns
        // acceptance into a failure instead of a hang.
        ASSERT_TRUE(run.waitForFinished(20000)) << c.name << ": the program did not stop";
        std::string err = run.readAllStandardError().toStdString();
        EXPECT_NE(run.exitCode(), 0) << c.name;
        // The newline makes the match reach the end of the line, so "not 1 to 11" would not pass
        // for "not 1 to 110". Other output before or after is allowed.
        EXPECT_NE(err.find(std::string(c.line) + "\n"), std::string::npos) << c.name << "\n" << err;
        std::printf("%-36s | %s\n", c.name, c.line);
    }
}

class DecadeCount : public test::App {};

TEST_F(DecadeCount, StaysOneToSixWhateverTheFileAllows) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString path = dir.filePath("wide.uir");
    QJsonObject file = changed(2, "IDENT_STELLEN", [](QJsonObject& o) {
        // The wide range lets values such as 50 and -5 through SetCtrlVal, whose success is
        // asserted below, so the limit seen in Stellen comes from the callback and not from the
        // control.
        o["min"] = -50;
        o["max"] = 50;
    });
    write(path, file);
    ident_panel = LoadPanel(0, path.toUtf8().constData(), IDENT);
    ASSERT_GT(ident_panel, 0);
    // The pairs lie on and beside both edges: 6 stays 6 and 7 becomes 6, 1 stays 1 and 0 becomes
    // 1.
    struct Row {
        int typed, kept;
    } rows[] = {{11, 6}, {50, 6}, {7, 6}, {-5, 1}, {0, 1}, {4, 4}, {1, 1}, {6, 6}};
    for (auto r : rows) {
        SCOPED_TRACE(testing::Message() << "typed " << r.typed);
        ASSERT_EQ(SetCtrlVal(ident_panel, IDENT_STELLEN, r.typed), 0);
        InstallPopup(ident_panel);
        CB_OkSelect(ident_panel, IDENT_OK, EVENT_COMMIT, nullptr, 0, 0);
        EXPECT_EQ(Stellen, r.kept) << r.typed;
    }
}

} // namespace
