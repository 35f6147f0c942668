// What the display coalescing keeps for one panel: when its texts last went onto their widgets and
// when it was last painted, and what is still waiting for the panel's next turn.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace ui {

struct Screen {
    using Clock = std::chrono::steady_clock;
    Clock::time_point texts_at{};
    Clock::time_point painted_at{};
    std::vector<int> displays;        // text and numeric displays whose widget is behind their value
    std::map<int, std::string> edits; // texts waiting for their string input, by control id
    bool repaint_held = false;
    bool texts_due() const { return !displays.empty() || !edits.empty(); }
};

} // namespace ui
