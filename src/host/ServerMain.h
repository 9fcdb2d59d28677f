#pragma once
// host/ServerMain.h: the process's main routine: banner, log, command line, single
// instance, settings, demonstration data, the HTTP server, the console loop, and the
// ending (with a restart when one was asked for).

// The exit code when ServerMain does not complete: 1000 until the console loop has
// ended normally.
extern int StartExitCode;

// Runs the server on the main thread; true when it completed (a normal stop, a restart,
// "Kill!" mode, or another copy already running).
bool ServerMain(int argc, char* argv[]);
