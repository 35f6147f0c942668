// Where a panel's controls and menu items stand in the panel file, for the sessions that click them.
//   panel_where FILE PANEL          prints "panel WIDTH HEIGHT"
//   panel_where FILE PANEL NAME     prints "control LEFT TOP WIDTH HEIGHT" or "menu MENU ITEM" (from 1)
// Places come from the program's own reader, so a control moved in the file moves its clicks with it.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/ui/panel_file.h"

namespace {

bool any_callback(const std::string&, ui::CallbackForm) {
    return true;
}

// The reader takes panels by resource id; the sessions know them by name. A file that cannot be read
// or parsed gives 0, so that the reader says why.
std::optional<int> resource_of(const std::string& path, const std::string& panel) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return 0;
    const QJsonArray panels = doc.object().value("panels").toArray();
    for (const auto& p : panels)
        if (p.toObject().value("name").toString().toStdString() == panel)
            return p.toObject().value("resource").toInt();
    return std::nullopt;
}

int where(const ui::PanelSpec& layout, const std::string& name) {
    for (const auto& c : layout.controls)
        if (c.name == name) {
            std::printf("control %d %d %d %d\n", c.x, c.y, c.width, c.height);
            return 0;
        }
    for (std::size_t m = 0; m < layout.menus.size(); ++m)
        for (std::size_t i = 0; i < layout.menus[m].items.size(); ++i)
            if (layout.menus[m].items[i].name == name) {
                std::printf("menu %zu %zu\n", m + 1, i + 1);
                return 0;
            }
    std::fprintf(stderr, "panel_where: panel %s has no control or menu item %s\n", layout.name.c_str(),
                 name.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: panel_where FILE PANEL [CONTROL-OR-MENU-ITEM]\n");
        return 2;
    }
    const std::string path = argv[1], panel = argv[2];
    const auto resource = resource_of(path, panel);
    if (!resource) {
        std::fprintf(stderr, "panel_where: %s: no panel %s\n", path.c_str(), panel.c_str());
        return 1;
    }
    std::string error;
    const auto layout = ui::read_panel(path, *resource, any_callback, error);
    if (!layout) {
        std::fprintf(stderr, "panel_where: %s\n", error.c_str());
        return 1;
    }
    if (argc == 3) {
        std::printf("panel %d %d\n", layout->width, layout->height);
        return 0;
    }
    return where(*layout, argv[3]);
}
