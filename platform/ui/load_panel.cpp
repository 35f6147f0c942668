// LoadPanel: a panel from its file, its window, menu bar and controls.
#include <QCoreApplication>
#include <QMenu>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/install_paths.h"
#include "platform/printable.h"
#include "platform/ui/runtime_internal.h"

namespace ui {

namespace {

std::string resolve(const char* file) {
    // A bare name is the program's own file, never one in the current folder.
    if (std::filesystem::path(file).is_absolute())
        return file;
    return platform::install::bundled_data(file).string();
}

// The panel's description, if the file holds it and binds every callback of the program's table; the
// fault on standard error if not.
std::optional<PanelSpec> read_bound_panel(const std::string& path, int resource) {
    std::string error;
    auto def = read_panel(path, resource, known_callback, error);
    if (!def) {
        std::fprintf(stderr, "ui: %s\n", error.c_str());
        return std::nullopt;
    }
    // A file that leaves one of the program's callbacks unbound leaves the program without a way to it.
    const State& s = state();
    for (int i = 0; i < s.callback_count; ++i)
        if (!def->file_callbacks.contains(s.callbacks[i].name)) {
            std::fprintf(stderr, "ui: %s: the program's callback \"%s\" is bound to nothing in the file\n",
                         platform::printable(path).c_str(), platform::printable(s.callbacks[i].name).c_str());
            return std::nullopt;
        }
    return def;
}

QMenuBar* make_menu_bar(Panel& panel, QWidget* window) {
    auto* bar = new QMenuBar(window);
    for (const auto& m : panel.def.menus) {
        // Menu labels keep their '&': Alt and the letter open the menu, the letter alone chooses an item
        // in it. Those keys are the menu bar's shortcuts and never reach the panel callback, whose
        // abort keys are no letters.
        QMenu* menu = bar->addMenu(QString::fromStdString(m.label));
        for (const auto& item : m.items) {
            QAction* action = menu->addAction(QString::fromStdString(item.label));
            action->setObjectName(QString::fromStdString(item.name));
            action->setEnabled(!item.dimmed);
            panel.menu_items[item.id] = action;
            MenuCallbackPtr cb = item.callback.empty() ? nullptr : find_callback(item.callback)->menu;
            int handle = panel.handle, item_id = item.id;
            // The menu bar's handle is its panel's.
            QObject::connect(action, &QAction::triggered, action, [cb, handle, item_id] {
                if (cb)
                    cb(handle, item_id, nullptr, handle);
            });
        }
    }
    return bar;
}

void add_controls(Panel& panel, QWidget* body) {
    for (const auto& cs : panel.def.controls) {
        Control& c = panel.controls[cs.id];
        c.def = cs;
        if (!cs.callback.empty())
            c.callback = find_callback(cs.callback)->control;
        build_control(panel, c, body);
    }
}

// The panel with its window: the menu bar above a body of the panel's size that holds the controls.
std::unique_ptr<Panel> make_panel(const std::string& path, PanelSpec def) {
    auto panel = std::make_unique<Panel>();
    panel->handle = state().next_handle++;
    panel->file = path;
    panel->def = std::move(def);
    if (!panel->def.callback.empty())
        panel->callback = find_callback(panel->def.callback)->panel;

    auto* window = new PanelWindow(panel->handle);
    window->setObjectName(QString::fromStdString(panel->def.name));
    window->setWindowTitle(QString::fromStdString(panel->def.title));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!panel->def.menus.empty()) {
        panel->menubar = make_menu_bar(*panel, window);
        layout->setMenuBar(panel->menubar);
    }
    auto* body = new QWidget(window);
    body->setFixedSize(panel->def.width, panel->def.height);
    layout->addWidget(body);
    add_controls(*panel, body);
    window->setFixedSize(window->sizeHint());
    panel->window = window;
    return panel;
}

} // namespace

} // namespace ui

int LoadPanel(int parent, const char* file, int resource) {
    if (dynamic_cast<ui::Runtime*>(QCoreApplication::instance()) == nullptr)
        return UIE_NO_RUNTIME;
    if (parent != 0)
        return UIE_BAD_PANEL; // only top-level panels
    std::string path = ui::resolve(file);
    auto def = ui::read_bound_panel(path, resource);
    if (!def)
        return UIE_FILE;
    auto panel = ui::make_panel(path, std::move(*def));
    int handle = panel->handle;
    ui::state().panels.emplace(handle, std::move(panel));
    return handle;
}
