#pragma once
// host/ServerMain.h: the process's main routine: banner, log, command line, single
// instance, settings, demonstration data, the HTTP server, the console loop, and the
// ending (with a restart when one was asked for).
//
// Runs on the main thread. The demonstration data are built before the HTTP server
// exists, so no request sees a half-built data set.

#include <string>

// The exit code when ServerMain does not complete: 1000 until the console loop has
// ended normally.
extern int StartExitCode;

// The banner: "HTTP сервер МП (Демо), версия 2.25" (code page 1251).
std::string BannerLine();

// Runs the server on the main thread; true when it completed (a normal stop, a restart,
// "Kill!" mode, or another copy already running). A command-line option (CommandLine.h)
// is carried out instead, with its exit code in StartExitCode.
bool ServerMain(int argc, char* argv[]);

// Fills every in-memory data set, in a fixed order: managers, saved orders, buyers,
// catalogue and photos, discount orders (which also starts the main thread's request
// executor).
// With a data folder (DataFolder.h) the orders come from its database, which is seeded
// with the demonstration orders when it is new, and every change is kept there; a folder
// that cannot be opened throws, with the console line as the message.
void InitDemoData(const std::string& dataFolder = {});
