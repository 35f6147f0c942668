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
    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(std::fmin(seconds, 86400.0))));
}

void set_delay_function(std::function<void(double)> delay) {
    hook() = std::move(delay);
}

} // namespace platform
