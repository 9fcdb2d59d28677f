/*
 * Builds the single restart argument and replaces the running process with execv of
 * /proc/self/exe.
 */
#include "platform/Restart.h"

#include <unistd.h>

#include <cstdio>

std::vector<std::string> RestartArguments(const std::string& settingsFileName) {
  return {settingsFileName + RestartMarker};
}

bool RestartSelf(const std::string& settingsFileName) {
  std::vector<std::string> arguments = RestartArguments(settingsFileName);
  std::string program = "/proc/self/exe";
  // argv[0] names the program as the operator knows it, for the process list.
  char path[4096];
  // readlink writes no terminating NUL, so only n bytes are copied; on failure argv[0] falls back
  // to the /proc path.
  ssize_t n = readlink(program.c_str(), path, sizeof path - 1);
  std::string name = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : program;

  std::vector<char*> argv;
  argv.push_back(name.data());
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // execv discards the stdio buffers, so pending output is written first.
  std::fflush(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv failed.
  return false;
}
