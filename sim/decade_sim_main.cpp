// decade-sim: one simulated decade on a pseudo-terminal, for trying the serial link without hardware;
// or, with --adapter, a simulated "++" GPIB adapter with decades behind it, on a pty or a TCP port.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "sim/adapter_server.h"
#include "sim/pty_server.h"
#include "sim/vxi11_server.h"

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) {
    stop_requested = 1;
}

bool parse(const char* text, int low, int high, int& out) {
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
    std::fprintf(stderr, "%s: %s (%s --help shows the usage)\n", name.c_str(), why.c_str(), name.c_str());
    return 2;
}

int help() {
    const char* n = name.c_str();
    std::printf(
        "Aufruf: %s [--decades 1-6] [--group 0-15] [--unit 0-15] [--no-bcc] [--nak | --silent]\n"
        "        %s --adapter classic|open [--tcp PORT [--ipv6]] [--bus 5/6,7/4] [--log FILE]\n"
        "            [--no-answer] [--stale TEXT] [--reset-delay MS] [--unknown BEFEHL]\n"
        "            [--drop-after LESUNGEN] [--version TEXT]\n"
        "        %s --vxi11 [--port P] [--portmapper P2] [--bus 5/6,7/4] [--log FILE]\n"
        "            [--slow MS] [--timeout-address A] [--refuse-address A] [--locked-address A]\n"
        "            [--drop-at-read N] [--malformed-at-read N] [--max-recv BYTES] [--no-docmd]\n"
        "            [--unregistered]\n"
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
    while (!stop_requested)
        sigsuspend(&old);
}

int run_adapter(int argc, char** argv, const sigset_t& old) {
    sim::AdapterFamily family = sim::AdapterFamily::kClassic;
    int port = -1;
    bool ipv6 = false; // ::1 in place of 127.0.0.1
    std::string bus = "5/6", log_path;
    sim::AdapterFaults faults;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--adapter" && has_value) {
            std::string f = argv[++i];
            if (f != "classic" && f != "open")
                return usage("--adapter takes classic or open");
            family = f == "open" ? sim::AdapterFamily::kOpen : sim::AdapterFamily::kClassic;
        } else if (a == "--tcp" && has_value) {
            if (!parse(argv[++i], 0, 65535, port))
                return usage("--tcp takes a port number 0 to 65535 (0: any free one)");
        } else if (a == "--ipv6") {
            ipv6 = true;
        } else if (a == "--bus" && has_value) {
            bus = argv[++i];
        } else if (a == "--log" && has_value) {
            log_path = argv[++i];
        } else if (a == "--no-answer") {
            faults.no_answer = true;
        } else if (a == "--stale" && has_value) {
            faults.stale = argv[++i];
        } else if (a == "--reset-delay" && has_value) {
            if (!parse(argv[++i], 0, 10000, faults.reset_ms))
                return usage("--reset-delay takes 0 to 10000 ms");
        } else if (a == "--unknown" && has_value) {
            faults.unknown.insert(argv[++i]);
        } else if (a == "--drop-after" && has_value) {
            if (!parse(argv[++i], 1, 1000000, faults.drop_after_reads))
                return usage("--drop-after takes a number of reads");
        } else if (a == "--version" && has_value) {
            faults.version = argv[++i];
        } else
            return usage("unknown argument " + a);
    }
    if (ipv6 && port < 0)
        return usage("--ipv6 goes with --tcp");
    std::vector<sim::BusEntry> entries;
    std::string why;
    if (!sim::parse_bus(bus, entries, why))
        return usage("--bus " + bus + " is malformed: " + why);
    sim::AdapterFace face(family, entries);
    face.faults() = faults;
    FILE* log = nullptr;
    if (!log_path.empty()) {
        log = std::fopen(log_path.c_str(), "a");
        if (log == nullptr)
            return usage("--log " + log_path + " cannot be opened");
        std::setvbuf(log, nullptr, _IOLBF, 0);
        face.set_logger([log](const std::string& line) { std::fprintf(log, "%s\n", line.c_str()); });
    }
    using Kind = sim::AdapterServer::Kind;
    sim::AdapterServer server(face, port < 0 ? Kind::kPty : (ipv6 ? Kind::kTcp6 : Kind::kTcp),
                              port < 0 ? 0 : port);
    if (!server.ok()) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), server.error().c_str());
        return 1;
    }
    std::printf("%s\n", server.where().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s adapter, bus %s; Ctrl+C ends\n", name.c_str(),
                 family == sim::AdapterFamily::kOpen ? "open-firmware" : "classic", bus.c_str());
    server.start();
    wait_for_signal(old);
    server.stop();
    if (log)
        std::fclose(log);
    return 0;
}

int run_vxi11(int argc, char** argv, const sigset_t& old) {
    int port = 0, portmapper = -1;
    std::string bus = "5/6", log_path;
    sim::Vxi11Faults faults;
    int max_recv = static_cast<int>(faults.max_recv);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        auto address = [&](int& out) { return has_value && parse(argv[++i], 0, 30, out); };
        if (a == "--vxi11") {
        } else if (a == "--port" && has_value) {
            if (!parse(argv[++i], 0, 65535, port))
                return usage("--port takes a port number 0 to 65535 (0: any free one)");
        } else if (a == "--portmapper" && has_value) {
            if (!parse(argv[++i], 0, 65535, portmapper))
                return usage("--portmapper takes a port number 0 to 65535 (111 needs root)");
        } else if (a == "--bus" && has_value) {
            bus = argv[++i];
        } else if (a == "--log" && has_value) {
            log_path = argv[++i];
        } else if (a == "--slow" && has_value) {
            if (!parse(argv[++i], 0, 60000, faults.slow_ms))
                return usage("--slow takes 0 to 60000 ms");
        } else if (a == "--timeout-address") {
            if (!address(faults.timeout_pad))
                return usage("--timeout-address takes an address 0 to 30");
        } else if (a == "--refuse-address") {
            if (!address(faults.refused_pad))
                return usage("--refuse-address takes an address 0 to 30");
        } else if (a == "--locked-address") {
            if (!address(faults.locked_pad))
                return usage("--locked-address takes an address 0 to 30");
        } else if (a == "--drop-at-read" && has_value) {
            if (!parse(argv[++i], 1, 1000000, faults.drop_at_read))
                return usage("--drop-at-read takes a number of reads");
        } else if (a == "--malformed-at-read" && has_value) {
            if (!parse(argv[++i], 1, 1000000, faults.malformed_at_read))
                return usage("--malformed-at-read takes a number of reads");
        } else if (a == "--max-recv" && has_value) {
            if (!parse(argv[++i], 1, 1 << 20, max_recv))
                return usage("--max-recv takes 1 to 1048576 bytes");
        } else if (a == "--no-docmd") {
            faults.no_docmd = true;
        } else if (a == "--unregistered") {
            faults.portmapper_unaware = true;
        } else
            return usage("unknown argument " + a);
    }
    faults.max_recv = static_cast<unsigned long>(max_recv);
    std::vector<sim::BusEntry> entries;
    std::string why;
    if (!sim::parse_bus(bus, entries, why))
        return usage("--bus " + bus + " is malformed: " + why);
    sim::Vxi11Gateway gateway(entries);
    gateway.faults() = faults;
    FILE* log = nullptr;
    if (!log_path.empty()) {
        log = std::fopen(log_path.c_str(), "a");
        if (log == nullptr)
            return usage("--log " + log_path + " cannot be opened");
        std::setvbuf(log, nullptr, _IOLBF, 0);
        gateway.set_logger([log](const std::string& line) { std::fprintf(log, "%s\n", line.c_str()); });
    }
    sim::Vxi11Server server(gateway, port, portmapper);
    if (!server.ok()) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), server.error().c_str());
        return 1;
    }
    // First line: what to set KV_GPIB_ADAPTER to; with a portmapper, KV_VXI11_PORTMAPPER too.
    std::printf("%s\n", server.where().c_str());
    if (portmapper >= 0)
        std::printf("KV_VXI11_PORTMAPPER=%d (with KV_GPIB_ADAPTER=vxi11:127.0.0.1)\n",
                    server.portmapper_port());
    std::fflush(stdout);
    std::fprintf(stderr, "%s: VXI-11 gateway on 127.0.0.1:%d, interface gpib0, bus %s; Ctrl+C ends\n",
                 name.c_str(), server.port(), bus.c_str());
    server.start();
    wait_for_signal(old);
    server.stop();
    if (log)
        std::fclose(log);
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    if (argc > 0 && argv[0] != nullptr && *argv[0] != '\0') {
        name = argv[0];
        name.erase(0, name.find_last_of('/') + 1);
    }
    bool adapter = false, vxi11 = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help")
            return help();
        adapter = adapter || a == "--adapter";
        vxi11 = vxi11 || a == "--vxi11";
    }
    // With --adapter, "--version TEXT" is the firmware's answer to try; without a text it is ours.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--version" && (!adapter || i + 1 == argc))
            return version();
    sigset_t old = block_signals();
    if (adapter)
        return run_adapter(argc, argv, old);
    if (vxi11)
        return run_vxi11(argc, argv, old);
    int decades = 6, group = 1, unit = 2;
    bool bcc = true, nak = false, silent = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--no-bcc")
            bcc = false;
        else if (a == "--nak")
            nak = true;
        else if (a == "--silent")
            silent = true;
        else if (a == "--decades" && has_value) {
            if (!parse(argv[++i], 1, 6, decades))
                return usage("--decades takes 1 to 6");
        } else if (a == "--group" && has_value) {
            if (!parse(argv[++i], 0, 15, group))
                return usage("--group takes 0 to 15");
        } else if (a == "--unit" && has_value) {
            if (!parse(argv[++i], 0, 15, unit))
                return usage("--unit takes 0 to 15");
        } else
            return usage("unknown argument " + a);
    }
    sim::Decade decade(decades);
    sim::X328Face face(decade, group, unit, bcc);
    // Faults to try the program's error report with: every frame refused, or no answer at all.
    face.faults().nak_frames = nak ? 1 << 30 : 0;
    face.faults().silent = silent;
    sim::PtyServer server(face);
    if (!server.ok()) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), server.error().c_str());
        return 1;
    }
    std::printf("%s\n", server.slave_path().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %d decades, group %d, unit %d, block check %s%s; Ctrl+C ends\n", name.c_str(),
                 decades, group, unit, bcc ? "on" : "off",
                 nak      ? ", every frame refused"
                 : silent ? ", no answer"
                          : "");
    server.start();
    wait_for_signal(old);
    server.stop();
    std::fprintf(stderr, "%s: setting at the end %s\n", name.c_str(), decade.setting().c_str());
    return 0;
}
