#include "platform/gpib/vxi11/setting.h"

#include <charconv>

namespace vxi11 {

bool parse_setting(std::string_view text, Where& out, std::string& why) {
    constexpr std::string_view prefix = "vxi11:";
    if (text.substr(0, prefix.size()) != prefix) {
        why = "does not begin with vxi11:";
        return false;
    }
    std::string_view rest = text.substr(prefix.size());
    Where w;
    if (auto slash = rest.find('/'); slash != std::string_view::npos) {
        w.interface = std::string(rest.substr(slash + 1));
        rest = rest.substr(0, slash);
        if (w.interface.empty() || w.interface.size() > 64 ||
            w.interface.find_first_of(" ,\t\r\n") != std::string::npos) {
            why = "the interface name after / is empty or holds a space or comma";
            return false;
        }
    }
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string_view::npos) {
            why = "an IPv6 address in [ ] lacks its ]";
            return false;
        }
        w.host = std::string(rest.substr(1, close - 1));
        rest = rest.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            why = "text after the ] of the host";
            return false;
        }
        port = rest.empty() ? rest : rest.substr(1);
        if (!rest.empty() && port.empty())
            port = ":"; // refused below
    } else {
        auto colon = rest.find(':');
        w.host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos)
            port = rest.substr(colon + 1).empty() ? std::string_view(":") : rest.substr(colon + 1);
    }
    if (w.host.empty()) {
        why = "no host named";
        return false;
    }
    if (!port.empty()) {
        int p = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
        if (ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535) {
            why = "the port is no number from 1 to 65535";
            return false;
        }
        w.port = p;
    }
    out = w;
    return true;
}

} // namespace vxi11
