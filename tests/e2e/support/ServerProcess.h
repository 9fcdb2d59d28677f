#pragma once
// e2e/support/ServerProcess.h: the real server binary, run as a child of the test.
//
// ServerProcess copies the built server (MP_SERVER_BINARY) into a fresh temporary
// directory, so its log lands there (<dir>/mpserver.log), writes a settings file holding a
// free loopback port, and starts the copy with its console on pipes and that directory as
// its working directory. The test types console lines and reads the console output back
// in UTF-8, reads the log back from code page 1251 into UTF-8, and waits for the exit
// code. Only the child this object started is ever signalled, by its PID: on a time-out
// of WaitExit and on destruction, which also removes the directory.
//
// The instance lock of the server is machine-wide, so tests that start it run one at a
// time: within one CTest run through its resource lock, and across test processes
// because every ServerProcess holds ServerProcessLockPath (an exclusive flock, shared by
// the ServerProcess objects of one test process) from construction to destruction.
//
// Login, Get and Post talk to the server as the hand-held client does, through the
// loopback client of tests/testing.
//
// A ServerProcess is used from the test's thread; its output reader runs on a thread of
// its own and hands the text over under a lock.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/FileDescriptor.h"
#include "testing/LoopbackClient.h"
#include "testing/TempDir.h"

constexpr const char* ServerProcessLockPath = "/tmp/mp-e2e-server.lock";

class ServerProcess {
 public:
  // The console line that start-up prints once the server is ready.
  static constexpr std::string_view ReadyLine = "Инициализация HTTP сервера завершена";

  // Prepares the directory, the binary copy and the settings file ("<port>\n").
  ServerProcess();
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const std::string& Dir() const { return dir_.Path(); }
  std::string BinaryPath() const { return dir_.File("mpserver"); }
  std::string SettingsPath() const { return dir_.File("settings.txt"); }
  std::string LogPath() const { return dir_.File("mpserver.log"); }
  // A loopback port that was free when the object was made.
  int Port() const { return port_; }

  // From the next start on, the console input is a terminal (without echo) instead of a
  // pipe, as when an operator starts the server by hand.
  void UseTerminalInput() { terminalInput_ = true; }

  // Replaces the settings file with exactly these bytes.
  void WriteSettings(const std::string& content) const;

  // Starts the copy with the settings path as its one argument, or with these arguments.
  void Start();
  void Start(const std::vector<std::string>& args);
  pid_t Pid() const { return pid_; }

  // Starts and waits until the server is ready (the port accepts or the ready line is
  // printed); false when the process exits or the time-out passes first.
  bool StartAndWait(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  bool WaitStarted(std::chrono::milliseconds timeout = std::chrono::seconds(15));

  // Types one console line (UTF-8; "\n" is added), or bytes exactly as given.
  void Send(std::string_view line);
  void SendRaw(std::string_view bytes);
  // Closes the console input: the server sees the end of input.
  void CloseInput();

  // Console output so far, in UTF-8.
  std::string Output() const;
  std::size_t OutputSize() const;
  // Waits until the output from byte position `from` on contains `text`.
  bool WaitForOutput(std::string_view text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10),
                     std::size_t from = 0) const;

  // The log file in UTF-8 (empty when there is none), whole or as lines without CR LF.
  std::string Log() const;
  std::vector<std::string> LogLines() const;
  // The log lines with their date-time stamps removed (WithoutStamps).
  std::vector<std::string> LogMessages() const;
  // Waits until at least `count` log lines, without their stamps, equal message. A console
  // line that is also logged reaches the log only after the console.
  bool WaitForLogMessage(std::string_view message, std::size_t count = 1,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // The exit code (a signal gives 128 + its number); -1 when the process has not ended
  // within the time-out, in which case it is killed. Once the process has ended, Output()
  // holds all it printed.
  int WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  bool Running();

  // Sends a signal to the child (only while it runs).
  void Signal(int signal) const;

  // ---- HTTP, as the hand-held client talks to the server ----

  // One request to the server (see HttpRequest).
  THttpAnswer Request(const std::string& method, const std::string& target,
                      const THeaders& headers = {}, const std::string& body = {}) const;
  // GET /api/v1/login?login=...&password=... with the client's version; the token of the
  // answer, "" when the login is refused.
  std::string Login(const std::string& login, const std::string& password = "240915") const;
  // GET /api/v1/<route> with the token and the client's version.
  THttpAnswer Get(const std::string& token, const std::string& route) const;
  // POST /api/v1/<route> as Get, with the "User-Type" header and a JSON body.
  THttpAnswer Post(const std::string& token, const std::string& route,
                   const std::string& body = {}, const std::string& userType = "3") const;

 private:
  bool Reap(bool block);
  void Kill();
  void ReadOutput(TFileDescriptor fd);

  struct TMachineLock {
    TMachineLock();
    ~TMachineLock();
  };

  TMachineLock machineLock_;  // first member: taken before anything else is set up
  TTempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool reaped_ = true;
  int exitCode_ = -1;
  bool terminalInput_ = false;
  TFileDescriptor stdin_;  // the console input's writing end
  std::size_t startOutput_ = 0;  // guarded by outputLock_; where the latest start's output begins
  std::thread reader_;
  mutable std::mutex outputLock_;
  mutable std::condition_variable outputChanged_;
  std::string output_;  // guarded by outputLock_
};

// The text with every date-time stamp of the log and the console ("12.12.2026 9:05:31"
// and the blank after it) removed: " 12.12.2026 9:05:31 Журнал очищен" gives " Журнал очищен".
std::string WithoutStamps(const std::string& text);
