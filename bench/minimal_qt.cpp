// The start-up benchmark's yardstick: the least a Qt Widgets program does to show a window with a
// line of text (which needs the fonts set up, as every window of the program does); with --empty,
// a window with nothing in it.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv) {
    bool empty = argc > 1 && std::strcmp(argv[1], "--empty") == 0;
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("minimal");
    if (!empty) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel("Hallo", &window));
    }
    window.resize(320, 200);
    window.show();
    return QApplication::exec();
}
