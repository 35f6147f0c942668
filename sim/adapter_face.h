// A simulated "++" GPIB adapter with decades behind it: fed the host's bytes, hands back what the
// adapter sends. Either firmware family: the classic command set, or the open firmware with ++fndl.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/decade_model.h"
#include "sim/scpi_meter.h"

namespace sim {

enum class AdapterFamily { kClassic, kOpen };

struct AdapterFaults {
    bool no_answer = false;        // ++read, ++spoll, ++fndl and ++ver get nothing back
    std::string stale;             // sent right behind every reply, as late bytes of an earlier one
    int reset_ms = 0;              // deaf this long after a connection (a board resetting on open)
    std::set<std::string> unknown; // commands answered with an error text as if unknown
    int drop_after_reads = 0;      // the connection is dropped at this ++read (one time)
    std::string version;           // answers ++ver in place of the firmware's own text
};

class AdapterFace {
  public:
    AdapterFace(AdapterFamily family, const std::vector<BusEntry>& bus);

    // One byte from the host at `now`; what the adapter answers.
    std::string feed(unsigned char byte, Clock::time_point now = Clock::now());
    // A new connection (port opened, socket accepted): line state afresh, the reset delay starts.
    void connected(Clock::time_point now = Clock::now());
    // Whether the connection is to be dropped now (asked once after each feed).
    bool take_drop();

    AdapterFaults& faults() { return faults_; }
    AdapterFamily family() const { return family_; }
    Decade* decade(int pad);
    // A SCPI meter at `pad`, its terminals on the box of the bus's first decade; false with the
    // reason for an address outside 1 to 30 or a decade's.
    bool add_meter(int pad, std::string& why);
    ScpiMeter* meter(int pad) { return meter_ && pad == meter_pad_ ? meter_.get() : nullptr; }
    // "++" commands as received, without the "++"; bytes each address received over the bus.
    const std::vector<std::string>& commands() const { return commands_; }
    const std::vector<std::string>& delivered(int pad) { return delivered_[pad]; }
    int error_answers() const { return errors_; }
    bool remote(int pad) { return remote_[pad]; }
    // Every command and every message to a decade as one line, for a log file.
    void set_logger(std::function<void(const std::string&)> log) { log_ = std::move(log); }

    static std::string version_text(AdapterFamily family);

  private:
    std::string line_done();
    std::string command(const std::string& text);
    // The commands with more to them than a flag; `text` is the whole command, for an error answer.
    std::string address(const std::string& arg, const std::string& text);
    std::string read_command();
    std::string serial_poll(const std::string& arg, const std::string& text);
    std::string listeners();
    // ++read_tmo_ms, ++auto, ++eoi, ++eot_enable, ++eos, ++eot_char, ++savecfg, ++mode; an error
    // answer for any other command.
    std::string setting(const std::string& name, const std::string& arg, const std::string& text);
    std::string deliver(std::string data);
    std::string reply();
    std::string meter_reply(ScpiMeter& m);
    std::string error(const std::string& what);

    AdapterFamily family_;
    AdapterFaults faults_;
    std::map<int, Decade> decades_;
    std::vector<BusEntry> bus_;
    std::unique_ptr<ScpiMeter> meter_;
    int meter_pad_ = 0;
    std::map<int, std::vector<std::string>> delivered_;
    std::map<int, bool> remote_;
    std::vector<std::string> commands_;
    std::function<void(const std::string&)> log_;
    Clock::time_point deaf_until_{};
    bool drop_ = false;
    int reads_ = 0;
    int errors_ = 0;

    // The line being received.
    std::string line_;
    bool escaped_ = false;
    int unescaped_plus_ = 0;

    int pad_ = 5, sad_ = 0;
    bool auto_read_ = true, eoi_ = true, eot_enable_ = false;
    int eos_ = 0, eot_char_ = 0, read_tmo_ms_ = 1200;
};

} // namespace sim
