// A simulated VXI-11 LAN-GPIB gateway with decades behind it: the core channel's procedures on
// decoded arguments, links, the bus commands of device_docmd, and fault switches. Its ONC RPC
// transport (and a portmapper) is Vxi11Server.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/decade_model.h"
#include "sim/scpi_meter.h"

namespace sim {

struct Vxi11Faults {
    int slow_ms = 0;                 // every reply this much later
    int timeout_pad = -1;            // reads, writes and polls of this address time out
    int refused_pad = -1;            // create_link for this address is refused
    int locked_pad = -1;             // another client holds this address's lock
    int drop_at_read = 0;            // the connection is dropped at this device_read (one time)
    int malformed_at_read = 0;       // this device_read's reply is cut short (one time)
    unsigned long max_recv = 1024;   // create_link's maxRecvSize: longer writes must be cut
    bool no_docmd = false;           // device_docmd answers "operation not supported"
    bool portmapper_unaware = false; // the portmapper knows no core channel
    int max_links = 0;               // links open at once, as few as some gateways have (0: any number)
};

// What one procedure answers, beside its result: wait before answering, drop, or cut the reply.
struct Vxi11Action {
    int delay_ms = 0;
    bool drop = false;
    bool malformed = false;
};

class Vxi11Gateway {
  public:
    Vxi11Gateway(const std::vector<BusEntry>& bus, std::string interface = "gpib0");

    Vxi11Faults& faults() { return faults_; }
    Decade* decade(int pad);
    // A SCPI meter at `pad`, its terminals on the box of the bus's first decade; false with the
    // reason for an address outside 1 to 30 or a decade's.
    bool add_meter(int pad, std::string& why);
    ScpiMeter* meter(int pad) { return meter_ && pad == meter_pad_ ? meter_.get() : nullptr; }
    // Messages (bytes between ENDs) each address received; every call as one line.
    const std::vector<std::string>& delivered(int pad) { return delivered_[pad]; }
    const std::vector<std::string>& calls() const { return calls_; }
    long count(const std::string& call_prefix) const;
    bool remote(int pad) { return remote_[pad]; }
    // Links open now, of every client.
    int links() const { return static_cast<int>(links_.size()); }
    void set_logger(std::function<void(const std::string&)> log) { log_ = std::move(log); }
    // A client's connection closed: its links go, and only its.
    void disconnected(int client);

    struct LinkResult {
        long error = 0, lid = 0;
        unsigned long max_recv = 0;
    };
    // A link for `client` (any number that tells the connections apart).
    LinkResult open_link(const std::string& device, int client, Vxi11Action& act);
    long close_link(long lid);
    long write(long lid, long flags, const std::string& data, unsigned long io_ms, unsigned long& size,
               Vxi11Action& act);
    long read(long lid, unsigned long request, long flags, char term, unsigned long io_ms, std::string& out,
              long& reason, Vxi11Action& act);
    long readstb(long lid, unsigned long io_ms, unsigned char& stb, Vxi11Action& act);
    long clear(long lid, Vxi11Action& act);
    long local(long lid, bool to_local, Vxi11Action& act);
    long docmd(long lid, long cmd, const std::string& in, std::string& out, Vxi11Action& act);

  private:
    struct Link {
        int pad = -1; // -1: the interface
        int client = 0;
    };
    void note(const std::string& line);
    const Link* link(long lid);
    long device_state(const Link& l, unsigned long io_ms, Vxi11Action& act);
    long read_meter(ScpiMeter& m, unsigned long request, long flags, char term, unsigned long io_ms,
                    std::string& out, long& reason, Vxi11Action& act);

    std::string interface_;
    Vxi11Faults faults_;
    std::map<int, Decade> decades_;
    std::vector<BusEntry> bus_;
    std::unique_ptr<ScpiMeter> meter_;
    int meter_pad_ = 0;
    std::map<int, std::vector<std::string>> delivered_;
    std::map<int, std::string> incoming_; // bytes before END
    std::map<int, std::string> pending_;  // reply bytes not yet read
    std::map<int, bool> remote_;
    std::map<long, Link> links_;
    long next_lid_ = 1;
    int listener_ = -1; // addressed to listen by docmd
    int reads_ = 0;
    std::vector<std::string> calls_;
    std::function<void(const std::string&)> log_;
};

} // namespace sim
