// Under a real X server: the program's three panels, shown by the real run-time from Ohmstaffel.uir,
// each saved as a picture into the build folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <QtTest/QTest>

#include "app/Ohmstaffel.h"
#include "platform/ui/ui_testing.h"

namespace {

TEST(Screenshots, EachPanelOfTheProgram) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display (run through with_xvfb.sh)";
    SetCallbackTable(ohmstaffel_callbacks, ohmstaffel_callback_count);
    QDir().mkpath(KV_SCREENSHOT_DIR);
    struct Panel {
        int resource;
        const char* file;
    } panels[] = {{BOXTEST, "panel-main.png"}, {IDENT, "panel-ident.png"}, {SELECT, "panel-select.png"}};
    for (auto p : panels) {
        int handle = LoadPanel(0, "Ohmstaffel.uir", p.resource);
        ASSERT_GT(handle, 0);
        if (p.resource == SELECT) {
            InsertListItem(handle, SELECT_LISTE, -1, "IEC-Bus Teilnehmer an Adresse 5", 5);
            InsertListItem(handle, SELECT_LISTE, -1, "IEC-Bus Teilnehmer an Adresse 7", 7);
        }
        if (p.resource == BOXTEST) {
            boxtest = handle;
            SetCtrlVal(handle, BOXTEST_ADRESSE, " Adresse der Widerstands-Dekade = 5 ");
            SetCtrlVal(handle, BOXTEST_READSTRING, "12A456");
            SetCtrlAttribute(handle, BOXTEST_HINWEIS, ATTR_VISIBLE, 1);
            TestDauer();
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
        DiscardPanel(handle);
    }
}

} // namespace
