// Internals of the Qt run-time, shared by its source files and never seen by the application: the
// application object and the helpers the parts call down into.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

#include <string>

#include "platform/ui/registry.h"

namespace ui {

class Runtime : public QApplication {
  public:
    Runtime(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

// A label shown as written: no '&' of a control or popup may turn into a mnemonic (keys go to the
// panel callback); only the menus keep theirs.
inline QString no_mnemonic(QString text) {
    return text.replace("&", "&&");
}

// Builds the widgets of a control on its panel and wires its commit.
void build_control(Panel& panel, Control& control, QWidget* parent);
int key_event_data(int key, int modifiers, const QString& text, int& data1);
// Return or Enter on a panel with an enter button, after the panel callback: true when it was used.
bool press_enter(Panel& panel, QWidget* receiver, QKeyEvent* key);

// GetCtrlAttribute hands the attributes that describe a control (ATTR_CTRL_KIND and the others of
// ui_extra.h) on to these.
int describe_control(const Control& c, int attribute, int* value);
int describe_control(const Control& c, int attribute, double* value);

} // namespace ui
