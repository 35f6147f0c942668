// The process entry: hands control to the application's WinMain, whose result is the exit status.
#include "platform/ui/ui_extra.h"

int WinMain(void* hInstance, void* hPrevInstance, char* lpszCmdLine, int nCmdShow);

namespace {
int instance_token; // stands in for the instance handle
char no_command_line[] = "";
} // namespace

int main() {
    int status = WinMain(&instance_token, nullptr, no_command_line, 1);
    EndAsSignalled();
    return status;
}
