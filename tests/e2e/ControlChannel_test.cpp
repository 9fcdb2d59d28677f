// The operator's control channel of the real server binary ("mpserver --command"), and the
// options that do not start a server ("--help", "--version").

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/support/ServerProcess.h"
#include "platform/FileDescriptor.h"
#include "platform/FileDescriptor.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr std::string_view Prompt = " > ";

struct TRun {
  int exitCode = -1;
  std::string out, err;
};

// The server binary run as a short-lived tool in a directory, with its output on pipes.
class TTool {
 public:
  TTool(const std::string& binary, const std::string& dir, std::vector<std::string> args,
        const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> argvText{binary};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
    envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      int devNull = open("/dev/null", O_RDONLY);
      dup2(devNull, STDIN_FILENO);
      if (chdir(dir.c_str()) == 0) execve(binary.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
  }
  ~TTool() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    close(outFd_);
    close(errFd_);
  }

  bool Exited() {
    if (done_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    Finish(status);
    return true;
  }

  // Waits for the end (killing the tool after 20 s) and returns what it printed.
  TRun Wait() {
    for (int i = 0; i < 1000 && !Exited(); ++i) std::this_thread::sleep_for(20ms);
    if (!done_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      Finish(status);
    }
    return run_;
  }

 private:
  void Finish(int status) {
    done_ = true;
    run_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run_.out = ReadAll(outFd_);
    run_.err = ReadAll(errFd_);
  }
  static std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  bool done_ = false;
  TRun run_;
};

// A started server whose console shows its first prompt, with one manager logged in.
class ControlChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.StartAndWait());
    ASSERT_TRUE(server_.WaitForOutput(Prompt));
    ASSERT_TRUE(WaitForSocket());
    token_ = server_.Login("zakharova");
    ASSERT_FALSE(token_.empty());
  }

  std::string SocketPath() const { return server_.Dir() + "/mpserver.sock"; }

  bool WaitForSocket() const {
    for (int i = 0; i < 500; ++i) {
      struct stat info {};
      if (stat(SocketPath().c_str(), &info) == 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // A raw connection to the control socket; -1 when it cannot be made.
  int ConnectToSocket() const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, SocketPath().c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
  }

  // Everything the server sends on fd until it closes the connection.
  static std::string ReadAnswer(int fd) {
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    return answer;
  }

  // "mpserver --command <line>" run in the server's directory.
  TRun Client(const std::string& line) {
    return TTool(server_.BinaryPath(), server_.Dir(), {"--command", line}).Wait();
  }

  // Types a line on the console and returns what it printed before its next prompt.
  std::string Console(const std::string& line) {
    const std::size_t mark = server_.OutputSize();
    server_.Send(line);
    if (!server_.WaitForOutput(Prompt, 10s, mark)) return "<no prompt after " + line + ">";
    const std::string output = server_.Output();
    return output.substr(mark, output.find(Prompt, mark) - mark);
  }

  // Opens an order as the logged-in manager, which captures it.
  void CaptureOrder(const std::string& filename) {
    const THttpAnswer answer = server_.Get(token_, "order?filename=" + filename);
    ASSERT_EQ(answer.status, 200);
    ASSERT_NE(answer.body.find("\"positions\""), std::string::npos);
  }

  ServerProcess server_;
  std::string token_;
};

}  // namespace

TEST_F(ControlChannelTest, CommandsPrintWhatTheConsolePrints) {
  CaptureOrder("675");
  struct stat info {};
  ASSERT_EQ(stat(SocketPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  struct TCase { const char* name; std::string line; std::string_view mustHold; };
  const TCase cases[] = {
      {"list locked", "ll", "675 c "},
      {"list connected", "lc", "zakharova\tЗахарова Е.Н.\t\n Подсоединенных логинов: 1\n"},
      {"count locked", "cl", "Захвачено заказов: 1\n"},
      {"help", "help", " clear log              - очистить журнал работы сервера\n"},
      {"version", "v", " Версия 2.25\n"},
      {"exit refused while an order is captured", "exit", "Есть захваченные заказы."},
      {"wrong command", "Exit", "Неверная команда Exit\n"},
      {"blank line prints nothing", "  ", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TRun run = Client(c.line);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find(c.mustHold), std::string::npos) << run.out;
    EXPECT_EQ(WithoutStamps(run.out), WithoutStamps(Console(c.line)));
  }
  EXPECT_TRUE(server_.Running());
}

// A command that fails (an import that is refused) prints its reason and makes the client
// exit non-zero; the server goes on.
TEST_F(ControlChannelTest, FailedCommandIsAFailureOfTheClient) {
  const TRun run = Client("import nothing /no/such/file");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("Использование: import <вид> <файл>"), std::string::npos) << run.out;
  EXPECT_TRUE(server_.Running());
  EXPECT_EQ(Client("v").exitCode, 0);
}

TEST_F(ControlChannelTest, UnlockCommandsHaveTheConsolesEffect) {
  CaptureOrder("675");
  TRun run = Client("ua");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(WithoutStamps(run.out), " Захвачено заказов: 0\n");
  EXPECT_EQ(WithoutStamps(Console("cl")), " Захвачено заказов: 0\n");

  CaptureOrder("675");
  CaptureOrder("674");
  run = Client("uu zakharova");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(WithoutStamps(run.out), " Захвачено заказов: 0\n");
  EXPECT_TRUE(server_.WaitForLogMessage("Выполнена команда uu zakharova. Освобождены заказы 675"));
  EXPECT_TRUE(server_.WaitForLogMessage("Выполнена команда uu zakharova. Освобождены заказы 674"));
}

TEST_F(ControlChannelTest, HaltStopsTheServerAndRemovesTheSocket) {
  CaptureOrder("675");
  const TRun run = Client("halt");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(WithoutStamps(run.out), " Захвачено заказов: 0\n");
  EXPECT_EQ(server_.WaitExit(), 0);
  EXPECT_TRUE(server_.WaitForLogMessage("Выполнена команда halt"));
  EXPECT_EQ(server_.LogMessages().back(), "Работа HTTP сервера завершена");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(SocketPath())));

  const TRun after = Client("lc");
  EXPECT_EQ(after.exitCode, 1);
  EXPECT_EQ(after.out, "");
  EXPECT_NE(after.err.find("Нет связи с HTTP сервером через mpserver.sock"), std::string::npos) << after.err;
}

TEST_F(ControlChannelTest, RestartStartsAFreshCopyThatTheChannelReaches) {
  const TRun run = Client("restart");
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_TRUE(server_.WaitForLogMessage("Перезапуск HTTP сервера"));
  ASSERT_TRUE(server_.WaitForLogMessage(ServerProcess::ReadyLine, 2));
  ASSERT_TRUE(WaitForSocket());
  EXPECT_EQ(WithoutStamps(Client("lc").out), " Нет подсоединенных логинов\n");  // a fresh process
  EXPECT_EQ(Client("halt").exitCode, 0);
  EXPECT_EQ(server_.WaitExit(), 0);
}

TEST_F(ControlChannelTest, SilentClientsHoldNoOtherClient) {
  // Sixteen clients connect and say nothing (one has begun its line); a seventeenth is
  // answered meanwhile, and then each of the sixteen still gets its own answer.
  std::deque<TFileDescriptor> silent;  // not movable: a deque never moves its elements
  for (int i = 0; i < 16; ++i) {
    silent.emplace_back(ConnectToSocket());
    ASSERT_GE(silent.back().Get(), 0);
  }
  ASSERT_EQ(write(silent.front().Get(), "l", 1), 1);

  const TRun run = Client("cl");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(WithoutStamps(run.out), " Захвачено заказов: 0\n");

  ASSERT_EQ(write(silent.front().Get(), "c\n", 2), 2);
  EXPECT_EQ(ReadAnswer(silent.front().Get()),
            std::string(" zakharova\tЗахарова Е.Н.\t\n Подсоединенных логинов: 1\n") + '\0');
  for (std::size_t i = 1; i < silent.size(); ++i) {
    ASSERT_EQ(write(silent[i].Get(), "v\n", 2), 2);
    EXPECT_EQ(ReadAnswer(silent[i].Get()), std::string(" Версия 2.25\n") + '\0') << i;
  }
}

TEST_F(ControlChannelTest, StopEndsTheServerWhateverItsClientsDo) {
  // "lzf" lists the order files of the working directory: enough long names give an
  // answer far larger than what the socket holds for a client that does not read it.
  const std::string longName(200, 'z');
  for (int i = 0; i < 4000; ++i) std::ofstream(server_.Dir() + "/" + longName + std::to_string(i) + ".ZAP");
  const struct {
    const char* name;
    bool signal;  // SIGTERM, or "halt" on the console
  } stops[] = {{"halt", false}, {"SIGTERM", true}};
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.name);
    if (!server_.Running()) {
      ASSERT_TRUE(server_.StartAndWait());
      ASSERT_TRUE(WaitForSocket());
    }
    const TFileDescriptor reader(ConnectToSocket());  // never reads its answer
    ASSERT_EQ(write(reader.Get(), "lzf\n", 4), 4);
    const TFileDescriptor quiet(ConnectToSocket());  // never sends its line
    // The other clients are served meanwhile.
    const TRun version = Client("v");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(WithoutStamps(version.out), " Версия 2.25\n");

    if (stop.signal)
      server_.Signal(SIGTERM);
    else
      server_.Send("halt");
    EXPECT_EQ(server_.WaitExit(5s), 0);
  }
}

TEST(ControlChannelClient, NoServerIsAClearMessageAndAFailure) {
  ServerProcess idle;  // the binary and its directory, not started
  const TRun run = TTool(idle.BinaryPath(), idle.Dir(), {"--command", "ll"},
                         {"MP_CONTROL_SOCKET=" + idle.Dir() + "/none.sock"})
                       .Wait();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Нет связи с HTTP сервером через " + idle.Dir() +
                         "/none.sock: No such file or directory\n");

  const TRun bad = TTool(idle.BinaryPath(), idle.Dir(), {"--command"}).Wait();
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("--command"), std::string::npos);
}

TEST(CommandLineOptions, OptionsNeitherLogNorTouchTheInstanceLock) {
  ServerProcess server;
  ASSERT_TRUE(server.StartAndWait());
  ASSERT_TRUE(server.WaitForLogMessage(ServerProcess::ReadyLine));  // start-up's last line
  const std::size_t logLines = server.LogLines().size();

  // A copy of the binary in a directory of its own, while the server holds the lock.
  ServerProcess tool;
  struct TCase { const char* option; std::vector<std::string_view> mustHold; };
  const TCase cases[] = {
      {"--version", {"HTTP сервер МП (Демо), версия 2.25\n"}},
      {"--help", {"<файл настроек>", "Kill!", "--command", "MP_CONTROL_SOCKET", "MP_DATA_DIR", "MP_DISCOUNT_SERVER", "MP_LISTEN_ADDRESS", "MP_TRUSTED_PROXIES", "--version"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.option);
    const TRun run = TTool(tool.BinaryPath(), tool.Dir(), {c.option}).Wait();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    for (std::string_view text : c.mustHold) EXPECT_NE(run.out.find(text), std::string::npos) << text;
    EXPECT_EQ(run.out.find("уже запущен"), std::string::npos);
  }
  // A wrong option is not taken for a settings file: the usage, on standard error, and 2.
  struct TWrong { std::vector<std::string> args; std::string refused; };
  const TWrong wrong[] = {{{"--verison"}, "--verison"},
                          {{"--help", "extra"}, "--help"},
                          {{tool.SettingsPath(), "--port"}, "--port"},
                          {{"--"}, "--"}};
  for (const TWrong& w : wrong) {
    SCOPED_TRACE(w.refused);
    const TRun run = TTool(tool.BinaryPath(), tool.Dir(), w.args).Wait();
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Неверный параметр: " + w.refused + ". Справка: mpserver --help\n"),
              std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Использование:"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(tool.LogPath()));
  EXPECT_EQ(server.LogLines().size(), logLines);
  EXPECT_TRUE(server.Running());
}

// A "--command" client runs under the server's own name without being a server: while it
// waits for its answer, a server starts beside it, "Kill!" leaves it alone, and a real
// second server is still refused.
TEST(ControlChannelClient, WaitingClientIsNoCopyOfTheServer) {
  ServerProcess clientCopy;  // the binary in a directory of its own, run only as a client
  const std::string silentPath = clientCopy.Dir() + "/silent.sock";
  TFileDescriptor silent(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, silentPath.c_str());
  ASSERT_EQ(bind(silent.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent.Get(), 1), 0);

  TTool client(clientCopy.BinaryPath(), clientCopy.Dir(), {"--command", "rc"},
               {"MP_CONTROL_SOCKET=" + silentPath});
  pollfd waiting{silent.Get(), POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 10000), 1);
  TFileDescriptor accepted(accept4(silent.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(accepted.Get(), 0);  // the client is connected and waits for an answer

  ServerProcess server;
  ASSERT_TRUE(server.StartAndWait());

  ServerProcess second;
  second.Start();  // no terminal on its input: it ends without waiting for Enter
  EXPECT_EQ(second.WaitExit(), 0);
  EXPECT_NE(second.Output().find("HTTP сервер уже запущен."), std::string::npos);

  ServerProcess killer;
  killer.Start({"Kill!"});
  ASSERT_TRUE(killer.WaitForOutput("Работа HTTP сервера прекращена."));
  EXPECT_EQ(server.WaitExit(), 0);
  EXPECT_EQ(killer.WaitExit(), 0);

  EXPECT_FALSE(client.Exited());
  accepted.Close();  // the line is never answered
  const TRun run = client.Wait();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "HTTP сервер не выполнил команду\n");
}
