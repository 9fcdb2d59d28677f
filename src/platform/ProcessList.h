#pragma once
// platform/ProcessList.h: other running copies of this program.
//
// Windows takes a snapshot of the processes; here /proc is scanned. A process is a copy
// when the file name (without directory) of its executable, upper-cased, equals ours
// (the directory does not matter, and a copy under another file name is not one) and it
// runs as a server: a process whose first argument starts with "--" is a short-lived
// client of the server ("--command", "--help", "--version", any later option; none of
// them serves), not a copy, so it neither stops a server from starting nor is ended.
// Processes of other users whose executable cannot be read are not seen. A copy is ended
// with SIGTERM, so it stops cleanly instead of being killed.
//
// Safe from any thread.

#include <string>

// The upper-cased file name of this process's executable ("MPSERVER").
std::string OwnExecutableName();

// Looks for running processes, other than this one, whose upper-cased executable file
// name equals upperName and whose first argument is not an option ("--..."). Without terminate: true on the first one found. With terminate:
// sends SIGTERM to every one found; true when there was at least one.
bool FindProcessesNamed(const std::string& upperName, bool terminate);

// FindProcessesNamed for this program's own name.
bool FindOtherCopies(bool terminate);
