#pragma once
// platform/Console.h: the operator's console.
//
// Inside the server console text is code page 1251; the Linux terminal is UTF-8, so these
// functions convert on the way out and on the way in. Output goes to standard output,
// input comes from standard input (unbuffered, so nothing typed ahead is lost when the
// program re-executes itself for a restart).
//
// WriteLine and WritePrompt may be called from any thread: each call is one write under
// the console's own lock, so lines of different threads never tear. ReadLine is meant for
// one reader at a time (the console thread, or the main thread once that has ended).
//
// TCapture takes the output of one thread: while it lives, what WriteLine and WritePrompt
// write on the thread that made it is kept in the capture, exactly as the terminal would
// have received it, instead of going to standard output. The control channel uses it to
// answer a command with what the console would have printed.

#include <optional>
#include <string>

namespace Console {

// Writes text (code page 1251) and a line end.
void WriteLine(const std::string& text);

// Writes text (code page 1251) without a line end, for a prompt.
void WritePrompt(const std::string& text);

// Writes bytes that are already UTF-8 (a capture's text) unchanged to standard output.
void WriteUtf8(const std::string& utf8);

// Writes text (code page 1251) and a line end to standard error.
void WriteErrorLine(const std::string& text);

// True when standard input is a terminal, so that someone can answer a prompt there.
bool InputIsTerminal();

// Reads one line, converted to code page 1251, without its line end (LF or CR LF).
// A last line without a line end is returned as it is; nullopt at end of input (or on a
// read error).
std::optional<std::string> ReadLine();

class TCapture {
 public:
  TCapture();
  ~TCapture();  // the thread's output goes where it went before
  TCapture(const TCapture&) = delete;
  TCapture& operator=(const TCapture&) = delete;

  // What the thread has written so far, in UTF-8.
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
  std::string* previous_;
};

}  // namespace Console
