// The panel file: a JSON text that describes panels, their controls and menu bars.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ui {

enum class Kind { String, TextDisplay, Numeric, NumDisplay, Button, Ring, List, Timer, Indicator, Label };
enum class ValueType { Text, Int, Short, Int64, Float, Double };
// Integer types keep their values as doubles: int64 controls hold whole numbers up to 2^53 exactly.
inline bool whole_type(ValueType t) {
    return t == ValueType::Int || t == ValueType::Short || t == ValueType::Int64;
}

struct Item {
    std::string label;
    int value = 0;
};

struct ControlSpec {
    int id = 0;
    std::string name;
    Kind kind = Kind::Label;
    ValueType type = ValueType::Text;
    std::string label;
    int x = 0, y = 0, width = 100, height = 24;
    std::string callback;
    int max_length = 0; // string inputs
    double min = 0, max = 0, step = 1, value = 0;
    int decimals = 0;
    std::string text; // starting text
    std::vector<Item> items;
    double interval = 1.0; // timer, seconds
    bool enabled = false;  // timer
    bool dimmed = false;
    bool visible = true;
    bool wrap = false; // text display: long texts wrap at word boundaries onto further lines
};

struct MenuItemSpec {
    int id = 0;
    std::string name;
    std::string label; // '&' before the letter that opens or chooses it with the keyboard, "&&" for '&'
    std::string callback;
    bool dimmed = false;
};

struct MenuSpec {
    std::string label;
    std::vector<MenuItemSpec> items;
};

struct PanelSpec {
    int resource = 0;
    std::string name;
    std::string title;
    int width = 400, height = 300;
    std::string callback;
    int menubar_id = 0;
    int enter_control = 0; // the button that Return and Enter press, 0 for none
    std::vector<MenuSpec> menus;
    std::vector<ControlSpec> controls;
    std::set<std::string> file_callbacks; // every callback the whole file names
};

// Larger panel files are refused unread.
constexpr long kMaxPanelFileBytes = 1024 * 1024;

// Reads the panel with the resource id from a regular file. Every number is held to what a screen can
// show. On a fault returns nothing and `error` holds one printable line "FILE: PLACE: FAULT".
// `known_callback` says whether a name is bound, and for which form.
enum class CallbackForm { Control, Panel, Menu };
std::optional<PanelSpec> read_panel(const std::string& path, int resource,
                                    bool (*known_callback)(const std::string& name, CallbackForm form),
                                    std::string& error);

const char* kind_name(Kind kind);

} // namespace ui
