#include <QAction>
#include <QApplication>
#include <QGuiApplication>

#include "platform/ui/registry.h"
#include "tests/support/ui_testing.h"

namespace ui_testing {

QWidget* panel_window(int panel) {
    ui::Panel* p = ui::find_panel(panel);
    return p ? p->window.data() : nullptr;
}

QWidget* control_widget(int panel, int control) {
    ui::Control* c = ui::find_control(panel, control);
    return c ? c->widget.data() : nullptr;
}

QAction* menu_action(int panel, int item) {
    ui::Panel* p = ui::find_panel(panel);
    if (p == nullptr || !p->menubar)
        return nullptr;
    for (const auto& m : p->def.menus)
        for (const auto& i : m.items)
            if (i.id == item)
                return p->menubar->findChild<QAction*>(QString::fromStdString(i.name));
    return nullptr;
}

bool wait_cursor_shown() {
    const QCursor* c = QGuiApplication::overrideCursor();
    return c != nullptr && c->shape() == Qt::WaitCursor;
}

int popups_up() {
    return static_cast<int>(ui::state().popups.size());
}

QWidget* progress_popup() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "progress_popup" && w->isVisible())
            return w;
    return nullptr;
}

std::vector<ControlInfo> controls(int panel) {
    std::vector<ControlInfo> out;
    if (ui::Panel* p = ui::find_panel(panel))
        for (const auto& [id, c] : p->controls)
            out.push_back({id, c.def.name, ui::kind_name(c.def.kind), c.def.callback, c.def.max_length,
                           c.def.min, c.def.max});
    return out;
}

std::string panel_callback(int panel) {
    ui::Panel* p = ui::find_panel(panel);
    return p ? p->def.callback : std::string();
}

std::vector<std::string> menu_callbacks(int panel) {
    std::vector<std::string> out;
    if (ui::Panel* p = ui::find_panel(panel))
        for (const auto& m : p->def.menus)
            for (const auto& i : m.items)
                out.push_back(i.callback);
    return out;
}

} // namespace ui_testing
