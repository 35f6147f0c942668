// --help, --version and the refusal of everything else.
#include "app/Befehlszeile.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

#ifndef KV_VERSION
#define KV_VERSION "?"
#endif

static const char* Name(void) {
    return program_invocation_short_name != nullptr && *program_invocation_short_name != '\0'
               ? program_invocation_short_name
               : "ohmstaffel";
}

static void Hilfe(void) {
    std::printf(
        "Aufruf: %s [--help | --version]\n"
        "\n"
        "Prüfprogramm für eine programmierbare Widerstands-Dekade mit bis zu sechs Dekaden am IEC-Bus\n"
        "(GPIB): Bus durchsuchen, Adresse und Anzahl der Dekaden wählen, von Hand senden und lesen, dauernd\n"
        "lesen, Stufentests und Dauertests mit Ergebnisdatei. Ohne Hardware läuft es auf einer simulierten\n"
        "Dekade (der Fenstertitel sagt es).\n"
        "\n"
        "Optionen:\n"
        "  --help     diese Hilfe zeigen\n"
        "  --version  die Version zeigen\n"
        "\n"
        "Einstellungen (Umgebungsvariablen):\n"
        "  KV_GPIB               GPIB-Bibliothek mit der Schnittstelle von linux-gpib; ohne: der Simulator\n"
        "  KV_SIM_DECADES        was am simulierten Bus steht, Adresse/Dekaden, z. B. 5/6,7/4 (Vorgabe 5/6)\n"
        "  KV_SERIELL            die Dekade über RS-232 statt am IEC-Bus: "
        "COMn[:BAUD[:GRUPPE:EINHEIT[:BCC]]]\n"
        "                        (n 1 bis 4; Vorgabe 9600 Baud, Gruppe 1, Einheit 2, BCC 1 = ein)\n"
        "  KV_COM1 … KV_COM4     Gerät hinter COM1 bis COM4 für die serielle Verbindung (Vorgabe /dev/ttyS0 "
        "…)\n"
        "  KV_SIM_LOG            Datei, an die der Simulator jeden Aufruf der Bibliothek anhängt\n"
        "  KV_TRACE=1            jeden GPIB-Aufruf und jedes Byte der seriellen Leitung auf stderr zeigen\n"
        "  KV_PROTOKOLL          Ergebnisdatei, in die vom Start an aufgezeichnet wird\n"
        "  KV_GPIB_ADAPTER       GPIB-Adapter: serielles Gerät oder tcp:HOST[:PORT] (\"++\"-Befehle),\n"
        "                        vxi11:HOST[:PORT][/SCHNITTSTELLE] (LAN-GPIB-Gateway)\n"
        "  KV_GPIB_ADAPTER_BAUD  Baudrate eines seriellen Adapters (Vorgabe 115200)\n"
        "  KV_VXI11_PORTMAPPER   Port des Portmappers eines Gateways, wenn nicht 111\n"
        "\n"
        "Gemerkte Einstellungen: $XDG_CONFIG_HOME/ohmstaffel/ohmstaffel.conf (sonst ~/.config/…).\n"
        "Handbuch: man ohmstaffel; ausführlich in der README.md des Quellpakets.\n",
        Name());
}

// The next argument of the command line into `arg` (cut to its size); the rest after it, or nullptr.
static const char* Argument(const char* p, char* arg, std::size_t size) {
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == '\0')
        return nullptr;
    std::size_t n = 0;
    int quoted = 0;
    for (; *p != '\0' && (quoted || (*p != ' ' && *p != '\t')); p++) {
        char c = *p;
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (c == '\\' && p[1] == '"')
            c = *++p;
        if (n + 1 < size)
            arg[n++] = c;
    }
    arg[n] = '\0';
    return p;
}

int Befehlszeile(const char* command_line) {
    if (command_line == nullptr)
        return -1;
    char arg[256];
    int help = 0, version = 0;
    for (const char* p = Argument(command_line, arg, sizeof arg); p != nullptr;
         p = Argument(p, arg, sizeof arg)) {
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            help = 1;
        } else if (std::strcmp(arg, "--version") == 0) {
            version = 1;
        } else {
            std::fprintf(stderr, "%s: unbekannte %s „%s“ – Hilfe mit: %s --help\n", Name(),
                         arg[0] == '-' ? "Option" : "Angabe", arg, Name());
            return 2;
        }
    }
    if (help) {
        Hilfe();
        return 0;
    }
    if (version) {
        std::printf("%s %s\n", Name(), KV_VERSION);
        return 0;
    }
    return -1;
}
