#include "platform/ui/registry.h"

namespace ui {

State& state() {
    static State s;
    return s;
}

Panel* find_panel(int handle) {
    auto& panels = state().panels;
    auto it = panels.find(handle);
    return it == panels.end() ? nullptr : it->second.get();
}

Panel* panel_of_window(const QWidget* window) {
    for (auto& [handle, panel] : state().panels)
        if (panel->window == window)
            return panel.get();
    return nullptr;
}

Control* find_control(int panel, int control, int& error) {
    Panel* p = find_panel(panel);
    if (p == nullptr) {
        error = UIE_BAD_PANEL;
        return nullptr;
    }
    auto it = p->controls.find(control);
    if (it == p->controls.end()) {
        error = UIE_BAD_CONTROL;
        return nullptr;
    }
    return &it->second;
}

Control* find_control(int panel, int control) {
    int error = 0;
    return find_control(panel, control, error);
}

const CallbackEntry* find_callback(const std::string& name) {
    const State& s = state();
    for (int i = 0; i < s.callback_count; ++i)
        if (name == s.callbacks[i].name)
            return &s.callbacks[i];
    return nullptr;
}

bool known_callback(const std::string& name, CallbackForm form) {
    const CallbackEntry* e = find_callback(name);
    if (e == nullptr)
        return false;
    switch (form) {
    case CallbackForm::Control:
        return e->control != nullptr;
    case CallbackForm::Panel:
        return e->panel != nullptr;
    case CallbackForm::Menu:
        return e->menu != nullptr;
    }
    return false;
}

void deliver(int panel, int control, int event) {
    Control* c = find_control(panel, control);
    if (c != nullptr && c->callback != nullptr)
        c->callback(panel, control, event, nullptr, 0, 0);
}

} // namespace ui
