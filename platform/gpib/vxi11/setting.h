// KV_GPIB_ADAPTER=vxi11:HOST[:PORT][/INTERFACE]: where the gateway is.
#pragma once

#include <string>
#include <string_view>

namespace vxi11 {

struct Where {
    std::string host;
    int port = 0; // 0: ask the portmapper
    std::string interface = "gpib0";
};

// False with `why` set when the text is no such setting. An IPv6 host goes in brackets: [::1]:9000.
bool parse_setting(std::string_view text, Where& out, std::string& why);

} // namespace vxi11
