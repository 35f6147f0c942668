#include "platform/delay.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace platform {

namespace {
std::function<void(double)>& hook() {
    static std::function<void(double)> h;
    return h;
}
} // namespace

void Delay(double seconds) {
    if (hook()) {
        hook()(seconds);
        return;
    }
    if (!(seconds > 0.0)) // also NaN
        return;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::fmin(seconds, 86400.0)));
}

void DelayFrom(std::chrono::steady_clock::time_point start, double seconds) {
    if (hook()) {
        hook()(seconds);
        return;
    }
    if (!(seconds > 0.0))
        return;
    using Clock = std::chrono::steady_clock;
    auto end = start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(std::fmin(seconds, 86400.0)));
    // A sleeper wakes some 60 µs late even on an idle machine; the abort key's latency is two such
    // waits, so the last 120 µs are waited for awake (about a thousandth of one core while the
    // program waits in 0.1 s slices).
    constexpr auto kAwake = std::chrono::microseconds(120);
    std::this_thread::sleep_until(end - kAwake);
    while (Clock::now() < end) {
    }
}

void set_delay_function(std::function<void(double)> delay) {
    hook() = std::move(delay);
}

} // namespace platform
