// The process entry: hands control to the application's WinMain, whose result is the exit status.
#include "platform/ui/ui_extra.h"

#include <string>

int WinMain(void* hInstance, void* hPrevInstance, char* lpszCmdLine, int nCmdShow);

namespace {
int instance_token; // stands in for the instance handle

// The arguments after the program's name as one command line, as WinMain takes it: blanks between
// them, an argument that holds a blank or a quote (or is empty) in quotes, with \" for a quote.
std::string command_line(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!line.empty())
            line += ' ';
        if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
            line += arg;
            continue;
        }
        line += '"';
        for (char c : arg) {
            if (c == '"')
                line += '\\';
            line += c;
        }
        line += '"';
    }
    return line;
}
} // namespace

int main(int argc, char** argv) {
    std::string line = command_line(argc, argv);
    int status = WinMain(&instance_token, nullptr, line.data(), 1);
    EndAsSignalled();
    return status;
}
