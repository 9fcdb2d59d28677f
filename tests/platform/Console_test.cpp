#include "platform/Console.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/CodePage1251.h"

namespace {

// Points a standard descriptor at a pipe end for the test's duration.
class TRedirect {
 public:
  TRedirect(int target, int replacement) : target_(target), saved_(dup(target)) {
    dup2(replacement, target);
    close(replacement);
  }
  ~TRedirect() {
    dup2(saved_, target_);
    close(saved_);
  }

 private:
  int target_, saved_;
};

TEST(Console, ReadLineDecodesUtf8AndStripsTheLineEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string typed = "выход\r\nlist users\n\n\xFF!\nпоследняя";  // a bad byte, a last line without LF
  ASSERT_EQ(write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  close(fds[1]);
  TRedirect input(STDIN_FILENO, fds[0]);

  const std::optional<std::string> want[] = {"выход"_cp, "list users", "", "?!", "последняя"_cp, std::nullopt};
  for (const std::optional<std::string>& line : want) EXPECT_EQ(Console::ReadLine(), line);
}

TEST(Console, WritesUtf8AndLinesOfThreadsDoNotTear) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int readEnd = fds[0];
  std::string received;
  std::thread reader([readEnd, &received] {
    char buffer[4096];
    for (ssize_t n; (n = read(readEnd, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  });
  constexpr int Threads = 4, Lines = 200;
  {
    TRedirect output(STDOUT_FILENO, fds[1]);
    Console::WritePrompt(" > ");
    Console::WriteLine("Привет"_cp);
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
      writers.emplace_back([t] {
        for (int i = 0; i < Lines; ++i) Console::WriteLine(std::string(5000, static_cast<char>('a' + t)));
      });
    for (std::thread& writer : writers) writer.join();
  }
  reader.join();
  close(readEnd);

  ASSERT_EQ(received.substr(0, 16), " > Привет\n");
  std::size_t count = 0, start = 16;
  for (std::size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1, ++count) {
    std::string line = received.substr(start, end - start);
    ASSERT_EQ(line.size(), 5000u);
    ASSERT_EQ(line, std::string(5000, line[0]));  // one thread's line, whole
  }
  EXPECT_EQ(count, static_cast<std::size_t>(Threads * Lines));
}

TEST(ConsoleCapture, TakesOnlyItsOwnThreadsOutputAndRestoresTheOneBefore) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int readEnd = fds[0];
  std::string received;
  std::thread reader([readEnd, &received] {
    char buffer[4096];
    for (ssize_t n; (n = read(readEnd, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  });
  std::string outer, inner;
  {
    TRedirect output(STDOUT_FILENO, fds[1]);
    Console::TCapture capture;
    Console::WritePrompt(" > ");
    Console::WriteLine("Привет"_cp);
    {
      Console::TCapture nested;
      Console::WriteLine("внутри"_cp);
      inner = nested.Text();
    }
    std::thread([] { Console::WriteLine("other thread"); }).join();
    Console::WriteLine("снова"_cp);
    outer = capture.Text();
  }
  reader.join();
  close(readEnd);

  EXPECT_EQ(outer, " > Привет\nснова\n");
  EXPECT_EQ(inner, "внутри\n");
  EXPECT_EQ(received, "other thread\n");
}

}  // namespace
