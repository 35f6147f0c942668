// Under a real X server: the program's three panels, shown by the real run-time from Ohmstaffel.uir,
// each saved as a picture into the build folder. Each picture is held against the panel file: every
// control is there, in its place, with its texts, and something is drawn where it stands.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include <map>
#include <set>

#include "app/Fehlerbild.h"
#include "app/Laufergebnis.h"
#include "app/Ohmstaffel.h"
#include "app/Protokoll.h"
#include "app/Seriell.h"
#include "driver/kv.h"
#include "platform/gpib/gpib.h"
#include "tests/support/ui_testing.h"
#include "view/cycle_chart.h"
#include "view/fault_grid.h"
#include "view/fault_picture_window.h"
#include "view/view.h"

namespace {

// Every text a panel's widgets show.
std::set<QString> shown_texts(QWidget* window) {
    // The title comes first, then each visible widget adds its text. Being a set, the result
    // answers only whether a text is shown somewhere in the window, not where or how often.
    std::set<QString> out{window->windowTitle()};
    for (auto* w : window->findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would show if the window did, so the answer holds
        // even before the window is on screen, and texts of hidden controls stay out.
        if (!w->isVisibleTo(window))
            continue;
        // Button texts double an ampersand to show one, so "&&" is turned back into "&", the form
        // the panel file is compared in. A combo box or list gives all its entries, not just the
        // selected one.
        if (auto* l = qobject_cast<QLabel*>(w))
            out.insert(l->text());
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            out.insert(b->text().replace("&&", "&"));
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            out.insert(e->text());
        else if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i)
                out.insert(c->itemText(i));
        else if (auto* list = qobject_cast<QListWidget*>(w))
            for (int i = 0; i < list->count(); ++i)
                out.insert(list->item(i)->text());
    }
    // Menu entries are actions, not widgets, so the loop above does not reach them. Titles and
    // their direct items are taken; submenus are not followed.
    for (auto* bar : window->findChildren<QMenuBar*>())
        for (auto* menu : bar->actions()) {
            out.insert(menu->text().replace("&&", "&"));
            if (menu->menu())
                for (auto* item : menu->menu()->actions())
                    out.insert(item->text().replace("&&", "&"));
        }
    return out;
}

// Pixels in the rectangle that stand out from its most common colour: drawn text and lines.
int ink(const QImage& image, QRect r) {
    // Clipping keeps pixel() inside the image. A rectangle wholly outside becomes empty, counts no
    // colours and gives 0, which the callers' "more than 10" checks then report as not drawn.
    r = r.intersected(image.rect());
    std::map<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            counts[image.pixel(x, y)]++;
    // On an empty map max_element returns end(), which must not be dereferenced below.
    if (counts.empty())
        return 0;
    QRgb ground = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                      return a.second < b.second;
                  })->first;
    // Brightness is compared, not colour: against a ground of grey 240 a pixel of grey 179 counts
    // (61 apart), one of grey 180 does not (60 apart). Two colours of like brightness therefore
    // give no ink.
    int g = qGray(ground), n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += std::abs(qGray(image.pixel(x, y)) - g) > 60 ? 1 : 0;
    return n;
}

// Looks the panel up by resource id in the copy of the file beside the test program. An unreadable
// file, one that does not parse and an unknown id all give an empty object, which
// expect_as_in_file rejects at its start.
QJsonObject panel_in_file(int resource) {
    QFile file(QDir(QCoreApplication::applicationDirPath()).filePath("Ohmstaffel.uir"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const auto& p : QJsonDocument::fromJson(file.readAll()).object()["panels"].toArray())
        if (p.toObject()["resource"].toInt() == resource)
            return p.toObject();
    return {};
}

// The window against its panel in the file, widget by widget and region by region of the picture.
// `shown_anyway` were made visible and `text_set` got a text of the test's own.
void expect_as_in_file(QWidget* window, const QImage& image, const QJsonObject& panel,
                       const std::set<int>& shown_anyway, const std::set<int>& text_set) {
    // A failed ASSERT leaves only this function; the calling test goes on with its next step.
    ASSERT_FALSE(panel.isEmpty());
    std::set<QString> texts = shown_texts(window);
    EXPECT_TRUE(texts.contains(panel["title"].toString()))
        << "title of " << panel["name"].toString().toStdString();
    // A panel without a menu bar yields an empty array here, so the loop simply does not run.
    for (const auto& m : panel["menubar"].toObject()["menus"].toArray()) {
        EXPECT_TRUE(texts.contains(m.toObject()["label"].toString()));
        for (const auto& item : m.toObject()["items"].toArray()) {
            EXPECT_TRUE(texts.contains(item.toObject()["label"].toString()))
                << item.toObject()["label"].toString().toStdString();
        }
    }
    // Widget places are in logical pixels, the grabbed image in device pixels. At a ratio of 2 a
    // control at 10,20 of 100 by 24 is looked for at 20,40 with 200 by 48.
    double scale = image.devicePixelRatio();
    for (const auto& value : panel["controls"].toArray()) {
        QJsonObject c = value.toObject();
        QString kind = c["kind"].toString();
        // Timers are skipped before the widget lookup, so neither a place nor a text nor ink is
        // asked of them.
        if (kind == "timer")
            continue;
        int id = c["id"].toInt();
        // Controls are found by object name. One without a name in the file is expected under its
        // number, for example "control7" for id 7.
        QString name = c["name"].toString().isEmpty() ? QString("control%1").arg(id) : c["name"].toString();
        std::string what = panel["name"].toString().toStdString() + " control " + name.toStdString();
        auto* w = window->findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << what << " is missing";
        // A control is taken as visible when the file does not say, and also when the test itself
        // has switched it on.
        bool visible = c["visible"].toBool(true) || shown_anyway.contains(id);
        EXPECT_EQ(w->isVisibleTo(window), visible) << what;
        // The place is relative to the control's parent. Sizes left out of the file count as 100
        // by 24, so these defaults must agree with those the run-time builds with.
        EXPECT_EQ(w->geometry(),
                  QRect(c["x"].toInt(), c["y"].toInt(), c["width"].toInt(100), c["height"].toInt(24)))
            << what;
        // Hidden controls must exist and stand in their place, but have no texts or ink to check.
        if (!visible)
            continue;
        // The label: on the control itself or in a caption above it.
        QString label = c["label"].toString();
        if (!label.isEmpty()) {
            EXPECT_TRUE(texts.contains(label)) << what << " lost its label " << label.toStdString();
        }
        // The file's text is only the starting text: indicators and the controls in text_set are
        // left out, since theirs may have been replaced by now.
        if (QString text = c["text"].toString();
            !text.isEmpty() && kind != "indicator" && !text_set.contains(id)) {
            EXPECT_TRUE(texts.contains(text)) << what << " lost its text " << text.toStdString();
        }
        for (const auto& item : c["items"].toArray()) {
            EXPECT_TRUE(texts.contains(item.toObject()["label"].toString())) << what;
        }
        // Drawn: the frame or the text of every control, and the text of a caption.
        QRect place(w->mapTo(window, QPoint(0, 0)) * scale, w->size() * scale);
        EXPECT_GT(ink(image, place), 10) << what << " is not drawn";
        bool own_label = kind == "button" || kind == "label" || kind == "indicator";
        if (!label.isEmpty() && !own_label) {
            // The caption strip runs from 20 to 3 pixels above the control. The two rows left free
            // keep the control's own frame from passing as caption ink.
            QRect caption(w->mapTo(window, QPoint(0, -20)) * scale, QSize(w->width(), 18) * scale);
            EXPECT_GT(ink(image, caption), 10) << what << ": its caption is not drawn";
        }
    }
}

// The control and its caption stand inside the panel's body and clear of every other visible control
// and caption, at the smallest and the largest size the window takes.
void expect_clear(QWidget* window, int panel, int control) {
    QWidget* w = ui_testing::control_widget(panel, control);
    ASSERT_NE(w, nullptr);
    QWidget* body = w->parentWidget();
    std::string what = w->objectName().toStdString();
    QWidget* caption = nullptr;
    // The caption is recognised by place alone: a sibling label with the same left edge, ending
    // just above the control. bottom() is the last row inside, so a label at y 100 with height 18
    // ends at 117 and fits a control at y 121 (4 apart), but not one at 122.
    for (auto* l : body->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (l != w && l->geometry().bottom() < w->geometry().top() && l->geometry().left() == w->x() &&
            w->geometry().top() - l->geometry().bottom() <= 4)
            caption = l;
    ASSERT_NE(caption, nullptr) << what << " has no caption above it";
    // A window without a maximum reports a huge one, so the size is cut to 4096 each way. The loop
    // leaves the window at the larger size, which later steps of the caller then see.
    for (QSize size : {window->minimumSize(), window->maximumSize()}) {
        window->resize(size.boundedTo(QSize(4096, 4096)));
        // Lets the resize events run before places are read.
        QTest::qWait(50);
        std::string at =
            what + " at " + std::to_string(window->width()) + "x" + std::to_string(window->height());
        for (QWidget* mine : {w, caption}) {
            EXPECT_TRUE(body->rect().contains(mine->geometry())) << at;
            // Lying inside the body is not enough: the body could itself reach past the window's
            // edge, so the place is also checked in window coordinates.
            EXPECT_TRUE(window->rect().contains(QRect(mine->mapTo(window, QPoint(0, 0)), mine->size())))
                << at;
            for (auto* other : body->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                // The control and its caption are not held against each other, and hidden
                // neighbours may overlap.
                if (other == w || other == caption || !other->isVisibleTo(window))
                    continue;
                EXPECT_FALSE(mine->geometry().intersects(other->geometry()))
                    << at << ": " << mine->objectName().toStdString() << " overlaps "
                    << other->objectName().toStdString();
            }
        }
    }
}

TEST(Screenshots, EachPanelOfTheProgram) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display (run through with_xvfb.sh)";
    SetCallbackTable(ohmstaffel_callbacks, ohmstaffel_callback_count);
    // Saving an image does not create folders, so the path must exist first.
    QDir().mkpath(KV_SCREENSHOT_DIR);
    struct Panel {
        int resource;
        const char* file;
    } panels[] = {{BOXTEST, "panel-main.png"},
                  {IDENT, "panel-ident.png"},
                  {SELECT, "panel-select.png"},
                  {SCHNITTSTELLE, "panel-schnittstelle.png"}};
    for (auto p : panels) {
        int handle = LoadPanel(0, "Ohmstaffel.uir", p.resource);
        ASSERT_GT(handle, 0);
        // Fresh for each panel, so exceptions made for one do not excuse a fault in the next.
        std::set<int> shown_anyway, text_set;
        std::vector<QString> set_texts;
        if (p.resource == SELECT) {
            InsertListItem(handle, SELECT_LISTE, -1, "IEC-Bus Teilnehmer an Adresse 5", 5);
            InsertListItem(handle, SELECT_LISTE, -1, "IEC-Bus Teilnehmer an Adresse 7", 7);
            set_texts = {"IEC-Bus Teilnehmer an Adresse 5", "IEC-Bus Teilnehmer an Adresse 7"};
        }
        if (p.resource == SCHNITTSTELLE) {
            // As "Schnittstelle …" shows a machine with two USB adapters: what the serial layer lists.
            const char* ftdi = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0";
            set_texts = {QString("COM1: ") + ftdi,
                         "COM2: /dev/ttyS1",
                         "COM3: /dev/ttyS2",
                         "COM4: /dev/ttyS3",
                         QString(ftdi) + " → /dev/ttyUSB0",
                         "/dev/serial/by-id/usb-Arduino_LLC_Arduino_Micro-if00 → /dev/ttyACM0",
                         "/dev/ttyUSB0",
                         "/dev/ttyACM0",
                         "/dev/ttyS0",
                         "/dev/ttyS1"};
            // The first four texts fill the port list with values 1 to 4; the remaining six fill
            // the device list with values 0 to 5. Adding a port text means moving both loop
            // bounds.
            for (int i = 0; i < 4; ++i)
                InsertListItem(handle, SCHNITTSTELLE_PORT, -1,
                               set_texts[static_cast<std::size_t>(i)].toUtf8().constData(), i + 1);
            for (std::size_t i = 4; i < set_texts.size(); ++i)
                InsertListItem(handle, SCHNITTSTELLE_GERAET, -1, set_texts[i].toUtf8().constData(),
                               static_cast<int>(i - 4));
            SetCtrlVal(handle, SCHNITTSTELLE_ART, static_cast<int>(VERBINDUNG_RS232));
            SetCtrlVal(handle, SCHNITTSTELLE_PFAD, ftdi);
            // Appended only after the lists are filled, as this bare path belongs to the input
            // field. Texts are compared whole, so the "COM1: " entry does not stand in for it.
            set_texts.push_back(ftdi);
        }
        if (p.resource == BOXTEST) {
            // TestDauer below is given no handle, so the program's global one is set first.
            boxtest = handle;
            SetCtrlVal(handle, BOXTEST_ADRESSE, " Adresse der Widerstands-Dekade = 5 ");
            SetCtrlVal(handle, BOXTEST_READSTRING, "12A456");
            SetCtrlAttribute(handle, BOXTEST_HINWEIS, ATTR_VISIBLE, 1);
            SetCtrlVal(handle, BOXTEST_PROTOKOLL, "/home/pruefer/Ohmstaffel_2026-12-18_20-34-52.csv");
            SetCtrlAttribute(handle, BOXTEST_PROTOKOLL, ATTR_VISIBLE, 1);
            // One of the longest lines the program writes: it must be seen whole.
            SetCtrlVal(handle, BOXTEST_LAUFERGEBNIS,
                       "Dauertest beendet: 6.652.574 Schritte, 3 Abweichungen, 0 Übertragungsfehler, "
                       "1.848 Std 12 Min 40 s, vom Bediener beendet (Taste zwischen den Zyklen)");
            // These two sets must follow the calls above: a control switched on but missing here
            // fails if the file hides it, and one given a new text fails if the file holds
            // another.
            shown_anyway = {BOXTEST_HINWEIS, BOXTEST_PROTOKOLL};
            text_set = {BOXTEST_ADRESSE, BOXTEST_READSTRING, BOXTEST_DAUER, BOXTEST_REST};
            TestDauer();
            set_texts = {" Adresse der Widerstands-Dekade = 5 ", "12A456"};
        }
        DisplayPanel(handle);
        QWidget* w = ui_testing::panel_window(handle);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        QTest::qWait(200);
        QImage image = w->grab().toImage();
        EXPECT_GT(image.width(), 300);
        EXPECT_GT(image.height(), 100);
        QString path = QDir(KV_SCREENSHOT_DIR).filePath(p.file);
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        // Must come before expect_clear, which resizes the window; places are compared with the
        // file at the size the panel opened with.
        expect_as_in_file(w, image, panel_in_file(p.resource), shown_anyway, text_set);
        if (p.resource == BOXTEST) {
            expect_clear(w, handle, BOXTEST_PROTOKOLL);
            expect_clear(w, handle, BOXTEST_LAUFERGEBNIS);
            auto* line = qobject_cast<QLabel*>(ui_testing::control_widget(handle, BOXTEST_LAUFERGEBNIS));
            ASSERT_NE(line, nullptr);
            EXPECT_TRUE(line->wordWrap());
            // heightForWidth gives the height the wrapped text needs at the label's present width.
            // It is measured at the size expect_clear left the window in.
            EXPECT_LE(line->heightForWidth(line->width()), line->height()) << "\"Letzter Lauf\" is cut off";
        }
        std::set<QString> texts = shown_texts(w);
        for (const auto& t : set_texts) {
            EXPECT_TRUE(texts.contains(t)) << t.toStdString();
        }
        DiscardPanel(handle);
    }
}

} // namespace

namespace {

// Fetches a function of the loaded GPIB library by name. Nothing checks the signature given as Sig
// against the real one, so a mismatch compiles and goes wrong only at the call.
template <typename Sig> Sig* sim_control(const char* name) {
    return reinterpret_cast<Sig*>(gpib::library_symbol(name));
}

// The colour at the middle of a grid cell in a picture of the sheet.
QColor colour_at_cell(view::FaultPictureWindow* w, const QImage& image, int decade, int position) {
    // The point lies a third of the cell's height below its centre, 10 pixels for a cell 30 high.
    // It is mapped to the page, because the image is a grab of the page and not of the grid.
    view::FaultGrid* grid = w->grid();
    QRect cell = grid->cell_rect(decade, position);
    QPoint centre = grid->mapTo(w->picture_page(), cell.center() + QPoint(0, cell.height() / 3));
    return image.pixelColor(centre * image.devicePixelRatio());
}

TEST(Screenshots, FaultPictureAfterARunWithAStuckRelayAndTheEnduranceChart) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display (run through with_xvfb.sh)";
    SetCallbackTable(ohmstaffel_callbacks, ohmstaffel_callback_count);
    QDir().mkpath(KV_SCREENSHOT_DIR);
    boxtest = LoadPanel(0, "Ohmstaffel.uir", BOXTEST);
    ASSERT_GT(boxtest, 0);
    DisplayPanel(boxtest);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ui_testing::panel_window(boxtest)));
    ASSERT_EQ(kv_init_gpib(5, &id), 0);
    Dekade = id;
    Stellen = 6;
    auto stick_position = sim_control<void(int, int, char, int)>("kvsim_stick_position");
    auto stick = sim_control<void(int, int, int)>("kvsim_stick");
    auto fail_next = sim_control<void(const char*, int)>("kvsim_fail_next");
    // Checked before the first call, since the switches are looked up at run time and calling a
    // null pointer would crash.
    ASSERT_TRUE(stick_position && stick && fail_next) << "the simulator's fault switches";
    // Decade 3 cannot go to position 5.
    stick_position(5, 2, '5', 1);
    // The panel counts decades from 1, the simulator and the grid from 0: this 3 is the 2 in
    // stick_position above and in tooltip(2, 5) below.
    SetCtrlVal(boxtest, BOXTEST_SELECT, 3);
    SetCtrlVal(boxtest, BOXTEST_WARTEN, 0.0);
    SetCtrlVal(boxtest, BOXTEST_WARTEZEIT, 0.0);
    SetCtrlVal(boxtest, BOXTEST_INTERVALL, 0.0);
    SetCtrlVal(boxtest, BOXTEST_ANZAHL, static_cast<short>(20));
    TestLauf();
    CB_Fehlerbild(0, MENUBAR_FEHLERBILD, nullptr, boxtest);
    view::FaultPictureWindow* w = view::fault_picture_window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // Two redraw periods give the window time to take up the run's results before it is grabbed.
    QTest::qWait(2 * view::FaultPictureWindow::kRedrawMs);
    QImage sheet = w->picture_page()->grab().toImage();
    QString path = QDir(KV_SCREENSHOT_DIR).filePath("fehlerbild.png");
    EXPECT_TRUE(sheet.save(path)) << path.toStdString();
    // 20 cycles set the position twice each, which makes 40, all misread: half as the neighbour
    // below, half as the one above.
    EXPECT_EQ(w->grid()->tooltip(2, 5).toStdString(),
              "Dekade 3, Stellung 5: 40 × gesetzt, 40 × falsch gelesen: 20 × 4, 20 × 6");
    // Only the stuck cell may be red. The next position of the same decade and the same position
    // of the next decade must keep the fault-free green.
    EXPECT_EQ(colour_at_cell(w, sheet, 2, 5), QColor(210, 40, 40)) << "the stuck relay drawn red";
    EXPECT_EQ(colour_at_cell(w, sheet, 2, 4), QColor(214, 240, 214));
    EXPECT_EQ(colour_at_cell(w, sheet, 3, 5), QColor(214, 240, 214));
    EXPECT_GT(ink(sheet, sheet.rect()), 1000);

    // An endurance test of 30 cycles, stopped by the key after 24: the relay fails throughout, a
    // whole decade sticks from cycle 10 to 17, and one transfer fails in cycle 15.
    SetCtrlVal(boxtest, BOXTEST_SELECT, 1);
    SetCtrlVal(boxtest, BOXTEST_INTERVALL, 0.02);
    SetCtrlVal(boxtest, BOXTEST_ANZAHL, static_cast<short>(30));
    // Brings the second tab to the front, for the chart grabbed at the end.
    w->tabs()->setCurrentIndex(1);
    QTimer answer; // the bus error report: go on
    // A modal box holds up the code that opened it, but its event loop still runs timers, so this
    // one can find the box and click "Nein". Without it the run would wait for an answer until the
    // time is up.
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            for (auto* b : box->buttons())
                if (b->text() == "Nein")
                    b->click();
    });
    answer.start();
    // A reference, not a copy, so the polling below sees the cycles as they are added.
    const view::FaultPicture& picture = view::fault_picture();
    CB_Dauertest(boxtest, BOXTEST_DAUERTEST, EVENT_COMMIT, nullptr, 0, 0);
    std::size_t done = 0;
    // qWaitFor handles events between polls, which lets the endurance test advance. It gives up
    // after 20 seconds.
    bool stopped = QTest::qWaitFor(
        [&] {
            std::size_t n = picture.cycles().size();
            // Many polls see the same count, so a switch is thrown only when the count changes. n
            // is the number of finished cycles: setting at 9 acts from cycle 10, releasing at 17
            // leaves cycle 17 the last one affected, and 14 puts the failed transfer into cycle
            // 15.
            if (n != done) {
                done = n;
                if (n == 9)
                    stick(5, 4, 1);
                if (n == 14)
                    fail_next("ibwrt", 1);
                if (n == 17)
                    stick(5, 4, 0);
            }
            int waiting = 0;
            GetCtrlAttribute(boxtest, BOXTEST_TIMER, ATTR_ENABLED, &waiting);
            // The key is sent only while the panel's timer is enabled, that is, while the run
            // waits between cycles. With ">=" a poll that finds the timer off is followed by
            // another try.
            if (n >= 24 && waiting) {
                QTest::keyClick(ui_testing::panel_window(boxtest)->windowHandle(), Qt::Key_Escape);
                return true;
            }
            // A run that ends by itself also ends the wait; the count of 24 checked below then
            // tells it from one stopped by the key.
            return !picture.running();
        },
        20000);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(picture.running());
    EXPECT_EQ(picture.planned_cycles(), 30);
    ASSERT_EQ(picture.cycles().size(), 24u);
    // The index is one less than the cycle: 2 is cycle 3, with only the relay stuck; 11 is cycle
    // 12, with the whole decade stuck; 14 is cycle 15, with the failed transfer.
    EXPECT_EQ(picture.cycles()[2].mismatches, 1);
    EXPECT_GT(picture.cycles()[11].mismatches, 5);
    EXPECT_EQ(picture.cycles()[14].failed, 1);
    QTest::qWait(2 * view::FaultPictureWindow::kRedrawMs);
    QImage chart = w->chart()->grab().toImage();
    path = QDir(KV_SCREENSHOT_DIR).filePath("fehlerbild-dauertest.png");
    EXPECT_TRUE(chart.save(path)) << path.toStdString();
    EXPECT_GT(ink(chart, chart.rect()), 1000);
    view::close_fault_picture();
    DiscardPanel(boxtest);
    kv_close(id);
}

} // namespace
