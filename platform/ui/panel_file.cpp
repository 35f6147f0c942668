#include "platform/ui/panel_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <set>

namespace ui {

namespace {

struct Fault {
    std::string place, what;
};

struct Kinds {
    const char* name;
    Kind kind;
};
constexpr Kinds kKinds[] = {{"string", Kind::String},       {"textdisplay", Kind::TextDisplay},
                            {"numeric", Kind::Numeric},     {"numdisplay", Kind::NumDisplay},
                            {"button", Kind::Button},       {"ring", Kind::Ring},
                            {"list", Kind::List},           {"timer", Kind::Timer},
                            {"indicator", Kind::Indicator}, {"label", Kind::Label}};

class Reader {
  public:
    explicit Reader(bool (*known)(const std::string&, CallbackForm)) : known_(known) {}

    std::string str(const QJsonObject& o, const char* key, const std::string& place, bool required = false) {
        auto v = o.value(key);
        if (v.isUndefined() || v.isNull()) {
            if (required)
                throw Fault{place, std::string("\"") + key + "\" is missing"};
            return {};
        }
        if (!v.isString())
            throw Fault{place + "." + key, "must be a text"};
        return v.toString().toStdString();
    }

    double num(const QJsonObject& o, const char* key, const std::string& place,
               std::optional<double> fallback) {
        auto v = o.value(key);
        if (v.isUndefined()) {
            if (!fallback)
                throw Fault{place, std::string("\"") + key + "\" is missing"};
            return *fallback;
        }
        if (!v.isDouble() || !std::isfinite(v.toDouble()))
            throw Fault{place + "." + key, "must be a number"};
        return v.toDouble();
    }

    int integer(const QJsonObject& o, const char* key, const std::string& place,
                std::optional<int> fallback) {
        double d = num(o, key, place, fallback ? std::optional<double>(*fallback) : std::nullopt);
        if (d != std::floor(d) || std::fabs(d) > 1e9)
            throw Fault{place + "." + key, "must be a whole number"};
        return static_cast<int>(d);
    }

    bool boolean(const QJsonObject& o, const char* key, const std::string& place, bool fallback) {
        auto v = o.value(key);
        if (v.isUndefined())
            return fallback;
        if (!v.isBool())
            throw Fault{place + "." + key, "must be true or false"};
        return v.toBool();
    }

    std::string callback(const QJsonObject& o, const std::string& place, CallbackForm form) {
        std::string name = str(o, "callback", place);
        if (!name.empty() && !known_(name, form))
            throw Fault{place + ".callback", "\"" + name + "\" is not a callback the program has"};
        return name;
    }

    ControlSpec control(const QJsonObject& o, const std::string& place) {
        ControlSpec c;
        c.id = integer(o, "id", place, std::nullopt);
        if (c.id < 1)
            throw Fault{place + ".id", "must be 1 or more"};
        c.name = str(o, "name", place);
        std::string kind = str(o, "kind", place, true);
        bool found = false;
        for (const auto& k : kKinds)
            if (kind == k.name) {
                c.kind = k.kind;
                found = true;
            }
        if (!found)
            throw Fault{place + ".kind", "\"" + kind + "\" is no kind of control"};
        c.label = str(o, "label", place);
        c.x = integer(o, "x", place, 0);
        c.y = integer(o, "y", place, 0);
        c.width = integer(o, "width", place, 100);
        c.height = integer(o, "height", place, 24);
        c.dimmed = boolean(o, "dimmed", place, false);
        c.visible = boolean(o, "visible", place, true);
        c.callback = callback(o, place, CallbackForm::Control);
        c.text = str(o, "text", place);

        std::string type = str(o, "type", place);
        bool numeric = c.kind == Kind::Numeric || c.kind == Kind::NumDisplay || c.kind == Kind::Ring ||
                       c.kind == Kind::List;
        if (numeric) {
            if (type == "int" || (type.empty() && c.kind != Kind::Numeric && c.kind != Kind::NumDisplay))
                c.type = ValueType::Int;
            else if (type == "short")
                c.type = ValueType::Short;
            else if (type == "float")
                c.type = ValueType::Float;
            else if (type == "double")
                c.type = ValueType::Double;
            else
                throw Fault{place + ".type", "must be int, short, float or double"};
        } else if (!type.empty() && type != "text") {
            throw Fault{place + ".type", "a " + kind + " holds text"};
        }
        if (c.kind == Kind::Numeric || c.kind == Kind::NumDisplay) {
            bool whole = c.type == ValueType::Int || c.type == ValueType::Short;
            double lo = c.type == ValueType::Short ? -32768 : -2147483648.0;
            double hi = c.type == ValueType::Short ? 32767 : 2147483647.0;
            c.min = num(o, "min", place, whole ? lo : -1e9);
            c.max = num(o, "max", place, whole ? hi : 1e9);
            if (c.min > c.max)
                throw Fault{place, "min is above max"};
            if (whole && (c.min < lo || c.max > hi))
                throw Fault{place, "range does not fit the value type"};
            c.step = num(o, "step", place, 1.0);
            c.decimals = integer(o, "decimals", place, whole ? 0 : 2);
            c.value = num(o, "value", place, c.min > 0 ? c.min : (c.max < 0 ? c.max : 0.0));
            if (c.value < c.min || c.value > c.max)
                throw Fault{place + ".value", "lies outside min to max"};
        }
        if (c.kind == Kind::String) {
            c.max_length = integer(o, "maxLength", place, std::nullopt);
            if (c.max_length < 1 || c.max_length > 1000)
                throw Fault{place + ".maxLength", "must be 1 to 1000"};
        }
        if (c.kind == Kind::Ring) {
            auto items = o.value("items");
            if (!items.isArray() || items.toArray().isEmpty())
                throw Fault{place + ".items", "a ring needs a list of items"};
            int i = 0;
            for (const auto& v : items.toArray()) {
                std::string ip = place + ".items[" + std::to_string(i++) + "]";
                if (!v.isObject())
                    throw Fault{ip, "must be an object"};
                c.items.push_back(
                    {str(v.toObject(), "label", ip, true), integer(v.toObject(), "value", ip, std::nullopt)});
            }
            c.value = num(o, "value", place, c.items.front().value);
        }
        if (c.kind == Kind::Timer) {
            c.interval = num(o, "interval", place, 1.0);
            if (c.interval <= 0)
                throw Fault{place + ".interval", "must be above 0"};
            c.enabled = boolean(o, "enabled", place, true);
        }
        return c;
    }

    PanelSpec panel(const QJsonObject& o, const std::string& place) {
        PanelSpec p;
        p.resource = integer(o, "resource", place, std::nullopt);
        p.name = str(o, "name", place, true);
        p.title = str(o, "title", place);
        p.width = integer(o, "width", place, 400);
        p.height = integer(o, "height", place, 300);
        p.callback = callback(o, place, CallbackForm::Panel);
        if (auto mb = o.value("menubar"); !mb.isUndefined()) {
            std::string mp = place + ".menubar";
            if (!mb.isObject())
                throw Fault{mp, "must be an object"};
            p.menubar_id = integer(mb.toObject(), "id", mp, 1);
            auto menus = mb.toObject().value("menus");
            if (!menus.isArray())
                throw Fault{mp + ".menus", "must be a list"};
            int mi = 0;
            std::set<int> ids;
            for (const auto& m : menus.toArray()) {
                std::string menu_place = mp + ".menus[" + std::to_string(mi++) + "]";
                if (!m.isObject())
                    throw Fault{menu_place, "must be an object"};
                MenuSpec menu;
                menu.label = str(m.toObject(), "label", menu_place, true);
                int ii = 0;
                for (const auto& it : m.toObject().value("items").toArray()) {
                    std::string item_place = menu_place + ".items[" + std::to_string(ii++) + "]";
                    if (!it.isObject())
                        throw Fault{item_place, "must be an object"};
                    MenuItemSpec item;
                    item.id = integer(it.toObject(), "id", item_place, std::nullopt);
                    if (!ids.insert(item.id).second)
                        throw Fault{item_place + ".id", "is used twice"};
                    item.name = str(it.toObject(), "name", item_place);
                    item.label = str(it.toObject(), "label", item_place, true);
                    item.callback = callback(it.toObject(), item_place, CallbackForm::Menu);
                    menu.items.push_back(item);
                }
                p.menus.push_back(menu);
            }
        }
        auto controls = o.value("controls");
        if (!controls.isArray())
            throw Fault{place + ".controls", "must be a list"};
        std::set<int> ids;
        int ci = 0;
        for (const auto& c : controls.toArray()) {
            std::string cp = place + ".controls[" + std::to_string(ci++) + "]";
            if (!c.isObject())
                throw Fault{cp, "must be an object"};
            ControlSpec def = control(c.toObject(), cp);
            if (!ids.insert(def.id).second)
                throw Fault{cp + ".id", "control id " + std::to_string(def.id) + " is used twice"};
            p.controls.push_back(std::move(def));
        }
        return p;
    }

  private:
    bool (*known_)(const std::string&, CallbackForm);
};

std::string line_and_column(const QByteArray& data, int offset) {
    int line = 1, col = 1;
    for (int i = 0; i < offset && i < data.size(); ++i) {
        if (data[i] == '\n') {
            ++line;
            col = 1;
        } else {
            ++col;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(col);
}

} // namespace

const char* kind_name(Kind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind)
            return k.name;
    return "?";
}

std::optional<PanelSpec> read_panel(const std::string& path, int resource,
                                    bool (*known_callback)(const std::string&, CallbackForm),
                                    std::string& error) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = path + ": cannot be read: " + file.errorString().toStdString();
        return std::nullopt;
    }
    QByteArray data = file.readAll();
    QJsonParseError pe;
    QJsonDocument doc = QJsonDocument::fromJson(data, &pe);
    if (pe.error != QJsonParseError::NoError) {
        error = path + ": " + line_and_column(data, pe.offset) + ": " + pe.errorString().toStdString();
        return std::nullopt;
    }
    try {
        if (!doc.isObject() || !doc.object().value("panels").isArray())
            throw Fault{"top", "needs a list \"panels\""};
        Reader reader(known_callback);
        int i = 0;
        std::set<int> resources;
        std::optional<PanelSpec> wanted;
        for (const auto& p : doc.object().value("panels").toArray()) {
            std::string place = "panels[" + std::to_string(i++) + "]";
            if (!p.isObject())
                throw Fault{place, "must be an object"};
            PanelSpec def = reader.panel(p.toObject(), place);
            if (!resources.insert(def.resource).second)
                throw Fault{place + ".resource",
                            "resource " + std::to_string(def.resource) + " is used twice"};
            if (def.resource == resource)
                wanted = std::move(def);
        }
        if (!wanted)
            throw Fault{"panels", "no panel has resource id " + std::to_string(resource)};
        return wanted;
    } catch (const Fault& f) {
        error = path + ": " + f.place + ": " + f.what;
        return std::nullopt;
    }
}

} // namespace ui
