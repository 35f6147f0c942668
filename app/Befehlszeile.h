// The program's command line: --help and --version; anything else is refused before any window.
#pragma once

// `command_line` as WinMain receives it (arguments after the program's name, blanks between them, an
// argument with blanks or quotes in double quotes with \" inside). -1: start the program; otherwise
// the exit status after the usage, the version or one line on the fault.
int Befehlszeile(const char* command_line);
