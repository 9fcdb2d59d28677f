#include "support/ServerLog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/CodePage1251.h"
#include "testing/TempDir.h"

namespace {

const std::regex StampedLine(R"(\d\d\.\d\d\.\d{4} \d{1,2}:\d\d:\d\d (.*))");
const std::regex HeaderLine(R"(====== \d\d\.\d\d\.\d\d [ 12]\d:\d\d:\d\d ======)");

// A log file in a fresh temporary directory; LogFileName points at it during the test.
class ServerLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A Cyrillic name, as the file system spells it (UTF-8): the log names it in 1251.
    LogFileName = dir_ + "/журнал.log";
  }
  void TearDown() override {
    LogFileName.clear();
  }

  // The file's lines; every line must end with CR LF.
  std::vector<std::string> Lines() {
    std::ifstream in(LogFileName, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
      lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
  }

  // The message of a stamped line, or "?" when the line has no stamp.
  static std::string Message(const std::string& line) {
    std::smatch match;
    return std::regex_match(line, match, StampedLine) ? match[1].str() : "?";
  }

  std::string RecreationMessage() { return "Лог-файл "_cp + dir_ + "/журнал.log cоздан заново."_cp; }

  const TTempDir temp_{"serverlog_test"};
  const std::string dir_ = temp_.Path();
};

TEST_F(ServerLogTest, FirstLineRecreatesTheFileWithHeader) {
  EXPECT_TRUE(WriteLog("Инициализация HTTP сервера"_cp, true));
  EXPECT_TRUE(WriteLog("второе"_cp));
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Message(lines[0]), RecreationMessage());
  EXPECT_NE(lines[0].find(" c"), std::string::npos);  // the Latin c (0x63) of the stored form
  EXPECT_TRUE(std::regex_match(lines[1], HeaderLine)) << lines[1];
  EXPECT_EQ(Message(lines[2]), "Инициализация HTTP сервера"_cp);
  EXPECT_EQ(Message(lines[3]), "второе"_cp);
}

TEST_F(ServerLogTest, MessageBecomesOneLineOfAtMost4KiBAndBlankMessagesWriteNothing) {
  const std::string full(MaxLoggedText, 'x');
  struct TCase { const char* name; std::string message, logged; };
  const TCase cases[] = {
      {"bar, CR and LF", "a|b\r\n", "a b  "},
      {"leading blanks kept", "  x", "  x"},
      {"a tab is not a blank", "\t", "\t"},
      {"4 KiB kept whole", full, full},
      {"longer cut with an ellipsis", full + "y|z", full + "\x85"},
      {"line end past the cut", full + "\r\n", full + "\x85"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(WriteLog(c.message));
    EXPECT_EQ(Message(Lines().back()), c.logged);
  }
  std::size_t count = Lines().size();
  for (const char* blank : {"", "   ", "\r\n", "|"}) {
    SCOPED_TRACE(blank);
    EXPECT_TRUE(WriteLog(blank, true));
  }
  EXPECT_EQ(Lines().size(), count);
}

TEST_F(ServerLogTest, NothingWithoutLogFileName) {
  LogFileName.clear();
  EXPECT_TRUE(WriteLog("x"));
  ClearLog();
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// Another process holding the file's lock: lines wait with the sharing-violation code and
// are written, under the marker, before the next line that gets through.
TEST_F(ServerLogTest, LinesWaitWhileAnotherProcessHoldsTheFile) {
  ASSERT_TRUE(WriteLog("до"_cp));
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(release[1]);
    int fd = open(LogFileName.c_str(), O_WRONLY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    ssize_t n = read(release[0], &c, 1);  // until the parent closes its end
    _exit(n == 0 ? 0 : 1);
  }
  close(ready[1]);
  close(release[0]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  EXPECT_FALSE(WriteLog("один"_cp));
  EXPECT_FALSE(WriteLog("два|"_cp));
  EXPECT_TRUE(WriteLog("   "));  // blank: no line, no attempt, nothing pending
  EXPECT_FALSE(WriteLog("три"_cp, true));
  EXPECT_EQ(Lines().size(), 2u);

  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);

  EXPECT_TRUE(WriteLog("четыре"_cp, true));
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[2], "====== Пропущенные сообщения ======"_cp);
  EXPECT_EQ(Message(lines[3]), "один 32"_cp);
  EXPECT_EQ(Message(lines[4]), "два  32"_cp);
  EXPECT_EQ(Message(lines[5]), "три 32"_cp);  // its header was not kept
  EXPECT_TRUE(std::regex_match(lines[6], HeaderLine)) << lines[6];
  EXPECT_EQ(Message(lines[7]), "четыре"_cp);

  EXPECT_TRUE(WriteLog("пять"_cp));  // the pending list was emptied
  EXPECT_EQ(Lines().size(), 9u);
}

// Paths that name no regular file the log can be written to: each line waits with its
// error code, and none of them blocks the writer (a FIFO nobody reads would).
TEST_F(ServerLogTest, PathsThatCannotBeWrittenKeepTheLinePending) {
  const std::string fifo = dir_ + "/fifo", readFifo = dir_ + "/read-fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(readFifo.c_str(), 0600), 0);
  const int reader = open(readFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  struct TCase { const char* name; std::string path; const char* code; };
  const TCase cases[] = {
      {"missing folder", dir_ + "/missing/mpserver.log", "2"},
      {"FIFO nobody reads", fifo, "6"},
      {"FIFO with a reader", readFifo, "5"},
      {"device", "/dev/null", "5"},
      {"directory", dir_, "21"},
  };
  const std::string good = LogFileName;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogFileName = c.path;
    EXPECT_FALSE(WriteLog(c.name));
  }
  close(reader);
  LogFileName = good;
  EXPECT_TRUE(WriteLog("дальше"_cp));
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u + std::size(cases));
  EXPECT_EQ(lines[1], "====== Пропущенные сообщения ======"_cp);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Message(lines[2 + i]), std::string(cases[i].name) + " " + cases[i].code);
  EXPECT_EQ(Message(lines.back()), "дальше"_cp);
}

// Only so many lines wait; the rest are counted, and the count is logged with them.
TEST_F(ServerLogTest, LinesBeyondTheLimitAreCountedAsLost) {
  const std::string good = LogFileName;
  LogFileName = dir_ + "/missing/mpserver.log";
  for (std::size_t i = 0; i < MaxPendingLogLines + 3; ++i) EXPECT_FALSE(WriteLog(std::to_string(i)));
  LogFileName = good;
  EXPECT_TRUE(WriteLog("снова пишется"_cp));
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), MaxPendingLogLines + 4);
  EXPECT_EQ(Message(lines[2]), "0 2");
  EXPECT_EQ(Message(lines[MaxPendingLogLines + 1]), std::to_string(MaxPendingLogLines - 1) + " 2");
  EXPECT_EQ(Message(lines[MaxPendingLogLines + 2]),
            "Потеряно сообщений (очередь ожидающих записи была переполнена): 3"_cp);
  EXPECT_EQ(Message(lines.back()), "снова пишется"_cp);

  EXPECT_TRUE(WriteLog("дальше"_cp));  // the count was reported once
  EXPECT_EQ(Lines().size(), MaxPendingLogLines + 5);
}

// A line that does not fit (here past the file size limit, as on a full disk) is not left
// cut in the file for the next line to be glued to: it waits and is written whole later.
TEST_F(ServerLogTest, LineThatDoesNotFitWaitsWhole) {
  ASSERT_TRUE(WriteLog("до"_cp));
  const std::uintmax_t size = std::filesystem::file_size(LogFileName);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = size + 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = WriteLog("строка длиннее оставшегося места"_cp);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  EXPECT_FALSE(written);
  EXPECT_EQ(std::filesystem::file_size(LogFileName), size);
  EXPECT_TRUE(WriteLog("после"_cp));
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "====== Пропущенные сообщения ======"_cp);
  EXPECT_EQ(Message(lines[3]), "строка длиннее оставшегося места 27"_cp);  // EFBIG
  EXPECT_EQ(Message(lines[4]), "после"_cp);
}

TEST_F(ServerLogTest, ClearLogLeavesExactlyThreeLines) {
  WriteLog("раз"_cp, true);
  WriteLog("два"_cp);
  ClearLog();
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Message(lines[0]), RecreationMessage());
  EXPECT_TRUE(std::regex_match(lines[1], HeaderLine)) << lines[1];
  EXPECT_EQ(Message(lines[2]), "Журнал очищен"_cp);
}

// Threads of this process wait for each other instead of losing lines.
TEST_F(ServerLogTest, ConcurrentWritersLoseNoLine) {
  constexpr int Threads = 4, PerThread = 100;
  std::vector<std::thread> writers;
  for (int t = 0; t < Threads; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < PerThread; ++i) EXPECT_TRUE(WriteLog(std::to_string(t) + "-" + std::to_string(i)));
    });
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(Lines().size(), 1u + Threads * PerThread);  // and the re-creation line
}

// Standard output captured in a pipe while a function runs.
std::string CaptureStdout(const std::function<void()>& run) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  int saved = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  close(fds[1]);
  run();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  return out;
}

TEST_F(ServerLogTest, ConsoleLinesInUtf8AndToLogWithItsOwnRules) {
  std::string out = CaptureStdout([] {
    WriteConsole("Неверная команда a\rb\nc|d"_cp, true);
    WriteConsole("только экран"_cp);
    WriteConsoleText("Список пуст"_cp);
    WriteConsoleText("");
  });
  std::vector<std::string> shown;
  std::stringstream stream(out);
  for (std::string line; std::getline(stream, line);) shown.push_back(line);
  ASSERT_EQ(shown.size(), 5u) << out;
  std::smatch match;
  ASSERT_TRUE(std::regex_match(shown[0], match, std::regex(R"( \d\d\.\d\d\.\d{4} \d{1,2}:\d\d:\d\d (.*))")));
  EXPECT_EQ(match[1].str(), "Неверная команда a b");  // UTF-8 on the terminal, CR made a blank
  EXPECT_EQ(shown[1], "c|d");                           // LF is printed as it is
  EXPECT_NE(shown[2].find(" только экран"), std::string::npos);
  EXPECT_EQ(shown[3], " Список пуст");
  EXPECT_EQ(shown[4], " ");

  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);  // re-creation line and the one logged console line
  EXPECT_EQ(Message(lines[1]), "Неверная команда a b c d"_cp);
}

TEST(ShownText, ClientTextInCodePage1251WithControlsAndBrokenBytesEscaped) {
  struct TCase { const char* name; std::string utf8, shown; };
  const TCase cases[] = {
      {"ASCII as it is", "GET /x?a=1&b=%20 \\", "GET /x?a=1&b=%20 \\"},
      {"Cyrillic", "Иванов ё", "Иванов ё"_cp},
      {"what the code page lacks", "Zoë ñ 日本 😀", "Zo? ? ?? ?"},
      {"U+0098, undefined in the code page", "\xC2\x98", "?"},
      {"control characters", std::string("a\x1B[2J\a\0\r\n\t\x7F", 11), "a\\x1B[2J\\x07\\x00\\x0D\\x0A\\x09\\x7F"},
      {"byte that is no UTF-8", "\x98\xFF", "\\x98\\xFF"},
      {"sequence cut short", "\xD0", "\\xD0"},
      {"sequence cut short before ASCII", "\xE6\x97" "a", "\\xE6\\x97a"},
      {"overlong form", "\xC0\xAF", "\\xC0\\xAF"},
      {"encoded surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShownText(c.utf8), c.shown);
  }
}

// A client's text of any length is one console line of at most MaxConsoleText bytes;
// the log keeps more of it.
TEST_F(ServerLogTest, LongConsoleLineIsCut) {
  const std::string text(60000, 'x');
  const std::string out = CaptureStdout([&] { WriteConsole(text, true); });
  const std::size_t shownX = static_cast<std::size_t>(std::count(out.begin(), out.end(), 'x'));
  EXPECT_EQ(shownX, MaxConsoleText);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_NE(out.find(AnsiToUtf8("x\x85\n")), std::string::npos);  // "…"
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Message(lines[1]), std::string(MaxLoggedText, 'x') + '\x85');
}

}  // namespace
