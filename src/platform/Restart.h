#pragma once
// platform/Restart.h: starting the program anew for "restart".
//
// Windows launches a new process through the shell. Here the process re-executes its own
// executable (/proc/self/exe) in place: same process id, same terminal, same working
// directory. Every descriptor the server opens is close-on-exec, so the new copy starts
// clean; the instance lock must be released before (its descriptor would close anyway).

#include <string>
#include <vector>

// The marker a restarted copy finds at the end of its one argument.
constexpr const char* RestartMarker = "RESTART";

// The argument vector of the new copy after the program path: exactly one argument, the
// settings path immediately followed by "RESTART" (a path with blanks stays one argument).
std::vector<std::string> RestartArguments(const std::string& settingsFileName);

// Replaces this process by a fresh run of its executable with RestartArguments. Returns
// only when that fails, with false.
bool RestartSelf(const std::string& settingsFileName);
