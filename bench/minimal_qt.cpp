// The least a Qt Widgets program does to show a window: the start-up benchmark's yardstick.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(320, 200);
    window.setWindowTitle("minimal");
    window.show();
    return QApplication::exec();
}
