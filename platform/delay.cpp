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
    // A loaded machine wakes a sleeper up to 2 ms late; the abort key's latency is two such waits,
    // so the last 2 ms are waited for awake (2 % of one core while the program waits).
    constexpr auto kAwake = std::chrono::milliseconds(2);
    std::this_thread::sleep_until(end - kAwake);
    while (Clock::now() < end) {
    }
}

void set_delay_function(std::function<void(double)> delay) {
    hook() = std::move(delay);
}

} // namespace platform
