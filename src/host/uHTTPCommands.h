#pragma once
// host/uHTTPCommands.h: the operator's console commands and the main loop.
//
// RunCommandLoop runs on the main thread once the server listens. It starts the console
// thread (TCommandsTread: prompt, read a line, carry out the command) and pumps the main
// thread's messages, which fire its timers, until the console thread has finished after
// "exit", "halt" or "restart", or until SIGINT or SIGTERM asks the server to stop.
//
// The end of the console input (stdin closed) ends the console thread's reading but not
// the server: it then runs until a stop signal.
//
// Commands are compared exactly as typed (case-sensitive, no trimming). A line that is no
// command prints "Неверная команда " + the line; a blank line prints nothing.
// Console output goes through support/ServerLog only.
//
// The same commands also come through the control channel (ExecuteControlCommand, on the
// control socket's threads). Lines from the console and the channel are carried out one at
// a time, each whole, under CommandLock; once a command ("exit", "halt", "restart") or a
// stop signal has ended the command loop, no further line of either is carried out. The
// one exception is "buyer/scancode", which waits on the discount server: it runs outside
// CommandLock (its answer still one whole line), and the end of the command loop cuts it
// short.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/ControlSocket.h"

// The console thread. It starts on construction; its body runs the command loop and then
// sets Finished. Destruction waits for the thread.
class TCommandsTread {
 public:
  TCommandsTread();
  ~TCommandsTread();
  TCommandsTread(const TCommandsTread&) = delete;
  TCommandsTread& operator=(const TCommandsTread&) = delete;

  std::atomic<bool> Finished{false};

 private:
  void Execute();

  std::thread thread_;
};

// Set by "restart": once stopped, the server starts a fresh copy of itself.
extern std::atomic<bool> RestartRequested;

// The longest wait of the main loop between two passes over its messages, in ms.
constexpr int LoopPause = 1000;

// Runs the main loop until the console thread has finished or a stop signal arrives.
void RunCommandLoop();

// Asks the server to stop as after "halt" because of a signal (SIGINT or SIGTERM): the
// main loop ends at once, or right at its start when it has not begun yet. Any thread.
void RequestStop(int signalNumber);
bool StopRequested();

// Carries out one console line; true when the line ends the command loop.
bool ExecuteCommand(const std::string& line);

// Carries out a line given through the control channel (UTF-8, as typed) like a console
// line; the line is taken as ShownText gives it, so a peer's control characters and
// broken bytes are never printed or logged raw. Returns what the console would have
// printed for it (UTF-8) and whether the command failed, or nothing when the command loop
// has already ended.
std::optional<TControlReply> ExecuteControlCommand(const std::string& utf8Line);

// A command with an argument: the first word (up to the first blank) and everything after
// that blank. Empty when there is no blank or the line begins with one.
std::optional<std::pair<std::string, std::string>> SplitCommand(const std::string& line);
