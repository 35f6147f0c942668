// The process entry: the arguments as WinMain's command line; WinMain's result is the exit status,
// unless an end signal stopped the program, whose parent then sees that signal.
#include <string>

#include "app/Ohmstaffel.h"
#include "platform/ui/command_line.h"
#include "platform/ui/ui_extra.h"

namespace {
int instance_token; // stands in for the instance handle
} // namespace

int main(int argc, char** argv) {
    std::string line = JoinCommandLine(argc, argv);
    int status = WinMain(&instance_token, nullptr, line.data(), 1);
    EndAsSignalled();
    return status;
}
