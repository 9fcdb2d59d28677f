#include "platform/Console.h"

#include <errno.h>
#include <unistd.h>

#include <mutex>
#include <utility>

#include "platform/CodePage1251.h"

namespace {

std::mutex ConsoleOutputLock;  // one write per line, so threads never tear each other's lines

// Where this thread's output goes instead of standard output; null when nowhere else.
thread_local std::string* CaptureText = nullptr;

void WriteAll(const std::string& bytes, int fd = STDOUT_FILENO) {
  std::lock_guard<std::mutex> guard(ConsoleOutputLock);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the terminal is gone; console output is best effort
    done += static_cast<std::size_t>(n);
  }
}

void WriteOutput(const std::string& utf8) {
  if (CaptureText != nullptr)
    *CaptureText += utf8;
  else
    WriteAll(utf8);
}

}  // namespace

namespace Console {

void WriteLine(const std::string& text) { WriteOutput(AnsiToUtf8(text) + '\n'); }

void WritePrompt(const std::string& text) { WriteOutput(AnsiToUtf8(text)); }

void WriteUtf8(const std::string& utf8) { WriteAll(utf8); }

void WriteErrorLine(const std::string& text) { WriteAll(AnsiToUtf8(text) + '\n', STDERR_FILENO); }

TCapture::TCapture() : previous_(std::exchange(CaptureText, &text_)) {}

TCapture::~TCapture() { CaptureText = previous_; }

bool InputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

std::optional<std::string> ReadLine() {
  // Byte by byte from the descriptor: whatever follows the line stays unread in the
  // terminal or pipe, for the next reader or a re-executed copy.
  std::string utf8;
  bool gotAny = false;
  for (;;) {
    char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    gotAny = true;
    if (c == '\n') {
      if (!utf8.empty() && utf8.back() == '\r') utf8.pop_back();
      return Utf8ToAnsi(utf8);
    }
    utf8 += c;
  }
  if (!gotAny) return std::nullopt;
  return Utf8ToAnsi(utf8);
}

}  // namespace Console
