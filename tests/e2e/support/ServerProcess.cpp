/*
 * Runs the server binary as a forked child of the test and drives its console, log, exit code and
 * HTTP interface. Construction takes a machine-wide exclusive flock that is counted across all
 * ServerProcess objects of the process, copies the binary into a temporary directory and writes
 * the settings file with the port. Start needs the previous child to be reaped; it forks with
 * stdin on a pipe or a no-echo pseudo-terminal and stdout on a pipe. A reader thread appends
 * stdout to output_ under outputLock_ and wakes outputChanged_ waiters. Reap records the exit code
 * and joins that reader, and Kill, WaitExit, Running and the destructor all go through it.
 */
#include "e2e/support/ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/CodePage1251.h"
#include "platform/FileDescriptor.h"
#include "support/uJsonValue.h"

namespace {

using Clock = std::chrono::steady_clock;
// The sleep between checks in the polling loops of WaitStarted, WaitForLogMessage and WaitExit.
constexpr auto PollPause = std::chrono::milliseconds(20);

// Reads errno when it throws, so it must be called straight after the failing call, before
// anything else can change errno.
[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void WriteAll(int fd, std::string_view bytes) {
  // write may take fewer bytes than asked: with 10 bytes, a return of 4 leaves the last 6 for the
  // next round; EINTR retries with nothing consumed.
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A pipe's two ends, each owned.
struct TPipe {
  TFileDescriptor read, write;
};

TPipe MakePipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of any other program this process starts; the child gets
  // its two ends through dup2, which clears the flag on the copies.
  if (pipe2(fds, O_CLOEXEC) != 0) ThrowErrno("pipe2");
  return {TFileDescriptor(fds[0]), TFileDescriptor(fds[1])};
}

// A pseudo-terminal without echo, as the console input: the terminal's side for the child
// and the other side (the keyboard) for the test.
TPipe MakeTerminal() {
  // O_NOCTTY keeps the test process from taking this terminal as its controlling terminal.
  TFileDescriptor keyboard(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (keyboard.Get() < 0) ThrowErrno("posix_openpt");
  // The terminal side cannot be opened until grantpt and unlockpt have succeeded on the keyboard
  // side.
  if (grantpt(keyboard.Get()) != 0 || unlockpt(keyboard.Get()) != 0) ThrowErrno("unlockpt");
  const char* name = ptsname(keyboard.Get());
  if (name == nullptr) ThrowErrno("ptsname");
  TFileDescriptor terminal(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (terminal.Get() < 0) ThrowErrno(name);
  termios modes{};
  if (tcgetattr(terminal.Get(), &modes) != 0) ThrowErrno("tcgetattr");
  // Without ECHO, the typed bytes are not copied back to the keyboard side, which the test only
  // writes to, so they would pile up there unread.
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (tcsetattr(terminal.Get(), TCSANOW, &modes) != 0) ThrowErrno("tcsetattr");
  // In TPipe's order: the terminal side is the child's read end, and the keyboard is the end the
  // test writes to.
  return {std::move(terminal), std::move(keyboard)};
}

std::mutex MachineLockMutex;
int MachineLockUsers = 0;  // guarded by MachineLockMutex
// Several ServerProcess objects in one process share one descriptor and one flock; the count
// decides when to take the lock and when to drop it.
TFileDescriptor MachineLockFd;  // guarded by MachineLockMutex; holds the flock while users > 0

}  // namespace

ServerProcess::TMachineLock::TMachineLock() {
  std::lock_guard<std::mutex> guard(MachineLockMutex);
  // Only the first user opens the file and locks it; later objects in this process just add to the
  // count.
  if (MachineLockUsers == 0) {
    TFileDescriptor fd(open(ServerProcessLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (fd.Get() < 0) ThrowErrno(ServerProcessLockPath);
    // Blocks until every other test process has let go of the file; an interrupted wait is
    // retried.
    while (flock(fd.Get(), LOCK_EX) != 0)
      if (errno != EINTR) ThrowErrno("flock");
    MachineLockFd = std::move(fd);
  }
  ++MachineLockUsers;
}

ServerProcess::TMachineLock::~TMachineLock() {
  std::lock_guard<std::mutex> guard(MachineLockMutex);
  // Closing the descriptor when the last user goes releases the flock for other test processes.
  if (--MachineLockUsers == 0) MachineLockFd.Close();
}

// machineLock_ is built before dir_ and port_, so the machine lock is held before a port is
// picked. With port 40123 the settings file holds "40123\n".
ServerProcess::ServerProcess() : dir_("mpserver-e2e"), port_(FreeLoopbackPort()) {
  // A write to the console of a server that has already ended must fail, not kill the test.
  signal(SIGPIPE, SIG_IGN);
  std::filesystem::copy_file(MP_SERVER_BINARY, BinaryPath());
  WriteSettings(std::to_string(port_) + "\n");
}

ServerProcess::~ServerProcess() {
  // Kill reaps the child, which also joins the reader. The join below handles a reader that is
  // still joinable.
  Kill();
  stdin_.Close();
  if (reader_.joinable()) reader_.join();
}

void ServerProcess::WriteSettings(const std::string& content) const {
  std::ofstream file(SettingsPath(), std::ios::binary | std::ios::trunc);
  file << content;
  // Checking the flush reports a write that failed, not only a file that could not be opened.
  if (!file.flush()) throw std::runtime_error("cannot write " + SettingsPath());
}

void ServerProcess::Start() { Start({SettingsPath()}); }

void ServerProcess::Start(const std::vector<std::string>& args) {
  // reaped_ starts out true, so the first Start passes; after that, only one child per object may
  // run at a time.
  if (!reaped_) throw std::logic_error("the server copy is still running");
  // Assigning a new thread to a joinable std::thread would call std::terminate, so the previous
  // reader is joined first.
  if (reader_.joinable()) reader_.join();
  stdin_.Close();

  // Everything the child needs is prepared before fork: after it only plain system calls.
  // The child dies with the thread that forked it, so fork on the test's own thread.
  std::string binary = BinaryPath();
  // argv[0] is the binary path. The char pointers point into argvText, so the vector must stay
  // unchanged until execv.
  std::vector<std::string> argvText{binary};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);

  TPipe input = terminalInput_ ? MakeTerminal() : MakePipe();
  TPipe output = MakePipe();
  {
    std::lock_guard<std::mutex> guard(outputLock_);
    // Marks where this start's output begins, so that WaitStarted does not match the ready line of
    // an earlier run. For example, if 500 bytes are already there, the search starts at byte 500.
    startOutput_ = output_.size();
  }
  // Taken before fork, so the child can tell whether its parent has already gone.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) ThrowErrno("fork");
  if (pid == 0) {
    // The pipes become stdin and stdout (dup2 clears close-on-exec on them); every other
    // descriptor above stderr is closed.
    dup2(input.read.Get(), STDIN_FILENO);
    dup2(output.write.Get(), STDOUT_FILENO);
    // This also closes the machine lock's descriptor and any descriptor the test opened without
    // close-on-exec, so the server cannot keep them.
    close_range(3, ~0U, 0);
    // A test process that dies without its destructors (a crash, a time-out kill) takes
    // its server along, so no copy is left holding the instance lock.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, the death signal will never come, so the child
    // quits at once.
    if (getppid() != parent) _exit(127);
    // Signal dispositions set to ignore and the signal mask both survive execv, so the server is
    // given the default SIGPIPE and an empty mask.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(dir_.Path().c_str()) == 0) execv(binary.c_str(), argv.data());
    // This is reached only if chdir or execv failed; _exit skips the copied parent's atexit
    // handlers and stream buffers.
    _exit(127);
  }
  // The child's ends left in input and output are released when this scope ends. If the parent
  // kept output.write open, the reader would never see end of file.
  stdin_ = std::move(input.write);
  pid_ = pid;
  reaped_ = false;
  exitCode_ = -1;
  // The reader owns the read end and closes it once it stops.
  reader_ = std::thread(&ServerProcess::ReadOutput, this, std::move(output.read));
}

bool ServerProcess::StartAndWait(std::chrono::milliseconds timeout) {
  Start();
  return WaitStarted(timeout);
}

bool ServerProcess::WaitStarted(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t from;
  {
    std::lock_guard<std::mutex> guard(outputLock_);
    from = startOutput_;
  }
  while (Clock::now() < deadline) {
    // A zero timeout makes WaitForOutput check once without waiting. Either a printed ready line
    // or an accepting port counts as started.
    if (WaitForOutput(ReadyLine, std::chrono::milliseconds(0), from) || PortAccepts(port_))
      return true;
    // Running() reaps the child, so a server that exits early ends the wait with false at once
    // instead of after the whole timeout.
    if (!Running()) return false;
    std::this_thread::sleep_for(PollPause);
  }
  return false;
}

void ServerProcess::Send(std::string_view line) { SendRaw(std::string(line) + "\n"); }

void ServerProcess::SendRaw(std::string_view bytes) {
  // The input stays closed before the first Start and after CloseInput; writing to it is a usage
  // error.
  if (stdin_.Get() < 0) throw std::logic_error("the console input is closed");
  WriteAll(stdin_.Get(), bytes);
}

void ServerProcess::CloseInput() { stdin_.Close(); }

std::string ServerProcess::Output() const {
  std::lock_guard<std::mutex> guard(outputLock_);
  return output_;
}

std::size_t ServerProcess::OutputSize() const {
  std::lock_guard<std::mutex> guard(outputLock_);
  return output_.size();
}

bool ServerProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout,
                                  std::size_t from) const {
  std::unique_lock<std::mutex> guard(outputLock_);
  return outputChanged_.wait_for(guard, timeout, [&] {
    // The predicate is checked again on each notify from ReadOutput. A from past the current end
    // just waits until the output grows beyond it.
    return output_.size() >= from && output_.find(text, from) != std::string::npos;
  });
}

void ServerProcess::ReadOutput(TFileDescriptor fd) {
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero means end of file, which comes once every write end of the pipe is closed, normally
    // when the child exits. Any other error also ends the reader.
    if (got <= 0) break;
    {
      std::lock_guard<std::mutex> guard(outputLock_);
      output_.append(buffer, static_cast<std::size_t>(got));
    }
    // Notifying after the lock is released lets woken waiters take outputLock_ at once.
    outputChanged_.notify_all();
  }
}

std::string ServerProcess::Log() const {
  std::ifstream file(LogPath(), std::ios::binary);
  // If the file cannot be opened, the iterators are at end immediately and the result is empty.
  std::string ansi{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return AnsiToUtf8(ansi);
}

std::vector<std::string> ServerProcess::LogLines() const {
  std::vector<std::string> lines;
  const std::string log = Log();
  std::size_t start = 0;
  // "a\r\nb" gives "a" and "b"; "a\r\n" gives only "a", with no empty last line. A lone "\n" stays
  // inside its line.
  for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(log.substr(start, end - start));
  if (start < log.size()) lines.push_back(log.substr(start));
  return lines;
}

std::vector<std::string> ServerProcess::LogMessages() const {
  std::vector<std::string> messages = LogLines();
  for (std::string& line : messages) line = WithoutStamps(line);
  return messages;
}

bool ServerProcess::WaitForLogMessage(std::string_view message, std::size_t count,
                                      std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::vector<std::string> messages = LogMessages();
    // Whole lines must equal message exactly. The whole log is read again on every poll.
    if (static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message)) >= count)
      return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(PollPause);
  }
}

int ServerProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (Reap(false)) return exitCode_;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(PollPause);
  }
  // On timeout the child is killed and reaped, but the caller still gets -1 and not the code from
  // the kill.
  Kill();
  return -1;
}

bool ServerProcess::Running() { return !Reap(false); }

void ServerProcess::Signal(int signal) const {
  if (!reaped_) kill(pid_, signal);
}

bool ServerProcess::Reap(bool block) {
  if (reaped_) return true;
  int status = 0;
  pid_t got;
  do {
    // With WNOHANG, waitpid returns 0 while the child runs; that case and any error other than
    // EINTR fall through to the check below as "not reaped".
    got = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got != pid_) return false;
  reaped_ = true;
  // A normal exit with 3 gives 3; death by SIGKILL (9) gives 137.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The child's end of the output pipe is closed now: once the reader has drained it,
  // Output() holds everything the process printed.
  if (reader_.joinable()) reader_.join();
  return true;
}

void ServerProcess::Kill() {
  if (reaped_) return;
  // SIGKILL cannot be caught, so the blocking reap that follows cannot hang on a child that
  // ignores signals.
  kill(pid_, SIGKILL);
  Reap(true);
}

std::string WithoutStamps(const std::string& text) {
  // The pattern is "dd.dd.dddd h:mm:ss " with a one- or two-digit hour. regex_replace removes
  // every match in the text, not only the first.
  static const std::regex stamp(R"(\d\d\.\d\d\.\d{4} \d{1,2}:\d\d:\d\d )");
  return std::regex_replace(text, stamp, "");
}

THttpAnswer ServerProcess::Request(const std::string& method, const std::string& target,
                                   const THeaders& headers, const std::string& body) const {
  return HttpRequest(port_, method, target, headers, body);
}

std::string ServerProcess::Login(const std::string& login, const std::string& password) const {
  // Login sends only the Version header. The login and password go into the query exactly as
  // given.
  const THttpAnswer answer = Request(
      "GET", "/api/v1/login?login=" + login + "&password=" + password, {{"Version", "2.57"}});
  const std::unique_ptr<TJsonBase> parsed = TJsonCodec::Parse(answer.body);
  // A refused login, a body that does not parse, and a non-object answer all give "".
  if (answer.status != 200 || parsed == nullptr || parsed->Kind() != jsObject) return "";
  return static_cast<const TJsonObject&>(*parsed).MemberText(u"token");
}

THttpAnswer ServerProcess::Get(const std::string& token, const std::string& route) const {
  return Request("GET", "/api/v1/" + route,
                 {{"Authentication", "LLH-Axout " + token}, {"Version", "2.57"}});
}

THttpAnswer ServerProcess::Post(const std::string& token, const std::string& route,
                                const std::string& body, const std::string& userType) const {
  return Request("POST", "/api/v1/" + route,
                 {{"Authentication", "LLH-Axout " + token},
                  {"Version", "2.57"},
                  {"User-Type", userType},
                  {"Content-Type", "application/json"}},
                 body);
}
