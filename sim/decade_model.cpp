/*
 * Models the instrument as a string of positions, with a box of relays following it. A message
 * changes the setting and switches the box at once, while the read-back keeps giving the earlier
 * setting until the settle time is over. Bus bytes are first cut into messages and then take the
 * same path. The bus parser stands apart and keeps the entries in the order given.
 */
#include "sim/decade_model.h"

#include <charconv>
#include <utility>

namespace sim {

Decade::Decade(int decades, BoxSettings box)
    : setting_(static_cast<std::size_t>(decades), '0'), stuck_(setting_.size(), false),
      stuck_at_(setting_.size()), box_(decades, std::move(box)) {
    before_ = setting_;
}

std::string Decade::setting(Clock::time_point now) const {
    return now < settled_at_ ? before_ : setting_;
}

void Decade::apply(std::string_view message, Clock::time_point now) {
    history_.next().assign(message);
    ++received_;
    if (message == "S" || message == "R") {
        output_on_ = message == "S";
        return;
    }
    // Taken before setting_ changes. When a message comes while an earlier one is still settling,
    // this keeps the older read-back: from 000000, two messages within one settle time go on
    // reading 000000 until the second has settled.
    before_ = setting(now);
    for (std::size_t i = 0; i < message.size() && i < setting_.size(); ++i) {
        // A stuck decade or relay keeps both the setting and the box unchanged, so the read-back
        // and the ohms agree on the old position.
        if (is_position(message[i]) && !stuck_[i] && stuck_at_[i].find(message[i]) == std::string::npos) {
            setting_[i] = message[i];
            box_.switch_to(static_cast<int>(i), message[i]);
        }
    }
    settled_at_ = now + std::chrono::duration_cast<Clock::duration>(settle_);
}

void Decade::apply_bytes(std::string_view bytes, bool end) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t lf = bytes.find('\n', start);
        bool last = lf == std::string_view::npos;
        // An unfinished message is dropped, not kept for the next call.
        if (last && !end)
            break;
        std::string_view message = bytes.substr(start, last ? std::string_view::npos : lf - start);
        if (!message.empty() && message.back() == '\r')
            message.remove_suffix(1);
        apply(message);
        start = last ? bytes.size() : lf + 1;
    }
}

void Decade::preset(std::string_view setting) {
    for (std::size_t i = 0; i < setting.size() && i < setting_.size(); ++i)
        if (is_position(setting[i])) {
            // Stuck decades are passed over by no check here: a preset takes effect on them too,
            // and it counts as a switching in the box.
            setting_[i] = setting[i];
            box_.switch_to(static_cast<int>(i), setting[i]);
        }
    before_ = setting_;
    settled_at_ = {};
}

void Decade::replace_box(BoxSettings settings) {
    box_ = Box(decades(), std::move(settings));
    // The new box starts at all zeros and without the old one's faults; found_at brings it to the
    // present setting. The stuck marks live in this class and stay.
    box_.found_at(setting_);
}

void Decade::stick(int decade, bool stuck) {
    if (decade >= 0 && decade < decades())
        stuck_[static_cast<std::size_t>(decade)] = stuck;
}

void Decade::stick_at(int decade, char position, bool stuck) {
    if (decade < 0 || decade >= decades() || !is_position(position))
        return;
    std::string& at = stuck_at_[static_cast<std::size_t>(decade)];
    std::size_t found = at.find(position);
    // Each position is listed at most once, because the erase below removes a single character.
    if (stuck && found == std::string::npos)
        at += position;
    else if (!stuck && found != std::string::npos)
        at.erase(found, 1);
}

namespace {

bool parse_int(std::string_view s, int& v) {
    if (s.empty())
        return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

} // namespace

bool parse_bus(std::string_view text, std::vector<BusEntry>& out, std::string& why) {
    out.clear();
    if (text.empty())
        return true;
    std::size_t start = 0;
    // The <= lets a trailing comma through to one more, empty item, which is then refused: "5/6,"
    // is malformed.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string_view item = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        std::size_t slash = item.find('/');
        BusEntry e;
        if (slash == std::string_view::npos || !parse_int(item.substr(0, slash), e.address) ||
            !parse_int(item.substr(slash + 1), e.decades)) {
            why = '"';
            why += item;
            why += "\" is not address/decades";
            return false;
        }
        if (e.address < 1 || e.address > 30) {
            why = "address " + std::to_string(e.address) + " is outside 1 to 30";
            return false;
        }
        if (e.decades < 1 || e.decades > 6) {
            why = std::to_string(e.decades) + " decades at address " + std::to_string(e.address) +
                  " is outside 1 to 6";
            return false;
        }
        for (const auto& other : out) {
            if (other.address == e.address) {
                why = "address " + std::to_string(e.address) + " is given twice";
                return false;
            }
        }
        out.push_back(e);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return true;
}

} // namespace sim
