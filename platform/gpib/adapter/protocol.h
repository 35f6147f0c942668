// The "++" command set of USB and Ethernet GPIB adapters, over a Link: set-up at open, cached
// address and settings, escaped data, reads up to the adapter's end marker, and a trace.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/gpib/adapter/link.h"

namespace adapter {

// The classic command set, or the open firmware with ++fndl and longer read time-outs.
enum class Family { kClassic, kOpen };

// The byte the adapter sends after the data when it saw EOI.
inline constexpr int kEndMarker = 4;

class Adapter {
  public:
    // Connects, waits for the firmware to answer ++ver (boards may reset on open) and sets up
    // everything the library relies on. nullptr and `error` naming the device when that fails.
    static std::unique_ptr<Adapter> open(const std::string& where, long baud, std::string& error);

    Family family() const { return family_; }
    const std::string& version() const { return version_; }
    int max_read_timeout_ms() const { return family_ == Family::kOpen ? 32000 : 3000; }
    // Time the host allows beyond the adapter's own for `bytes` to cross the line.
    Clock::duration margin(std::size_t bytes, Clock::duration base = std::chrono::milliseconds(100)) const;

    // Each returns Link::kOk or the link's failure (kClosed / kFailed mean the link is gone).
    int command(std::string_view text); // "addr 5" goes out as "++addr 5"
    int set_address(int pad, int sad);  // sent only when it changes
    int set_eoi(bool on);
    int set_read_timeout_ms(int ms); // clamped to the firmware's range
    // Data for the addressed instrument, CR LF ESC and + escaped.
    int send_data(std::string_view data);
    // Bytes up to the end marker (not stored); kTimeout when the deadline passed first.
    int read_reply(std::string& out, Clock::time_point deadline);
    // One line without its CR LF.
    int read_line(std::string& out, Clock::time_point deadline);
    void discard_input();

    static std::string escape(std::string_view data);

  private:
    explicit Adapter(std::unique_ptr<Link> link) : link_(std::move(link)) {}
    int send(std::string_view bytes);
    void trace(const char* what, std::string_view bytes) const;
    bool identify(std::string& answer);

    std::unique_ptr<Link> link_;
    Family family_ = Family::kClassic;
    std::string version_;
    bool trace_ = false;
    int pad_ = -1, sad_ = -1, eoi_ = -1, read_tmo_ = -1;
};

} // namespace adapter
