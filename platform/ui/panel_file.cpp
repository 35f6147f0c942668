#include "platform/ui/panel_file.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include "platform/printable.h"
#include "platform/ui/bounded_file.h"

namespace ui {

using platform::printable;

namespace {

// What a screen can show, and what a panel file may therefore ask for.
constexpr int kMaxExtent = 4096;   // pixels: panel sizes, control places and sizes
constexpr int kMaxId = 9999;       // resource, control, menu bar and menu item ids
constexpr int kMaxText = 255;      // bytes of a label, title, starting text or maximum length
constexpr int kMaxName = 64;       // bytes of a name or a callback name
constexpr int kMaxDecimals = 15;   // a double holds no more
constexpr double kMaxNumber = 1e9; // range of a float or double input
constexpr double kMinInterval = 1e-3, kMaxInterval = 1e6; // timer, seconds
constexpr int kMaxPanels = 64, kMaxControls = 512, kMaxMenus = 16, kMaxMenuItems = 64, kMaxItems = 256;

struct Fault {
    std::string place, what;
};

std::string range_text(double lo, double hi) {
    // Whole numbers in full, others as short as they read back exactly: 4096, 0.001, 1e-07.
    auto text = [](double v) {
        char buf[64];
        bool whole = v == std::floor(v) && std::fabs(v) <= 9007199254740992.0;
        auto end = std::to_chars(buf, buf + sizeof buf, v,
                                 whole ? std::chars_format::fixed : std::chars_format::general)
                       .ptr;
        return std::string(buf, end);
    };
    return "must be " + text(lo) + " to " + text(hi);
}

// A text from the file inside a fault line: printable, and never longer than a line wants.
std::string quoted(const std::string& text) {
    constexpr std::size_t kShown = 40;
    if (text.size() <= kShown)
        return "\"" + printable(text) + "\"";
    std::size_t n = kShown;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n; // cut at a character boundary
    return "\"" + printable(text.substr(0, n)) + "...\"";
}

class Reader {
  public:
    explicit Reader(bool (*known)(const std::string&, CallbackForm)) : known_(known) {}

    std::string str(const QJsonObject& o, const char* key, const std::string& place, bool required = false,
                    int max_bytes = kMaxText) {
        auto v = o.value(key);
        if (v.isUndefined() || v.isNull()) {
            if (required)
                throw Fault{place, std::string("\"") + key + "\" is missing"};
            return {};
        }
        if (!v.isString())
            throw Fault{place + "." + key, "must be a text"};
        std::string s = v.toString().toStdString();
        if (s.size() > static_cast<std::size_t>(max_bytes))
            throw Fault{place + "." + key, "is longer than " + std::to_string(max_bytes) + " bytes"};
        return s;
    }

    double num(const QJsonObject& o, const char* key, const std::string& place,
               std::optional<double> fallback, double lo, double hi) {
        auto v = o.value(key);
        if (v.isUndefined()) {
            if (!fallback)
                throw Fault{place, std::string("\"") + key + "\" is missing"};
            return *fallback;
        }
        if (!v.isDouble() || !std::isfinite(v.toDouble()))
            throw Fault{place + "." + key, "must be a number"};
        double d = v.toDouble();
        if (d < lo || d > hi)
            throw Fault{place + "." + key, range_text(lo, hi)};
        return d;
    }

    int integer(const QJsonObject& o, const char* key, const std::string& place, std::optional<int> fallback,
                int lo, int hi) {
        // The field's own range, so a number far out of it is named with the range it missed.
        double d = num(o, key, place, fallback ? std::optional<double>(*fallback) : std::nullopt, lo, hi);
        if (d != std::floor(d))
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

    // A list of at most `most` entries, each an object.
    std::vector<std::pair<QJsonObject, std::string>> list(const QJsonObject& o, const char* key,
                                                          const std::string& place, int most) {
        std::string where = place + (place.empty() ? "" : ".") + key;
        auto v = o.value(key);
        if (!v.isArray())
            throw Fault{where, "must be a list"};
        QJsonArray a = v.toArray();
        if (a.size() > most)
            throw Fault{where, "has more than " + std::to_string(most) + " entries"};
        std::vector<std::pair<QJsonObject, std::string>> out;
        for (qsizetype i = 0; i < a.size(); ++i) {
            std::string p = place + (place.empty() ? "" : ".") + key + "[" + std::to_string(i) + "]";
            if (!a[i].isObject())
                throw Fault{p, "must be an object"};
            out.emplace_back(a[i].toObject(), p);
        }
        return out;
    }

    std::string callback(const QJsonObject& o, const std::string& place, CallbackForm form) {
        std::string name = str(o, "callback", place, false, kMaxName);
        if (!name.empty() && !known_(name, form))
            throw Fault{place + ".callback", quoted(name) + " is not a callback the program has"};
        if (!name.empty())
            bound_.insert(name);
        return name;
    }

    // The value type of a kind that holds a number; `fallback` when the file names none.
    ValueType number_type(const QJsonObject& o, const std::string& place, std::optional<ValueType> fallback) {
        std::string type = str(o, "type", place);
        if (type.empty() && fallback)
            return *fallback;
        if (type == "int")
            return ValueType::Int;
        if (type == "short")
            return ValueType::Short;
        if (type == "int64")
            return ValueType::Int64;
        if (type == "float")
            return ValueType::Float;
        if (type == "double")
            return ValueType::Double;
        throw Fault{place + ".type", "must be int, short, int64, float or double"};
    }

    void text_type(const QJsonObject& o, const std::string& place, const char* kind) {
        std::string type = str(o, "type", place);
        if (!type.empty() && type != "text")
            throw Fault{place + ".type", std::string("a ") + kind + " holds text"};
    }

    ControlSpec control(const QJsonObject& o, const std::string& place);

    PanelSpec panel(const QJsonObject& o, const std::string& place) {
        PanelSpec p;
        p.resource = integer(o, "resource", place, std::nullopt, 1, kMaxId);
        p.name = str(o, "name", place, true, kMaxName);
        p.title = str(o, "title", place);
        p.width = integer(o, "width", place, 400, 1, kMaxExtent);
        p.height = integer(o, "height", place, 300, 1, kMaxExtent);
        p.callback = callback(o, place, CallbackForm::Panel);
        if (auto mb = o.value("menubar"); !mb.isUndefined())
            menu_bar(mb, place + ".menubar", p);
        controls(o, place, p);
        enter_button(o, place, p);
        return p;
    }

    std::set<std::string> bound() const { return bound_; }

  private:
    void menu_bar(const QJsonValue& mb, const std::string& place, PanelSpec& p) {
        if (!mb.isObject())
            throw Fault{place, "must be an object"};
        p.menubar_id = integer(mb.toObject(), "id", place, 1, 1, kMaxId);
        std::set<int> ids;
        for (const auto& [m, menu_place] : list(mb.toObject(), "menus", place, kMaxMenus)) {
            MenuSpec menu;
            menu.label = str(m, "label", menu_place, true);
            if (m.contains("items"))
                for (const auto& [it, item_place] : list(m, "items", menu_place, kMaxMenuItems)) {
                    MenuItemSpec item;
                    item.id = integer(it, "id", item_place, std::nullopt, 1, kMaxId);
                    if (!ids.insert(item.id).second)
                        throw Fault{item_place + ".id", "is used twice"};
                    item.name = str(it, "name", item_place, false, kMaxName);
                    item.label = str(it, "label", item_place, true);
                    item.callback = callback(it, item_place, CallbackForm::Menu);
                    item.dimmed = boolean(it, "dimmed", item_place, false);
                    menu.items.push_back(item);
                }
            p.menus.push_back(menu);
        }
    }

    void controls(const QJsonObject& o, const std::string& place, PanelSpec& p) {
        std::set<int> ids;
        for (const auto& [c, cp] : list(o, "controls", place, kMaxControls)) {
            ControlSpec def = control(c, cp);
            if (!ids.insert(def.id).second)
                throw Fault{cp + ".id", "control id " + std::to_string(def.id) + " is used twice"};
            p.controls.push_back(std::move(def));
        }
    }

    // The button that Return and Enter press, read after the controls it must name.
    void enter_button(const QJsonObject& o, const std::string& place, PanelSpec& p) {
        p.enter_control = integer(o, "enter", place, 0, 0, kMaxId);
        if (p.enter_control == 0)
            return;
        auto is_enter = [&p](const ControlSpec& c) { return c.id == p.enter_control; };
        auto it = std::find_if(p.controls.begin(), p.controls.end(), is_enter);
        if (it == p.controls.end() || it->kind != Kind::Button || it->callback.empty())
            throw Fault{place + ".enter", "must name a button of the panel that has a callback"};
    }

    bool (*known_)(const std::string&, CallbackForm);
    std::set<std::string> bound_; // every callback the file names
};

// One reader per kind of control, for what only that kind has.
using KindReader = void (*)(Reader& r, const QJsonObject& o, const std::string& place, ControlSpec& c);

void read_string(Reader& r, const QJsonObject& o, const std::string& place, ControlSpec& c) {
    r.text_type(o, place, "string");
    c.max_length = r.integer(o, "maxLength", place, std::nullopt, 1, kMaxText);
}

void read_text(Reader& r, const QJsonObject& o, const std::string& place, ControlSpec& c) {
    r.text_type(o, place, kind_name(c.kind));
}

void read_text_display(Reader& r, const QJsonObject& o, const std::string& place, ControlSpec& c) {
    r.text_type(o, place, "textdisplay");
    c.wrap = r.boolean(o, "wrap", place, false);
}

void read_numeric(Reader& r, const QJsonObject& o, const std::string& place, ControlSpec& c) {
    c.type = r.number_type(o, place, std::nullopt);
    bool whole = whole_type(c.type);
    constexpr double kInt64 = 9007199254740992.0; // 2^53: every whole number below it is exact
    double lo = c.type == ValueType::Short   ? -32768
                : c.type == ValueType::Int64 ? -kInt64
                                             : (whole ? -2147483648.0 : -kMaxNumber);
    double hi = c.type == ValueType::Short   ? 32767
                : c.type == ValueType::Int64 ? kInt64
                                             : (whole ? 2147483647.0 : kMaxNumber);
    c.min = r.num(o, "min", place, lo, lo, hi);
    c.max = r.num(o, "max", place, hi, lo, hi);
    if (c.min > c.max)
        throw Fault{place, "min is above max"};
    c.step = r.num(o, "step", place, 1.0, 0.0, kMaxNumber);
    if (!(c.step > 0))
        throw Fault{place + ".step", "must be above 0"};
    c.decimals = r.integer(o, "decimals", place, whole ? 0 : 2, 0, kMaxDecimals);
    c.value = r.num(o, "value", place, c.min > 0 ? c.min : (c.max < 0 ? c.max : 0.0), c.min, c.max);
}

void read_ring(Reader& r, const QJsonObject& o, const std::string& place, ControlSpec& c) {
    c.type = r.number_type(o, place, ValueType::Int);
    for (const auto& [item, ip] : r.list(o, "items", place, kMaxItems))
        c.items.push_back({r.str(item, "label", ip, true),
                           r.integer(item, "value", ip, std::nullopt, -2147483647, 2147483647)});
    if (c.items.empty())
        throw Fault{place + ".items", "a ring needs a list of items"};
    c.value = r.num(o, "value", place, c.items.front().value, -2147483647, 2147483647);
}

void read_list(Reader& r, const QJsonObject& o, const std::string& place, ControlSpec& c) {
    c.type = r.number_type(o, place, ValueType::Int);
}

void read_timer(Reader& r, const QJsonObject& o, const std::string& place, ControlSpec& c) {
    r.text_type(o, place, "timer");
    c.interval = r.num(o, "interval", place, 1.0, kMinInterval, kMaxInterval);
    c.enabled = r.boolean(o, "enabled", place, true);
}

struct KindEntry {
    const char* name;
    Kind kind;
    KindReader read;
};
constexpr KindEntry kKinds[] = {
    {"string", Kind::String, read_string},     {"textdisplay", Kind::TextDisplay, read_text_display},
    {"numeric", Kind::Numeric, read_numeric},  {"numdisplay", Kind::NumDisplay, read_numeric},
    {"button", Kind::Button, read_text},       {"ring", Kind::Ring, read_ring},
    {"list", Kind::List, read_list},           {"timer", Kind::Timer, read_timer},
    {"indicator", Kind::Indicator, read_text}, {"label", Kind::Label, read_text},
};

ControlSpec Reader::control(const QJsonObject& o, const std::string& place) {
    ControlSpec c;
    c.id = integer(o, "id", place, std::nullopt, 1, kMaxId);
    c.name = str(o, "name", place, false, kMaxName);
    std::string kind = str(o, "kind", place, true, kMaxName);
    const KindEntry* entry = nullptr;
    for (const auto& k : kKinds)
        if (kind == k.name)
            entry = &k;
    if (entry == nullptr)
        throw Fault{place + ".kind", quoted(kind) + " is no kind of control"};
    c.kind = entry->kind;
    c.label = str(o, "label", place);
    c.x = integer(o, "x", place, 0, 0, kMaxExtent);
    c.y = integer(o, "y", place, 0, 0, kMaxExtent);
    c.width = integer(o, "width", place, 100, 1, kMaxExtent);
    c.height = integer(o, "height", place, 24, 1, kMaxExtent);
    c.dimmed = boolean(o, "dimmed", place, false);
    c.visible = boolean(o, "visible", place, true);
    c.callback = callback(o, place, CallbackForm::Control);
    c.text = str(o, "text", place);
    entry->read(*this, o, place, c);
    return c;
}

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
    std::string why;
    auto data = read_bounded_file(path, kMaxPanelFileBytes, why);
    if (!data) {
        error = printable(path + ": " + why);
        return std::nullopt;
    }
    QJsonParseError pe;
    QJsonDocument doc = QJsonDocument::fromJson(*data, &pe);
    if (pe.error != QJsonParseError::NoError) {
        error = printable(path + ": " + line_and_column(*data, pe.offset) + ": " +
                          pe.errorString().toStdString());
        return std::nullopt;
    }
    try {
        if (!doc.isObject() || !doc.object().value("panels").isArray())
            throw Fault{"top", "needs a list \"panels\""};
        Reader reader(known_callback);
        std::set<int> resources;
        std::optional<PanelSpec> wanted;
        for (const auto& [p, where] : reader.list(doc.object(), "panels", "", kMaxPanels)) {
            PanelSpec def = reader.panel(p, where);
            if (!resources.insert(def.resource).second)
                throw Fault{where + ".resource",
                            "resource " + std::to_string(def.resource) + " is used twice"};
            if (def.resource == resource)
                wanted = std::move(def);
        }
        if (!wanted)
            throw Fault{"panels", "no panel has resource id " + std::to_string(resource)};
        wanted->file_callbacks = reader.bound();
        return wanted;
    } catch (const Fault& f) {
        error = printable(path + ": " + f.place + ": " + f.what);
        return std::nullopt;
    }
}

} // namespace ui
