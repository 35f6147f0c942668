/*
 * Works out the resistance at the terminals of a simulated decade box from the relay that conducts
 * in each decade. Building a box draws a fixed error for every resistor; switching then moves the
 * closed position and counts relay closings, while the faults change a relay's fields or the
 * decade's welded position. The total is not cached: it is summed from that state on each call, so
 * a fault or a switching shows in the next reading.
 */
#include "sim/box_ohms.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <utility>

namespace sim {

namespace {

constexpr double kDefaultSteps[] = {100000.0, 10000.0, 1000.0, 100.0, 10.0, 1.0};

} // namespace

// Takes the text piece by piece between commas. from_chars skips no blanks, so "10, 1" is refused,
// and a trailing comma leaves an empty last piece that is refused too. On failure `out` may still
// hold the values read before the bad one.
bool parse_steps(std::string_view text, int decades, std::vector<double>& out, std::string& why) {
    out.clear();
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        std::string_view item = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        double v = 0.0;
        auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
        // Written as !(v > 0.0) so that a NaN, which from_chars can read from text, fails as well;
        // infinity passes that test and needs the isfinite.
        if (item.empty() || ec != std::errc() || p != item.data() + item.size() || !(v > 0.0) ||
            !std::isfinite(v)) {
            why = "step value \"" + std::string(item) + "\" is not a number of ohms above 0";
            return false;
        }
        out.push_back(v);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (static_cast<int>(out.size()) != decades) {
        why = std::to_string(out.size()) + " step values for " + std::to_string(decades) + " decades";
        return false;
    }
    return true;
}

std::vector<double> Box::default_steps(int decades) {
    // Counted from the small end of the table: 4 decades give 1000, 100, 10, 1.
    decades = decades < 0 ? 0 : (decades > 6 ? 6 : decades);
    return {std::end(kDefaultSteps) - decades, std::end(kDefaultSteps)};
}

int Box::index(char position) {
    if (position >= '0' && position <= '9')
        return position - '0';
    return position == 'A' ? 10 : -1;
}

Box::Box(int decades, BoxSettings settings)
    : settings_(std::move(settings)),
      relays_(static_cast<std::size_t>(decades), std::vector<Relay>(kPositions)),
      closed_(static_cast<std::size_t>(decades), 0), welded_(static_cast<std::size_t>(decades), -1) {
    // Catches the empty list of default settings too. nominal_ohms indexes steps by decade, so
    // each decade needs its value.
    if (settings_.steps.size() != static_cast<std::size_t>(decades))
        settings_.steps = default_steps(decades);
    // Uniform within the tolerance: what a batch of resistors trimmed to ± tolerance looks like.
    std::mt19937_64 rng(settings_.seed);
    std::uniform_real_distribution<double> error(-settings_.tolerance_ppm, settings_.tolerance_ppm);
    // One draw per relay, decade by decade; another order would give the same seed different
    // resistors.
    for (auto& decade : relays_)
        for (auto& r : decade)
            r.error_ppm = settings_.tolerance_ppm > 0.0 ? error(rng) : 0.0;
}

const Box::Relay* Box::relay(int decade, char position) const {
    int p = index(position);
    if (decade < 0 || decade >= decades() || p < 0)
        return nullptr;
    return &relays_[static_cast<std::size_t>(decade)][static_cast<std::size_t>(p)];
}

Box::Relay* Box::relay(int decade, char position) {
    return const_cast<Relay*>(static_cast<const Box&>(*this).relay(decade, position));
}

void Box::switch_to(int decade, char position) {
    Relay* r = relay(decade, position);
    if (r == nullptr)
        return;
    int& closed = closed_[static_cast<std::size_t>(decade)];
    if (closed == index(position))
        return;
    closed = index(position);
    // closed_ follows the commanded position even under a weld, so that releasing the weld puts
    // the current back on the last position asked for.
    if (welded_[static_cast<std::size_t>(decade)] != closed) // a welded relay never opened
        ++r->switchings;
}

void Box::found_at(std::string_view setting) {
    for (int d = 0; d < decades() && d < static_cast<int>(setting.size()); ++d)
        if (index(setting[static_cast<std::size_t>(d)]) >= 0)
            closed_[static_cast<std::size_t>(d)] = index(setting[static_cast<std::size_t>(d)]);
}

char Box::conducting(int decade) const {
    if (decade < 0 || decade >= decades())
        return '\0';
    int w = welded_[static_cast<std::size_t>(decade)];
    int p = w >= 0 ? w : closed_[static_cast<std::size_t>(decade)];
    return p == 10 ? 'A' : static_cast<char>('0' + p);
}

double Box::nominal_ohms(int decade, char position) const {
    if (relay(decade, position) == nullptr)
        return 0.0;
    return index(position) * settings_.steps[static_cast<std::size_t>(decade)];
}

double Box::resistor_ohms(int decade, char position) const {
    const Relay* r = relay(decade, position);
    if (r == nullptr)
        return 0.0;
    if (r->open)
        return std::numeric_limits<double>::infinity();
    // The two deviations add up: 300 Ω nominal with 20 ppm of its own and 80 ppm by fault gives
    // 300.03 Ω.
    return nominal_ohms(decade, position) * (1.0 + (r->error_ppm + r->fault_ppm) * 1e-6);
}

double Box::contact_ohms(int decade, char position) const {
    const Relay* r = relay(decade, position);
    if (r == nullptr)
        return 0.0;
    double rate = r->wear_mohm_per_k >= 0.0 ? r->wear_mohm_per_k : settings_.wear_mohm_per_k;
    // mΩ per thousand closings turned into Ω: at a rate of 2, 5000 switchings add 0.010 Ω to the
    // unworn contact.
    return settings_.contact_ohm + rate * 1e-3 * static_cast<double>(r->switchings) / 1000.0;
}

long long Box::switchings(int decade, char position) const {
    const Relay* r = relay(decade, position);
    return r ? r->switchings : -1;
}

double Box::ohms() const {
    double sum = settings_.wiring_ohm;
    for (int d = 0; d < decades(); ++d) {
        char p = conducting(d);
        // Position 0 has no ohms of its own but still a contact: a default box at all zeros shows
        // 0.050 + 6 × 0.020 = 0.170 Ω.
        sum += resistor_ohms(d, p) + contact_ohms(d, p);
    }
    return sum;
}

void Box::out_of_tolerance(int decade, char position, double ppm) {
    if (Relay* r = relay(decade, position))
        r->fault_ppm = ppm;
}

void Box::open(int decade, char position, bool open) {
    if (Relay* r = relay(decade, position))
        r->open = open;
}

void Box::weld(int decade, bool welded) {
    if (decade < 0 || decade >= decades())
        return;
    // Welds whatever closed_ holds at this moment, so the position must be set before the call.
    welded_[static_cast<std::size_t>(decade)] = welded ? closed_[static_cast<std::size_t>(decade)] : -1;
}

void Box::wear_fast(int decade, char position, double mohm_per_k) {
    if (Relay* r = relay(decade, position))
        r->wear_mohm_per_k = mohm_per_k < 0.0 ? -1.0 : mohm_per_k;
}

} // namespace sim
