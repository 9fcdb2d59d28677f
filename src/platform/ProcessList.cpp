#include "platform/ProcessList.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <string_view>

namespace {

// The upper-cased file name of the executable behind an /proc/<pid>/exe link; empty when
// it cannot be read (another user's process, a kernel thread, a zombie).
std::string ExecutableNameOf(const std::string& exeLink) {
  char target[4096];
  ssize_t n = readlink(exeLink.c_str(), target, sizeof target);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) return {};
  std::string_view path(target, static_cast<std::size_t>(n));
  // A running program whose file was replaced (for example by a rebuild) shows as
  // "/path/name (deleted)"; it is still a copy of that program.
  constexpr std::string_view Deleted = " (deleted)";
  if (path.ends_with(Deleted)) path.remove_suffix(Deleted.size());
  std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  std::string name(path);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// True when the process's first argument is an option ("--command", "--help", ...): such a
// process is a client of the server, never a server. /proc/<pid>/cmdline holds the
// arguments, each ended by a NUL; one that cannot be read counts as a server, so a copy is
// never overlooked for want of its command line.
bool RunsAsClient(const std::string& cmdlinePath) {
  std::ifstream cmdline(cmdlinePath, std::ios::binary);
  std::string program, first;
  if (!std::getline(cmdline, program, '\0') || !std::getline(cmdline, first, '\0')) return false;
  return first.starts_with("--");
}

}  // namespace

std::string OwnExecutableName() { return ExecutableNameOf("/proc/self/exe"); }

bool FindProcessesNamed(const std::string& upperName, bool terminate) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  const pid_t self = getpid();
  bool found = false;
  while (struct dirent* entry = readdir(proc)) {
    std::string_view id(entry->d_name);
    if (id.empty() || id.find_first_not_of("0123456789") != std::string_view::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(std::string(id)));
    if (pid == self) continue;
    const std::string dir = "/proc/" + std::string(id);
    if (ExecutableNameOf(dir + "/exe") != upperName || RunsAsClient(dir + "/cmdline")) continue;
    found = true;
    if (!terminate) break;
    kill(pid, SIGTERM);
  }
  closedir(proc);
  return found;
}

bool FindOtherCopies(bool terminate) {
  std::string own = OwnExecutableName();
  return !own.empty() && FindProcessesNamed(own, terminate);
}
