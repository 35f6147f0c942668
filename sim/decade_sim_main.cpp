// decade-sim: one simulated decade on a pseudo-terminal, for trying the serial link without hardware;
// or, with --adapter, a simulated "++" GPIB adapter with decades behind it, on a pty or a TCP port.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "sim/adapter_server.h"
#include "sim/box_ohms.h"
#include "sim/pty_server.h"
#include "sim/vxi11_server.h"

namespace {
// The handler does no more than set this flag; volatile sig_atomic_t is the type a signal handler
// may portably write.
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) {
    stop_requested = 1;
}

bool parse(const char* text, int low, int high, int& out) {
    // The whole text has to be the number: "12x" stops at the x and is refused, and so is an empty
    // text. A value too large for long comes back as LONG_MAX and fails the range check. `out` is
    // written only on success, so a default in it survives a refusal.
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high)
        return false;
    out = static_cast<int>(v);
    return true;
}

// The name it was called by, as the shell shows it.
std::string name = "decade-sim";

// One line on what is wrong, with the way to the usage.
int usage(const std::string& why) {
    // Goes to stderr, since stdout carries the path or address that a script reads.
    std::fprintf(stderr, "%s: %s (%s --help shows the usage)\n", name.c_str(), why.c_str(), name.c_str());
    return 2;
}

int help() {
    // The text below holds four %s, one for each form of the call, and needs the name passed as
    // many times.
    const char* n = name.c_str();
    std::printf(
        "Aufruf: %s [--decades 1-6] [--group 0-15] [--unit 0-15] [--no-bcc] [--nak | --silent]\n"
        "        %s --adapter classic|open [--tcp PORT [--ipv6]] [--bus 5/6,7/4] [--log FILE]\n"
        "            [--no-answer] [--stale TEXT] [--reset-delay MS] [--unknown BEFEHL]\n"
        "            [--drop-after LESUNGEN] [--version TEXT] [--meter ADR] [BOXFEHLER …]\n"
        "        %s --vxi11 [--port P] [--portmapper P2] [--bus 5/6,7/4] [--log FILE]\n"
        "            [--slow MS] [--timeout-address A] [--refuse-address A] [--locked-address A]\n"
        "            [--drop-at-read N] [--malformed-at-read N] [--max-recv BYTES] [--max-links N]\n"
        "            [--no-docmd] [--unregistered] [--meter ADR] [BOXFEHLER …]\n"
        "        %s --help | --version\n"
        "\n"
        "Eine simulierte Widerstands-Dekade mit dem Blockprotokoll ANSI X3.28 auf einem Pseudo-Terminal,\n"
        "zum Ausprobieren der seriellen Verbindung ohne Hardware; gibt den Pfad des Terminals aus\n"
        "(für ohmstaffel als KV_COM1=PFAD mit KV_SERIELL=COM1). Mit --adapter ein simulierter GPIB-Adapter "
        "mit \"++\"-Befehlen\n"
        "und Dekaden dahinter, auf einem Pseudo-Terminal oder auf 127.0.0.1:PORT (--tcp 0: ein freier;\n"
        "--ipv6: auf [::1]:PORT);\n"
        "mit --vxi11 ein simulierter LAN-GPIB-Gateway (VXI-11) auf 127.0.0.1; gibt aus, worauf\n"
        "KV_GPIB_ADAPTER zu setzen ist. Ctrl+C beendet.\n"
        "\n"
        "  --decades N        Anzahl der Dekaden (Vorgabe 6)\n"
        "  --group G          Gruppenadresse (Vorgabe 1)\n"
        "  --unit U           Geräteadresse (Vorgabe 2)\n"
        "  --no-bcc           ohne Blockprüfzeichen\n"
        "  --nak, --silent    jeden Rahmen mit NAK ablehnen, oder nie antworten (zum Ausprobieren)\n"
        "  --bus LISTE        Adresse/Dekaden hinter dem Adapter oder Gateway (Vorgabe 5/6)\n"
        "  --log DATEI        jeden Befehl an die Datei anhängen\n"
        "  --no-answer, --stale TEXT, --reset-delay MS, --unknown BEFEHL, --drop-after LESUNGEN,\n"
        "  --version TEXT     Fehler und Eigenheiten des Adapters zum Ausprobieren\n"
        "  --port, --portmapper, --slow … --unregistered   Ports und Fehler des Gateways\n"
        "  --meter ADR        ein simuliertes SCPI-Multimeter (Vierleiter-Ohm) an dieser Adresse; es misst\n"
        "                     die erste Dekade von --bus\n"
        "  BOXFEHLER der ersten Dekade (D: 1 = erstes Zeichen der Einstellung, P: 0-9 oder A):\n"
        "  --out-of-tolerance D:P:PPM, --open D:P, --weld D (das Relais der Stellung 0 verschweißt),\n"
        "  --wear-fast D:P:MOHM (mΩ je tausend Schaltungen)\n"
        "  --help             diese Hilfe; --version allein: die Version\n"
        "\n"
        "Handbuch: man ohmstaffel-decade-sim\n",
        n, n, n, n);
    return 0;
}

int version() {
    std::printf("%s %s\n", name.c_str(), KV_VERSION);
    return 0;
}

// Blocked from the start until sigsuspend, so a signal cannot slip in before the wait.
sigset_t block_signals() {
    // Has to run before a server starts its thread: a new thread inherits the signal mask, so
    // SIGINT and SIGTERM stay blocked there and reach the main thread in its wait. The former mask
    // is returned because the wait needs it.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &old);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    return old;
}

void wait_for_signal(const sigset_t& old) {
    // sigsuspend puts the old mask in place and sleeps in one step, then restores the blocking
    // mask. A signal that comes between the test and the sleep stays pending and ends the sleep at
    // once. The loop goes back to sleep if another signal's handler ended the wait.
    while (!stop_requested)
        sigsuspend(&old);
}

// An option that cannot be taken: false, with the reason for the usage line.
bool refuse(std::string& why, std::string reason) {
    // The constant false lets a caller set the reason and leave in one return statement.
    why = std::move(reason);
    return false;
}

// An option with a whole number: where it goes, its range, and the usage line's reason when the
// value is missing or out of range.
struct Number {
    const char* option;
    // Both ends are allowed values.
    int low, high;
    // Points into the caller's options, which must live until read_options has returned.
    int* to;
    // The complete refusal, used for a missing value as well as for a bad one.
    const char* takes;
    // When false, the option as the last argument goes to `other`, which calls it an unknown
    // argument; when true, the user gets the sentence in `takes`.
    bool without_value_too = false; // with no value after it, still this option (and refused)
};

// Reads the options after the program's name: those in `numbers` here, every other one by `other`
// (given the index, moved on past a value it takes; false to refuse with `why` set).
template <std::size_t N, typename Other>
bool read_options(int argc, char** argv, const Number (&numbers)[N], std::string& why, Other other) {
    // Each pass handles one option and moves i past its value. An option given twice keeps the
    // last value.
    for (int i = 1; i < argc; ++i) {
        // Says only that another argument follows, not that it looks like a value: "--tcp --ipv6"
        // tries "--ipv6" as the port and is refused.
        bool has_value = i + 1 < argc;
        const Number* number = nullptr;
        for (const Number& n : numbers)
            if (std::strcmp(argv[i], n.option) == 0 && (has_value || n.without_value_too))
                number = &n;
        if (number == nullptr) {
            if (!other(i))
                return false;
        } else if (!has_value || !parse(argv[++i], number->low, number->high, *number->to)) {
            return refuse(why, number->takes);
        }
    }
    return true;
}

// A server that could not open: one line, exit status 1.
int failed(const std::string& why) {
    // No hint at the usage here, unlike a bad option: the command line was fine, but the server
    // did not open.
    std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
    return 1;
}

// Serves until Ctrl+C or SIGTERM.
template <typename Server> void serve(Server& server, const sigset_t& old) {
    // The signals must be blocked by now, since starting the server may start its thread. Stopping
    // it here, before the caller's objects go, ends the serving while the face and the log file
    // still exist.
    server.start();
    wait_for_signal(old);
    server.stop();
}

// The --log file: every line the simulator logs, appended as it comes; closed at the end.
class LogFile {
  public:
    LogFile() = default;
    // A copy would close the same FILE a second time in its destructor.
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile() {
        if (file_)
            std::fclose(file_);
    }
    // Nothing to do for an empty path; false when the file cannot be opened.
    template <typename Sim> bool attach(const std::string& path, Sim& sim) {
        if (path.empty())
            return true;
        // Append mode keeps the lines of earlier runs.
        file_ = std::fopen(path.c_str(), "a");
        if (file_ == nullptr)
            return false;
        // Line buffering, so that each line can be read in the file while the simulator is still
        // running. setvbuf has to come before the first output to the stream.
        std::setvbuf(file_, nullptr, _IOLBF, 0);
        // The logger holds the bare FILE pointer, so this object must outlive the last logged
        // line. The run functions declare it before the server, which is therefore destroyed
        // first.
        sim.set_logger([f = file_](const std::string& line) { std::fprintf(f, "%s\n", line.c_str()); });
        return true;
    }

  private:
    FILE* file_ = nullptr;
};

// A fault of the box behind the bus's first decade, from --out-of-tolerance, --open, --weld or
// --wear-fast.
struct BoxFault {
    enum class Kind { kOutOfTolerance, kOpen, kWeld, kWearFast } kind;
    int decade = 0; // 0: the first character of a setting
    char position = '0';
    double value = 0.0; // ppm, or mΩ per thousand switchings
};

// "D:P:VALUE" (with_position, with_value as the option takes them); false with the usage's reason.
bool read_box_fault(const std::string& option, const std::string& text, BoxFault& f, std::string& why) {
    using Kind = BoxFault::Kind;
    // Expects one of the four option names; whatever is not among the first three is taken as
    // --wear-fast.
    f.kind = option == "--out-of-tolerance" ? Kind::kOutOfTolerance
             : option == "--open"           ? Kind::kOpen
             : option == "--weld"           ? Kind::kWeld
                                            : Kind::kWearFast;
    bool with_position = f.kind != Kind::kWeld;
    bool with_value = f.kind == Kind::kOutOfTolerance || f.kind == Kind::kWearFast;
    const char* form = f.kind == Kind::kOutOfTolerance ? "D:P:PPM"
                       : f.kind == Kind::kOpen         ? "D:P"
                       : f.kind == Kind::kWeld         ? "D"
                                                       : "D:P:MOHM";
    std::string reason = option + " takes " + form + " (D decade 1 to 6, P position 0 to 9 or A)";
    char* end = nullptr;
    // For "2:5:300" this reads the 2 and leaves `end` at ":5:300"; the position step then moves it
    // on to ":300", and the value step to the end of the text.
    long d = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || d < 1 || d > 6)
        return refuse(why, reason);
    // Users count decades from 1, the box counts them from 0.
    f.decade = static_cast<int>(d - 1);
    if (with_position) {
        // The character after the colon may be the end of the text; index gives -1 for that, so
        // "2:" is refused.
        if (end[0] != ':' || sim::Box::index(end[1]) < 0)
            return refuse(why, reason);
        f.position = end[1];
        end += 2;
    }
    if (with_value) {
        const char* v = end + 1;
        if (end[0] != ':')
            return refuse(why, reason);
        f.value = std::strtod(v, &end);
        // strtod also reads "nan" and "inf", which isfinite keeps out. A negative ppm is a valid
        // deviation, but a negative wear rate would mean "clear" to wear_fast and is refused.
        if (end == v || !std::isfinite(f.value) || (f.kind == Kind::kWearFast && f.value < 0))
            return refuse(why, reason);
    }
    // Catches whatever the form has no place for, such as "3:1" with --weld.
    if (*end != '\0')
        return refuse(why, reason);
    return true;
}

// The faults on the first decade of `bus`; false with the usage's reason.
bool apply_box_faults(const std::vector<BoxFault>& faults, sim::Decade* d, std::string& why) {
    for (const BoxFault& f : faults) {
        // Tested inside the loop, so an empty bus is refused only when there is a fault to place.
        if (d == nullptr)
            return refuse(why, "faults of the box need a decade on --bus");
        // The box ignores a decade it does not have, so without this check the option would have
        // no effect and give no message. The text adds 1 to name the decade as the user typed it.
        if (f.decade >= d->decades())
            return refuse(why, "the first decade on --bus has no decade " + std::to_string(f.decade + 1));
        using Kind = BoxFault::Kind;
        switch (f.kind) {
        case Kind::kOutOfTolerance:
            d->box().out_of_tolerance(f.decade, f.position, f.value);
            break;
        case Kind::kOpen:
            d->box().open(f.decade, f.position, true);
            break;
        case Kind::kWeld:
            // Welds the relay closed at this moment. On a decade that has had no message yet that
            // is position 0, so the faults must be applied before serving starts.
            d->box().weld(f.decade, true);
            break;
        case Kind::kWearFast:
            d->box().wear_fast(f.decade, f.position, f.value);
            break;
        }
    }
    return true;
}

// --meter and the box's faults, the same for the adapter and the gateway; `consumed` false when
// argv[i] is none of them.
bool read_meter_option(int argc, char** argv, int& i, int& meter, std::vector<BoxFault>& faults,
                       bool& consumed, std::string& why) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    // Set ahead of the branches, so only the fall-through at the end has to take it back. A
    // refused option counts as consumed too, with false returned and `why` filled in.
    consumed = true;
    if (a == "--meter" && has_value) {
        char* end = nullptr;
        long v = std::strtol(argv[++i], &end, 10);
        // The index has already moved on, so argv[i] is the value here.
        if (end == argv[i] || *end != '\0' || v < 1 || v > 30)
            return refuse(why, "--meter takes an address 1 to 30");
        meter = static_cast<int>(v);
        return true;
    }
    // Without a value after it, the option is left unconsumed, and the caller reports it as an
    // unknown argument.
    if ((a == "--out-of-tolerance" || a == "--open" || a == "--weld" || a == "--wear-fast") && has_value) {
        BoxFault f{};
        if (!read_box_fault(a, argv[++i], f, why))
            return false;
        faults.push_back(f);
        return true;
    }
    consumed = false;
    return true;
}

// The meter beside the decades, and the faults of the first decade's box; false with the reason.
template <typename Face>
bool equip(Face& face, const std::vector<sim::BusEntry>& entries, int meter,
           const std::vector<BoxFault>& faults, std::string& why) {
    // 0 stands for no meter, which is free to use because the option takes addresses from 1.
    if (meter != 0 && !face.add_meter(meter, why)) {
        // `why` comes in with the reason from add_meter and goes out with the option put in front
        // of it.
        why = "--meter " + std::to_string(meter) + " is refused: " + why;
        return false;
    }
    // The first entry as typed, not the lowest address: "7/4,5/6" puts the faults on the decade at
    // 7. An empty bus passes null.
    return apply_box_faults(faults, entries.empty() ? nullptr : face.decade(entries.front().address), why);
}

std::string meter_note(int meter) {
    return meter ? ", meter at " + std::to_string(meter) : "";
}

struct AdapterOptions {
    sim::AdapterFamily family = sim::AdapterFamily::kClassic;
    // -1 means no --tcp and so a pseudo-terminal; 0 is a real choice, any free port.
    int port = -1;
    bool ipv6 = false; // ::1 in place of 127.0.0.1
    std::string bus = "5/6", log_path;
    sim::AdapterFaults faults;
    int meter = 0;
    std::vector<BoxFault> box_faults;
};

// The options of --adapter; false with the reason in `why`.
bool read_adapter_options(int argc, char** argv, AdapterOptions& o, std::string& why) {
    // The entries point at fields of `o`, so a number that passes its check is stored without
    // further code here.
    const Number numbers[] = {
        {"--tcp", 0, 65535, &o.port, "--tcp takes a port number 0 to 65535 (0: any free one)"},
        {"--reset-delay", 0, 10000, &o.faults.reset_ms, "--reset-delay takes 0 to 10000 ms"},
        {"--drop-after", 1, 1000000, &o.faults.drop_after_reads, "--drop-after takes a number of reads"},
    };
    auto other = [&](int& i) {
        bool consumed = false;
        // Leaves early both for a refusal and for an option already dealt with, and tells the two
        // apart by `why`, which must therefore be empty when the reading starts.
        if (!read_meter_option(argc, argv, i, o.meter, o.box_faults, consumed, why) || consumed)
            return !why.empty() ? false : consumed;
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        // "--adapter" as the last argument has no family after it and ends up as an unknown
        // argument.
        if (a == "--adapter" && has_value) {
            std::string f = argv[++i];
            if (f != "classic" && f != "open")
                return refuse(why, "--adapter takes classic or open");
            o.family = f == "open" ? sim::AdapterFamily::kOpen : sim::AdapterFamily::kClassic;
        } else if (a == "--ipv6") {
            o.ipv6 = true;
        } else if (a == "--bus" && has_value) {
            o.bus = argv[++i];
        } else if (a == "--log" && has_value) {
            o.log_path = argv[++i];
        } else if (a == "--no-answer") {
            o.faults.no_answer = true;
        } else if (a == "--stale" && has_value) {
            o.faults.stale = argv[++i];
        } else if (a == "--unknown" && has_value) {
            // Collected in a set, so the option can be repeated to make several commands unknown.
            o.faults.unknown.insert(argv[++i]);
        } else if (a == "--version" && has_value) {
            o.faults.version = argv[++i];
        } else
            return refuse(why, "unknown argument " + a);
        return true;
    };
    if (!read_options(argc, argv, numbers, why, other))
        return false;
    // Checked after all options are read, because --ipv6 may stand before --tcp.
    if (o.ipv6 && o.port < 0)
        return refuse(why, "--ipv6 goes with --tcp");
    return true;
}

// The decades behind an adapter or a gateway; false with the usage's reason in `why`.
bool read_bus(const std::string& bus, std::vector<sim::BusEntry>& entries, std::string& why) {
    // A reason of its own, so that the message can quote the whole list ahead of the detail.
    std::string fault;
    if (sim::parse_bus(bus, entries, fault))
        return true;
    why = "--bus " + bus + " is malformed: " + fault;
    return false;
}

int run_adapter(int argc, char** argv, const sigset_t& old) {
    AdapterOptions o;
    std::vector<sim::BusEntry> entries;
    std::string why;
    // The bus is parsed only once the options have been accepted, as --bus may have replaced the
    // default.
    if (!read_adapter_options(argc, argv, o, why) || !read_bus(o.bus, entries, why))
        return usage(why);
    sim::AdapterFace face(o.family, entries);
    // Faults, meter and logger are all set before the server starts, while no other thread uses
    // the face yet.
    face.faults() = o.faults;
    if (!equip(face, entries, o.meter, o.box_faults, why))
        return usage(why);
    LogFile log;
    if (!log.attach(o.log_path, face))
        return usage("--log " + o.log_path + " cannot be opened");
    using Kind = sim::AdapterServer::Kind;
    // The server keeps a reference to the face, so the face is declared first and destroyed last.
    // Without --tcp the port of -1 is turned into 0 and the kind selects the terminal.
    sim::AdapterServer server(face, o.port < 0 ? Kind::kPty : (o.ipv6 ? Kind::kTcp6 : Kind::kTcp),
                              o.port < 0 ? 0 : o.port);
    if (!server.ok())
        return failed(server.error());
    std::printf("%s\n", server.where().c_str());
    // Into a pipe stdout is buffered in full, and the program now waits for a signal; without the
    // flush a script would not get the address.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s adapter, bus %s%s; Ctrl+C ends\n", name.c_str(),
                 o.family == sim::AdapterFamily::kOpen ? "open-firmware" : "classic", o.bus.c_str(),
                 meter_note(o.meter).c_str());
    serve(server, old);
    return 0;
}

struct Vxi11Options {
    // Port 0 takes any free one; -1 means that --portmapper was not given.
    int port = 0, portmapper = -1;
    std::string bus = "5/6", log_path;
    sim::Vxi11Faults faults;
    int meter = 0;
    std::vector<BoxFault> box_faults;
};

// The options of --vxi11; false with the reason in `why`.
bool read_vxi11_options(int argc, char** argv, Vxi11Options& o, std::string& why) {
    // The table stores through an int pointer but the fault is an unsigned long, so the value goes
    // through this copy. It starts from the field's default, which holds when --max-recv is not
    // given.
    int max_recv = static_cast<int>(o.faults.max_recv);
    const Number numbers[] = {
        {"--port", 0, 65535, &o.port, "--port takes a port number 0 to 65535 (0: any free one)"},
        {"--portmapper", 0, 65535, &o.portmapper,
         "--portmapper takes a port number 0 to 65535 (111 needs root)"},
        {"--slow", 0, 60000, &o.faults.slow_ms, "--slow takes 0 to 60000 ms"},
        {"--timeout-address", 0, 30, &o.faults.timeout_pad, "--timeout-address takes an address 0 to 30",
         true},
        {"--refuse-address", 0, 30, &o.faults.refused_pad, "--refuse-address takes an address 0 to 30", true},
        {"--locked-address", 0, 30, &o.faults.locked_pad, "--locked-address takes an address 0 to 30", true},
        {"--drop-at-read", 1, 1000000, &o.faults.drop_at_read, "--drop-at-read takes a number of reads"},
        {"--malformed-at-read", 1, 1000000, &o.faults.malformed_at_read,
         "--malformed-at-read takes a number of reads"},
        {"--max-recv", 1, 1 << 20, &max_recv, "--max-recv takes 1 to 1048576 bytes"},
        {"--max-links", 1, 1000, &o.faults.max_links, "--max-links takes 1 to 1000 links"},
    };
    auto other = [&](int& i) {
        bool consumed = false;
        // As with the adapter's options, a filled `why` marks a refusal, so it has to be empty at
        // the start.
        if (!read_meter_option(argc, argv, i, o.meter, o.box_faults, consumed, why) || consumed)
            return !why.empty() ? false : consumed;
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        // Accepted and passed over: main has already acted on it, and without this branch it would
        // be refused as unknown.
        if (a == "--vxi11") {
        } else if (a == "--bus" && has_value) {
            o.bus = argv[++i];
        } else if (a == "--log" && has_value) {
            o.log_path = argv[++i];
        } else if (a == "--no-docmd") {
            o.faults.no_docmd = true;
        } else if (a == "--unregistered") {
            o.faults.portmapper_unaware = true;
        } else
            return refuse(why, "unknown argument " + a);
        return true;
    };
    if (!read_options(argc, argv, numbers, why, other))
        return false;
    // The range in the table begins at 1, so the conversion never sees a negative number.
    o.faults.max_recv = static_cast<unsigned long>(max_recv);
    return true;
}

int run_vxi11(int argc, char** argv, const sigset_t& old) {
    Vxi11Options o;
    std::vector<sim::BusEntry> entries;
    std::string why;
    if (!read_vxi11_options(argc, argv, o, why) || !read_bus(o.bus, entries, why))
        return usage(why);
    // Declared in this order so that the server goes first on return, then the log file, then the
    // gateway they both work with.
    sim::Vxi11Gateway gateway(entries);
    gateway.faults() = o.faults;
    if (!equip(gateway, entries, o.meter, o.box_faults, why))
        return usage(why);
    LogFile log;
    if (!log.attach(o.log_path, gateway))
        return usage("--log " + o.log_path + " cannot be opened");
    sim::Vxi11Server server(gateway, o.port, o.portmapper);
    if (!server.ok())
        return failed(server.error());
    // First line: what to set KV_GPIB_ADAPTER to; with a portmapper, KV_VXI11_PORTMAPPER too.
    std::printf("%s\n", server.where().c_str());
    // Printed only with --portmapper; otherwise stdout carries the one line for KV_GPIB_ADAPTER.
    if (o.portmapper >= 0)
        std::printf("KV_VXI11_PORTMAPPER=%d (with KV_GPIB_ADAPTER=vxi11:127.0.0.1)\n",
                    server.portmapper_port());
    std::fflush(stdout);
    std::fprintf(stderr, "%s: VXI-11 gateway on 127.0.0.1:%d, interface gpib0, bus %s%s; Ctrl+C ends\n",
                 name.c_str(), server.port(), o.bus.c_str(), meter_note(o.meter).c_str());
    serve(server, old);
    return 0;
}

struct DecadeOptions {
    // The defaults that the help text names; change both together.
    int decades = 6, group = 1, unit = 2;
    bool bcc = true, nak = false, silent = false;
};

// The options of the serial decade; false with the reason in `why`.
bool read_decade_options(int argc, char** argv, DecadeOptions& o, std::string& why) {
    const Number numbers[] = {
        {"--decades", 1, 6, &o.decades, "--decades takes 1 to 6"},
        {"--group", 0, 15, &o.group, "--group takes 0 to 15"},
        {"--unit", 0, 15, &o.unit, "--unit takes 0 to 15"},
    };
    // Every option here is a bare flag, so the index is not moved. A numeric option without its
    // value also lands here and is reported as unknown.
    auto other = [&](int& i) {
        std::string a = argv[i];
        if (a == "--no-bcc")
            o.bcc = false;
        else if (a == "--nak")
            o.nak = true;
        else if (a == "--silent")
            o.silent = true;
        else
            return refuse(why, "unknown argument " + a);
        return true;
    };
    return read_options(argc, argv, numbers, why, other);
}

int run_decade(int argc, char** argv, const sigset_t& old) {
    DecadeOptions o;
    if (std::string why; !read_decade_options(argc, argv, o, why))
        return usage(why);
    sim::Decade decade(o.decades);
    // The face works on `decade` and the server on the face, so they are declared in that order
    // and destroyed in reverse.
    sim::X328Face face(decade, o.group, o.unit, o.bcc);
    // Faults to try the program's error report with: every frame refused, or no answer at all.
    face.faults().nak_frames = o.nak ? 1 << 30 : 0;
    face.faults().silent = o.silent;
    sim::PtyServer server(face);
    if (!server.ok())
        return failed(server.error());
    std::printf("%s\n", server.slave_path().c_str());
    std::fflush(stdout);
    // With both --nak and --silent given, both faults are set but the note names only the refusal.
    std::fprintf(stderr, "%s: %d decades, group %d, unit %d, block check %s%s; Ctrl+C ends\n", name.c_str(),
                 o.decades, o.group, o.unit, o.bcc ? "on" : "off",
                 o.nak      ? ", every frame refused"
                 : o.silent ? ", no answer"
                            : "");
    serve(server, old);
    // Read after serving has ended, so this is the setting left by the last message.
    std::fprintf(stderr, "%s: setting at the end %s\n", name.c_str(), decade.setting().c_str());
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    // argv[0] may be missing or empty; the built-in name then stays.
    if (argc > 0 && argv[0] != nullptr && *argv[0] != '\0') {
        name = argv[0];
        // Drops the directories: "build/decade-sim" becomes "decade-sim". Without a slash, npos +
        // 1 wraps to 0 and nothing is erased.
        name.erase(0, name.find_last_of('/') + 1);
    }
    bool adapter = false, vxi11 = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Wins wherever it stands, even in the place of another option's value, and before any
        // other option is checked.
        if (a == "--help")
            return help();
        adapter = adapter || a == "--adapter";
        vxi11 = vxi11 || a == "--vxi11";
    }
    // With --adapter, "--version TEXT" is the firmware's answer to try; without a text it is ours.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--version" && (!adapter || i + 1 == argc))
            return version();
    // Comes before any server is made, so that no thread can start with these signals unblocked.
    sigset_t old = block_signals();
    // Asked first: with both --adapter and --vxi11 the adapter's reader runs and refuses "--vxi11"
    // as unknown.
    if (adapter)
        return run_adapter(argc, argv, old);
    if (vxi11)
        return run_vxi11(argc, argv, old);
    return run_decade(argc, argv, old);
}
