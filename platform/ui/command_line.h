// The process's arguments as the one command line that WinMain takes.
#pragma once

#include <string>

// The arguments after the program's name (argv[1] to argv[argc - 1]) joined into one line: a blank
// between two of them; an argument that holds a blank, a tab or a double quote, or is empty, in
// double quotes, each double quote in it written \". Nothing else is escaped: a backslash stays as it is.
std::string JoinCommandLine(int argc, char** argv);
