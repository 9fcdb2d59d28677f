#include "platform/ProcessList.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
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
    if (ExecutableNameOf("/proc/" + std::string(id) + "/exe") != upperName) continue;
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
