#include "platform/host_port.h"

#include <charconv>

namespace platform {

bool parse_host_port(std::string_view text, HostPort& out, std::string& why) {
    std::string_view host = text, port;
    bool has_port = false;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos) {
            why = "the [ of an IPv6 address lacks its ]";
            return false;
        }
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            why = "text after the ] of the address";
            return false;
        }
        has_port = !rest.empty();
        port = has_port ? rest.substr(1) : rest;
        if (host.find(':') == std::string_view::npos) {
            why = "only an IPv6 address goes in [ ]";
            return false;
        }
    } else if (auto colon = text.find(':'); colon != std::string_view::npos) {
        if (text.find(':', colon + 1) != std::string_view::npos) {
            why = "an IPv6 address goes in [ ], such as [::1]:1234";
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        has_port = true;
    }
    if (host.empty()) {
        why = "no host named";
        return false;
    }
    for (char c : host)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '[' || c == ']' || c == '/') {
            why = "the host holds a blank, a control character, a bracket or a slash";
            return false;
        }
    int p = 0;
    if (has_port) {
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
        if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535) {
            why = "the port is no number from 1 to 65535";
            return false;
        }
    }
    out = HostPort{std::string(host), p};
    return true;
}

} // namespace platform
