#include "platform/ProcessList.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Copies of a small program under names of our own, in two directories.
class ProcessListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "other");
    name_ = "mpSleeper" + std::to_string(getpid());
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // Starts a copy of a small program and waits until the child runs it: "sleep 60", or
  // with an option first "sleep -- 60", which the scan takes for a client of the server.
  void Start(const fs::path& program, bool optionFirst = false) {
    fs::copy_file("/bin/sleep", program);
    pid_t child = fork();
    if (child == 0) {
      if (optionFirst)
        execl(program.c_str(), program.c_str(), "--", "60", static_cast<char*>(nullptr));
      else
        execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    children_.push_back(child);
    fs::path exe = "/proc/" + std::to_string(child) + "/exe";
    for (int i = 0; i < 500 && fs::read_symlink(exe) != program; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  const TTempDir temp_{"processlist_test"};
  const fs::path dir_ = temp_.Path();
  std::string name_;
  std::vector<pid_t> children_;
};

TEST_F(ProcessListTest, FindsCopiesByUpperCasedFileNameAndEndsThemAll) {
  std::string upper = "MPSLEEPER" + std::to_string(getpid());
  EXPECT_FALSE(FindProcessesNamed(upper, false));

  fs::path first = dir_ / name_, second = dir_ / "other" / name_;
  Start(first);
  Start(second);

  EXPECT_TRUE(FindProcessesNamed(upper, false));
  EXPECT_FALSE(FindProcessesNamed(name_, false));              // compared upper-cased
  EXPECT_FALSE(FindProcessesNamed(upper + "X", false));        // the whole name, not a prefix
  EXPECT_FALSE(FindProcessesNamed(upper.substr(1), false));    // nor a suffix

  EXPECT_TRUE(FindProcessesNamed(upper, true));
  for (pid_t pid : children_) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  }
  children_.clear();
  EXPECT_FALSE(FindProcessesNamed(upper, false));
}

TEST_F(ProcessListTest, ProcessWhoseFirstArgumentIsAnOptionIsNoCopy) {
  std::string upper = "MPSLEEPER" + std::to_string(getpid());
  Start(dir_ / name_, true);

  EXPECT_FALSE(FindProcessesNamed(upper, false));
  EXPECT_FALSE(FindProcessesNamed(upper, true));
  int status = 0;
  EXPECT_EQ(waitpid(children_.front(), &status, WNOHANG), 0);  // not ended
}

TEST_F(ProcessListTest, OwnNameIsTheUpperCasedFileName) {
  EXPECT_EQ(OwnExecutableName(), "PROCESSLIST_TEST");
}

}  // namespace
