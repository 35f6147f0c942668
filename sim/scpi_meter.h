// A simulated bench multimeter measuring four-wire ohms, with the SCPI subset that such meters of
// several makers share. It measures whatever `terminals` reports (the simulated box), with the noise,
// reading time, overload and error queue of a real one. Every bus face feeds it the same way.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sim/decade_model.h"

namespace sim {

class ScpiMeter {
  public:
    // Ω at the terminals now; +infinity when they are open.
    using Terminals = std::function<double()>;

    // What a reading costs beside its integration (NPLC mains periods of 20 ms).
    static constexpr std::chrono::milliseconds kOverhead{5};
    static constexpr double kMainsPeriod = 0.020;
    static constexpr double kOverload = 9.9e37;
    static constexpr std::size_t kQueueSize = 20;

    explicit ScpiMeter(Terminals terminals, std::uint64_t seed = 1);

    // Bytes from the bus: a message ends at each LF (a CR before it dropped), and with the last byte
    // when END came with it. A message coming while a reply is unread throws that reply away (-410).
    void receive(std::string_view bytes, bool end, Clock::time_point now = Clock::now());

    // The reply to the last message's queries, "" when none is due; it can be read from
    // reply_ready() on (a reading still under way makes it later).
    const std::string& reply() const { return output_; }
    Clock::time_point reply_ready() const { return ready_at_; }
    // The first `n` bytes of the reply have gone over the bus.
    void consume(std::size_t n);
    // A read came with nothing due: queues -420, as a real meter does.
    void read_with_nothing_due();
    bool errors_queued() const { return !errors_.empty(); }
    // IEEE 488.2's status byte: MAV (0x10) with a reply waiting, EAV (0x04) with an error queued.
    unsigned char status_byte() const;
    // A device clear: input and output are dropped, the settings and the error queue stay.
    void device_clear();

    // The time one reading takes with the present settings (trigger delay included).
    std::chrono::duration<double> reading_time() const;

    static std::string format(double value); // "+1.00002345E+03"

  private:
    struct Command {
        std::vector<std::string> nodes; // upper case, without "?"
        bool query = false;
        std::vector<std::string> params;
    };
    void message(std::string_view text, Clock::time_point now);
    void execute(const Command& c, Clock::time_point now, std::vector<std::string>& replies);
    void error(int code, const char* text);
    void reset();
    // A new reading starts at `now`.
    void initiate(Clock::time_point now);
    bool fetch(std::vector<std::string>& replies);
    // CONF:FRES and MEAS:FRES?'s optional range; false with the error queued.
    bool configure(const Command& c);
    bool set_range(const std::string& param, bool allow_default);
    double take_reading();
    double range_for(double ohms) const;

    Terminals terminals_;
    std::mt19937_64 rng_;
    std::string input_;
    std::string output_;
    Clock::time_point ready_at_{};
    std::deque<std::string> errors_;

    // Settings (*RST brings them back).
    double range_ = 1e3;
    bool auto_range_ = true;
    double nplc_ = 10.0;
    bool offset_compensated_ = false;
    double trigger_delay_ = 0.0;

    bool have_reading_ = false;
    double reading_ = 0.0;
    Clock::time_point reading_done_{};
};

// Whether `pad` can be a meter's on a bus with these decades: 1 to 30 and no decade's; else false
// with the reason.
bool meter_address_free(int pad, const std::vector<BusEntry>& bus, std::string& why);

} // namespace sim
