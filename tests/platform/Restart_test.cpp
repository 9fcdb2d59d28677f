#include "platform/Restart.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Files.h"
#include "platform/InstanceLock.h"
#include "testing/TempDir.h"

namespace {

constexpr const char* RestartedReport = "MP_RESTART_TEST_REPORT";  // where the new copy reports
constexpr const char* HeldLock = "MP_RESTART_TEST_LOCK";          // a lock the old copy held

// Runs before the tests when this program was started anew by RestartSelf: it reports
// its arguments and whether the old copy's lock and files went with the old image.
const bool Restarted = [] {
  const char* report = std::getenv(RestartedReport);
  if (report == nullptr) return false;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::stringstream all;
  all << cmdline.rdbuf();
  std::string arguments = all.str();
  std::ofstream out(report, std::ios::binary);
  out << arguments << '\n';
  TInstanceLock lock;
  out << (lock.TryAcquire(std::getenv(HeldLock)) ? "lock free" : "lock held") << '\n';
  out.close();
  std::_Exit(0);
}();

TEST(RestartArguments, OneArgumentEndingInTheMarker) {
  EXPECT_EQ(RestartArguments("/srv/my settings.txt"), (std::vector<std::string>{"/srv/my settings.txtRESTART"}));
  EXPECT_EQ(RestartArguments(""), (std::vector<std::string>{"RESTART"}));
}

// The real re-execution, in a child: the new image gets exactly one argument, blanks and
// all, and nothing the old image held (lock, open log) stays open across.
TEST(RestartSelf, ReExecutesWithOneArgumentAndNoInheritedDescriptors) {
  const TTempDir temp("restart_test");
  const std::string& dir = temp.Path();
  std::string report = dir + "/report", lockPath = dir + "/Velmor.lock", settings = dir + "/my settings.txt";

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv(RestartedReport, report.c_str(), 1);
    setenv(HeldLock, lockPath.c_str(), 1);
    TInstanceLock lock;
    TAppendFile log;
    if (!lock.TryAcquire(lockPath) || log.Create(dir + "/mpserver.log") != 0) _exit(2);
    RestartSelf(settings);
    _exit(3);  // only when the re-execution failed
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  std::ifstream in(report, std::ios::binary);
  std::string arguments, lockState;
  std::getline(in, arguments);
  std::getline(in, lockState);
  // argv[0] (the program), then the one argument; each ends with a NUL.
  std::size_t first = arguments.find('\0');
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(arguments.substr(first + 1), settings + "RESTART" + '\0');
  EXPECT_EQ(lockState, "lock free");
}

}  // namespace
