// Panels on the screen: shown, discarded, installed as popups and removed again, and their window.
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include <cstdio>

#include "platform/printable.h"
#include "platform/ui/coalesce.h"
#include "platform/ui/modal.h"
#include "platform/ui/runtime_internal.h"

namespace ui {

namespace {

// Whether the operator can answer the panel: a visible, enabled control on the panel that commits and
// has a callback.
bool has_way_out(const Panel& p) {
    QRect body(0, 0, p.def.width, p.def.height);
    for (const auto& [id, c] : p.controls) {
        bool commits = c.def.kind == Kind::Button || c.def.kind == Kind::String ||
                       c.def.kind == Kind::Numeric || c.def.kind == Kind::Ring || c.def.kind == Kind::List;
        if (commits && c.callback != nullptr && c.widget && c.widget->isVisibleTo(p.window) &&
            c.widget->isEnabled() && body.intersects(c.widget->geometry()))
            return true;
    }
    return false;
}

// Shows a panel in front; the first time, in the middle of the screen.
void bring_up(Panel& p) {
    if (!p.window->property("placed").toBool()) {
        p.window->setProperty("placed", true);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            p.window->move(screen->availableGeometry().center() - p.window->rect().center());
    }
    p.window->show();
    p.window->raise();
    p.window->activateWindow();
}

} // namespace

void PanelWindow::closeEvent(QCloseEvent* event) {
    // Panels close only when the program says so; the panel callback hears of the wish.
    event->ignore();
    if (Panel* p = find_panel(handle_); p != nullptr && p->callback)
        p->callback(handle_, EVENT_CLOSE, nullptr, 0, 0);
}

// A repaint of the panel within 20 ms of the last waits for its turn; whether or not Qt asks again
// meanwhile, every request of the turn is answered by the one the turn ends with.
bool PanelWindow::event(QEvent* event) {
    if (event->type() == QEvent::UpdateRequest && hold_repaint(handle_))
        return true;
    return QWidget::event(event);
}

} // namespace ui

using ui::Panel;
using ui::state;

int DisplayPanel(int panel) {
    Panel* p = ui::find_panel(panel);
    if (p == nullptr)
        return UIE_BAD_PANEL;
    ui::bring_up(*p);
    return 0;
}

int DiscardPanel(int panel) {
    auto& s = state();
    auto it = s.panels.find(panel);
    if (it == s.panels.end())
        return UIE_BAD_PANEL;
    std::erase(s.popups, panel);
    for (auto& [id, c] : it->second->controls)
        if (c.timer)
            c.timer->stop();
    if (it->second->window) {
        it->second->window->hide();
        it->second->window->deleteLater(); // a callback of this panel may still be running
    }
    s.panels.erase(it);
    return 0;
}

int InstallPopup(int panel) {
    Panel* p = ui::find_panel(panel);
    if (p == nullptr)
        return UIE_BAD_PANEL;
    if (!ui::has_way_out(*p)) { // a modal popup that nothing can answer would hold the program for good
        std::fprintf(stderr,
                     "ui: %s: panel \"%s\" has no usable button or input with a callback: it cannot be a "
                     "popup\n",
                     platform::printable(p->file).c_str(), platform::printable(p->def.name).c_str());
        return UIE_POPUP;
    }
    auto& popups = state().popups;
    std::erase(popups, panel);
    popups.push_back(panel);
    ui::before_modal();
    p->window->hide(); // modality changes only take effect on a hidden window
    p->window->setWindowModality(Qt::ApplicationModal);
    ui::bring_up(*p);
    return 0;
}

int RemovePopup(int all) {
    auto& popups = state().popups;
    if (popups.empty())
        return UIE_POPUP;
    do {
        Panel* p = ui::find_panel(popups.back());
        popups.pop_back();
        if (p != nullptr) {
            p->window->hide();
            p->window->setWindowModality(Qt::NonModal);
        }
    } while (all != 0 && !popups.empty());
    return 0;
}

int SetPanelAttribute(int panel, int attribute, const char* value) {
    Panel* p = ui::find_panel(panel);
    if (p == nullptr)
        return UIE_BAD_PANEL;
    if (attribute != ATTR_TITLE)
        return UIE_ATTRIBUTE;
    p->window->setWindowTitle(QString::fromUtf8(value));
    return 0;
}

int GetPanelMenuBar(int panel) {
    ui::Panel* p = ui::find_panel(panel);
    if (p == nullptr)
        return UIE_BAD_PANEL;
    return p->menubar ? p->handle : 0;
}

namespace {

// The item's action on the menu bar of that handle, or the error.
template <typename F> int with_menu_item(int menuBar, int menuItem, F f) {
    ui::Panel* p = ui::find_panel(menuBar);
    if (p == nullptr || !p->menubar)
        return UIE_BAD_PANEL;
    auto it = p->menu_items.find(menuItem);
    if (it == p->menu_items.end() || !it->second)
        return UIE_BAD_CONTROL;
    return f(*it->second);
}

} // namespace

int SetMenuBarAttribute(int menuBar, int menuItem, int attribute, int value) {
    return with_menu_item(menuBar, menuItem, [&](QAction& action) {
        if (attribute != ATTR_DIMMED)
            return static_cast<int>(UIE_ATTRIBUTE);
        action.setEnabled(value == 0);
        return 0;
    });
}

int GetMenuBarAttribute(int menuBar, int menuItem, int attribute, int* value) {
    return with_menu_item(menuBar, menuItem, [&](QAction& action) {
        if (attribute != ATTR_DIMMED || value == nullptr)
            return static_cast<int>(UIE_ATTRIBUTE);
        *value = action.isEnabled() ? 0 : 1;
        return 0;
    });
}
