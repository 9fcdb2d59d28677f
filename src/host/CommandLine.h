#pragma once
// host/CommandLine.h: the command-line options beside the server's own argument.
//
// "--help" prints the usage, "--version" the version, and "--command <line>" gives one
// console command to the running server through its control socket and prints what the
// console would have printed for it. None of them touches the instance lock or the log.
// Any other argument that begins with "--" is a wrong option: the usage goes to standard
// error and the exit code is 2, and nothing starts. Every other command line is the
// server's: the settings file, or "Kill!".

#include <optional>
#include <string>
#include <vector>

// The environment variable that names the control socket, and the socket's name in the
// working directory when it is not set.
constexpr const char* ControlSocketVariable = "MP_CONTROL_SOCKET";
constexpr const char* DefaultControlSocket = "mpserver.sock";

// The control socket's path, for the server and for "--command" alike.
std::string ControlSocketPath();

// Carries out an option: the process's exit code, or nothing when the arguments are the
// server's. "--command" ends with 0 when the server carried the command out, 1 when no
// server answered or it did not carry the command out, 2 on a malformed call or a wrong
// option.
std::optional<int> RunCommandLineOption(const std::vector<std::string>& args);
