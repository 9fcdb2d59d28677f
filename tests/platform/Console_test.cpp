/*
 * Tests the console by pointing stdin or stdout at pipes. ReadLine is fed prepared bytes, and
 * written output is drained by a reader thread and compared once the write end closes. TRedirect
 * swaps a standard descriptor for a pipe end and restores it in its destructor, which is also what
 * closes the redirected write end so the reader sees end of file.
 */
#include "platform/Console.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePage1251.h"

namespace {

// Points a standard descriptor at a pipe end for the test's duration.
class TRedirect {
 public:
  // The saved duplicate is what the destructor restores. The replacement is closed because after
  // dup2 the target holds the pipe end, so ending the redirect leaves no copy open.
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

// A pipe whose read end a thread drains into Received() until the write end is closed.
class TPipeReader {
 public:
  TPipeReader() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    readEnd_ = fds[0];
    writeEnd_ = fds[1];
    // read returns 0 only when every copy of the write end is closed, including the one dup2'd
    // onto stdout, so the redirect must end before Received is called.
    reader_ = std::thread([this] {
      char buffer[4096];
      for (ssize_t n; (n = read(readEnd_, buffer, sizeof buffer)) > 0;)
        received_.append(buffer, static_cast<std::size_t>(n));
    });
  }
  ~TPipeReader() {
    if (reader_.joinable()) reader_.join();
    close(readEnd_);
  }
  TPipeReader(const TPipeReader&) = delete;
  TPipeReader& operator=(const TPipeReader&) = delete;

  // The write end; whoever takes it closes it.
  int WriteEnd() const { return writeEnd_; }
  // Everything read, once the write end is closed.
  const std::string& Received() {
    reader_.join();
    return received_;
  }

 private:
  int readEnd_ = -1, writeEnd_ = -1;
  std::string received_;
  std::thread reader_;
};

TEST(Console, ReadLineDecodesUtf8AndStripsTheLineEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Covers a CRLF end, an empty line, a 0xFF byte that is read back as "?", and a last line
  // without LF that must still be returned before end of input gives nullopt.
  std::string typed = "выход\r\nlist users\n\n\xFF!\nпоследняя";  // a bad byte, a last line without LF
  ASSERT_EQ(write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  // Closing the write end is what lets ReadLine see end of input after the last line.
  close(fds[1]);
  TRedirect input(STDIN_FILENO, fds[0]);

  const std::optional<std::string> want[] = {"выход"_cp, "list users", "", "?!", "последняя"_cp, std::nullopt};
  for (const std::optional<std::string>& line : want) EXPECT_EQ(Console::ReadLine(), line);
}

TEST(Console, WritesUtf8AndLinesOfThreadsDoNotTear) {
  TPipeReader pipeReader;
  // Each line is 5000 bytes, longer than the 4096-byte PIPE_BUF of Linux, so untorn lines show
  // that the console itself keeps a line together.
  constexpr int Threads = 4, Lines = 200;
  {
    TRedirect output(STDOUT_FILENO, pipeReader.WriteEnd());
    Console::WritePrompt(" > ");
    Console::WriteLine("Привет"_cp);
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
      writers.emplace_back([t] {
        for (int i = 0; i < Lines; ++i) Console::WriteLine(std::string(5000, static_cast<char>('a' + t)));
      });
    for (std::thread& writer : writers) writer.join();
  }
  const std::string& received = pipeReader.Received();

  // 16 bytes: 3 for the prompt, which gets no line end, 12 for the six two-byte Cyrillic letters
  // in UTF-8, and 1 for the LF.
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
  TPipeReader pipeReader;
  std::string outer, inner;
  {
    TRedirect output(STDOUT_FILENO, pipeReader.WriteEnd());
    Console::TCapture capture;
    Console::WritePrompt(" > ");
    Console::WriteLine("Привет"_cp);
    {
      Console::TCapture nested;
      Console::WriteLine("внутри"_cp);
      inner = nested.Text();
    }
    // The other thread has no capture of its own, so its line passes both captures and reaches the
    // pipe.
    std::thread([] { Console::WriteLine("other thread"); }).join();
    Console::WriteLine("снова"_cp);
    outer = capture.Text();
  }
  const std::string& received = pipeReader.Received();

  EXPECT_EQ(outer, " > Привет\nснова\n");
  EXPECT_EQ(inner, "внутри\n");
  EXPECT_EQ(received, "other thread\n");
}

}  // namespace
