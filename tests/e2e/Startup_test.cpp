// Start-up and ending of the real server binary: arguments, settings file, log file,
// single instance, "Kill!", restart and stop signals.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/support/ServerProcess.h"

namespace {

using namespace std::chrono_literals;

// 1000 is the exit code of a failed start; a Linux parent sees it modulo 256.
constexpr int FailedStartCode = 1000 % 256;

const std::string Banner = "\nHTTP сервер МП (Демо), версия 2.25\n\n";
// Without a terminal on its input nobody can press Enter: the server does not ask.
const std::string Closing = " Работа HTTP сервера завершена\n";

bool HasMessage(const std::vector<std::string>& messages, const std::string& message) {
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// A process that waits for Enter is still there a moment after its prompt.
void ExpectWaitingForEnter(ServerProcess& server) {
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(server.Running());
}

// The copy under test started with args fails: its console holds the banner, the
// starting line, then `failure` and the closing line; the log ends with the first line
// (or the restart line), `failure` and the closing line; it exits with 1000 at once.
void ExpectFailedStart(ServerProcess& server, const std::vector<std::string>& args,
                       const std::string& failure) {
  server.Start(args);
  EXPECT_EQ(server.WaitExit(), FailedStartCode);
  EXPECT_EQ(WithoutStamps(server.Output()),
            Banner + " Инициализация HTTP сервера...\n " + failure + "\n" + Closing);
  const std::vector<std::string> log = server.LogMessages();
  ASSERT_GE(log.size(), 4u);
  EXPECT_TRUE(HasMessage(log, "Инициализация HTTP сервера, версия 2.25"));
  EXPECT_EQ(log[log.size() - 2], failure);
  EXPECT_EQ(log.back(), "Работа HTTP сервера завершена");
}

}  // namespace

TEST(Startup, WrongArgumentCountFails) {
  const std::vector<std::vector<std::string>> cases = {{}, {"a.txt", "b.txt"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(std::to_string(args.size()) + " arguments");
    ServerProcess server;
    ExpectFailedStart(server, args, "Не задан файл настроек");
  }
}

TEST(Startup, UnreadableSettingsFileFails) {
  struct TCase {
    const char* name;
    const char* file;  // in the server's directory
  };
  const TCase cases[] = {
      {"missing", "missing.txt"},
      {"a directory", "folder"},
      {"the restart marker is cut off", "missing.txtRESTART"},
      {"a Cyrillic name, shown as it is", "настройки.txt"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess server;
    std::filesystem::create_directory(server.Dir() + "/folder");
    const std::string path = server.Dir() + "/" + c.file;
    ExpectFailedStart(server, {path},
                      "Не найден или не доступен файл настроек: " + path.substr(0, path.find("RESTART")));
  }
}

TEST(Startup, InvalidPortFails) {
  struct TCase { const char* settings; const char* shown; };
  const TCase bad[] = {
      {"8081 \n", "8081 "},       // the line is not trimmed
      {" 8081\n", " 8081"},       // nor at its start
      {"+\n", "+"},               // a sign without digits
      {"80a1\n", "80a1"},         // a letter
      {"1-2\n", "1-2"},           // a sign after the first character
      {"99999999999\n", "99999999999"},  // beyond 32 bits
      {"8081\r\r\n", "8081\\x0D"},  // only one CR belongs to the line end
      {"0\n", "0"},               // below the range of ports, not "any free port"
      {"-1\n", "-1"},             // would wrap to 65535
      {"65536\n", "65536"},       // would wrap to 0
      {"70000\n", "70000"},       // would wrap to 4464
      {"\x1B[2J\xFFпорт\n", "\\x1B[2J\\xFFпорт"},  // shown safely
  };
  for (const TCase& c : bad) {
    SCOPED_TRACE(c.settings);
    ServerProcess server;
    server.WriteSettings(c.settings);
    ExpectFailedStart(server, {server.SettingsPath()},
                      "Неправильно задан порт: \"" + std::string(c.shown) + "\"");
  }
}

TEST(Startup, LockedLogFileFails) {
  ServerProcess server;
  const int fd = open(server.LogPath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  server.UseTerminalInput();  // started by hand: the operator is asked to press Enter
  server.Start();
  ASSERT_TRUE(server.WaitForOutput("Нажмите Enter, чтобы выйти."));
  ExpectWaitingForEnter(server);
  server.CloseInput();  // the end of input ends the wait as Enter does
  EXPECT_EQ(server.WaitExit(), FailedStartCode);
  close(fd);
  EXPECT_EQ(WithoutStamps(server.Output()), Banner +
                                                " Инициализация HTTP сервера...\nНе могу открыть LogFile-файл\n" +
                                                Closing + " Нажмите Enter, чтобы выйти.\n");
  EXPECT_EQ(server.Log(), "");
}

// Settings files the server starts with, and the port it then listens on.
TEST(Startup, ReadsThePortFromTheFirstLine) {
  constexpr int DefaultPort = 8080;
  struct TCase {
    const char* name;
    std::string settings;
    int port;  // 0: the fixture's free port
  };
  ServerProcess probe;  // only lends its free port
  const int free = probe.Port();
  const std::string port = std::to_string(free);
  const TCase cases[] = {
      {"plain", port, free},
      {"plus sign", "+" + port, free},
      {"CR LF line end", port + "\r\n", free},
      {"only the first line counts", port + "\nabc\n", free},
      {"empty first line: the default port", "\n9\n", DefaultPort},
      {"empty file: the default port", "", DefaultPort},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess server;
    server.WriteSettings(c.settings);
    if (c.port == DefaultPort && PortAccepts(DefaultPort)) {
      // Taken on this machine: the server must have tried that port and failed on it.
      server.Start();
      EXPECT_TRUE(server.WaitForOutput("Ошибка при инициализации HTTP-сервера: "));
      continue;
    }
    ASSERT_TRUE(server.StartAndWait());
    EXPECT_TRUE(PortAccepts(c.port));
    EXPECT_TRUE(server.WaitForOutput("Сервер принимает запросы на порту " +
                                     std::to_string(c.port) + ", журнал: " + server.LogPath() +
                                     "\n"))
        << server.Output();
    server.Send("halt");
    EXPECT_EQ(server.WaitExit(), 0);
    EXPECT_FALSE(PortAccepts(c.port));
  }
}

// An installation keeps the log elsewhere through a symbolic link beside the executable,
// in a folder the server may not change: the server names, clears and re-creates the file
// the link names, and the link stays.
TEST(Startup, LogBehindASymbolicLink) {
  ServerProcess server;
  const std::string target = server.Dir() + "/logs/mpserver.log";
  std::filesystem::create_directory(server.Dir() + "/logs");
  std::filesystem::create_symlink(target, server.LogPath());
  ASSERT_TRUE(server.StartAndWait());
  EXPECT_TRUE(server.WaitForOutput(", журнал: " + target + "\n")) << server.Output();

  server.Send("clear log");
  ASSERT_TRUE(server.WaitForLogMessage("Журнал очищен"));
  EXPECT_TRUE(std::filesystem::is_symlink(server.LogPath()));
  const std::vector<std::string> log = server.LogMessages();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "Лог-файл " + target + " cоздан заново.");
  server.Send("halt");
  EXPECT_EQ(server.WaitExit(), 0);
}

TEST(Startup, TakenPortFails) {
  ServerProcess server;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server.Port()));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 1), 0);

  server.UseTerminalInput();
  server.Start();
  ASSERT_TRUE(server.WaitForOutput("Нажмите Enter, чтобы выйти."));
  ExpectWaitingForEnter(server);
  server.Send("");
  EXPECT_EQ(server.WaitExit(), FailedStartCode);
  close(fd);
  const std::string failure = "Ошибка при инициализации HTTP-сервера: ";
  const std::string output = WithoutStamps(server.Output());
  EXPECT_NE(output.find("\n " + failure), std::string::npos);
  EXPECT_TRUE(output.ends_with(Closing + " Нажмите Enter, чтобы выйти.\n")) << output;
  const std::vector<std::string> log = server.LogMessages();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2].rfind(failure, 0), 0u);
  EXPECT_GT(log[log.size() - 2].size(), failure.size());  // the reason follows
  EXPECT_TRUE(log[log.size() - 2].ends_with(" (порт " + std::to_string(server.Port()) + ")"))
      << log[log.size() - 2];
  EXPECT_EQ(log.back(), "Работа HTTP сервера завершена");
}

TEST(Startup, SecondCopyIsRefused) {
  ServerProcess first;
  ASSERT_TRUE(first.StartAndWait());

  // A copy under its own name holds the instance lock.
  ServerProcess second;
  second.Start();
  EXPECT_EQ(second.WaitExit(), 0);  // no terminal to press Enter on: no wait
  EXPECT_EQ(WithoutStamps(second.Output()),
            Banner +
                " Инициализация HTTP сервера...\n"
                " HTTP сервер уже запущен. Нажмите Enter, чтобы выйти.\n");
  EXPECT_EQ(second.LogMessages().back(), "HTTP сервер уже запущен. Нажмите Enter, чтобы выйти.");

  EXPECT_TRUE(first.Running());
  first.Send("halt");
  EXPECT_EQ(first.WaitExit(), 0);
}

TEST(Startup, ProcessScanFindsCopyWithoutInstanceLock) {
  // A copy that failed its start holds no instance lock, but still runs.
  ServerProcess failed;
  failed.UseTerminalInput();  // so that it waits for Enter
  failed.Start({});
  ASSERT_TRUE(failed.WaitForOutput("Нажмите Enter, чтобы выйти."));

  ServerProcess second;
  second.Start();
  EXPECT_EQ(second.WaitExit(), 0);
  EXPECT_NE(second.Output().find("HTTP сервер уже запущен."), std::string::npos);
  failed.Send("");
  EXPECT_EQ(failed.WaitExit(), FailedStartCode);
}

TEST(Startup, KillEndsEveryOtherCopy) {
  ServerProcess running;
  ASSERT_TRUE(running.StartAndWait());
  ServerProcess refused;  // waits for Enter on its terminal after finding the running copy
  refused.UseTerminalInput();
  refused.Start();
  ASSERT_TRUE(refused.WaitForOutput("HTTP сервер уже запущен."));

  ServerProcess killer;
  killer.UseTerminalInput();
  killer.Start({"Kill!"});
  ASSERT_TRUE(killer.WaitForOutput("Работа HTTP сервера прекращена."));
  EXPECT_EQ(running.WaitExit(), 0);
  EXPECT_EQ(refused.WaitExit(), 0);
  ExpectWaitingForEnter(killer);
  killer.Send("");
  EXPECT_EQ(killer.WaitExit(), 0);

  EXPECT_EQ(WithoutStamps(killer.Output()), Banner + " Работа HTTP сервера прекращена.\n");
  const std::vector<std::string> killerLog = killer.LogMessages();  // no header in this mode
  ASSERT_EQ(killerLog.size(), 2u);
  EXPECT_EQ(killerLog[0].rfind("Лог-файл ", 0), 0u);
  EXPECT_EQ(killerLog[1], "Работа HTTP сервера прекращена.");
  const std::vector<std::string> log = running.LogMessages();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Получен сигнал SIGTERM, сервер останавливается");
  EXPECT_EQ(log.back(), "Работа HTTP сервера завершена");
}

TEST(Startup, StopSignalEndsTheServerLikeHalt) {
  for (int signalNumber : {SIGINT, SIGTERM}) {
    const std::string name = signalNumber == SIGINT ? "SIGINT" : "SIGTERM";
    SCOPED_TRACE(name);
    ServerProcess server;
    ASSERT_TRUE(server.StartAndWait());
    server.Signal(signalNumber);
    EXPECT_EQ(server.WaitExit(), 0);
    const std::vector<std::string> log = server.LogMessages();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "Получен сигнал " + name + ", сервер останавливается");
    EXPECT_EQ(log.back(), "Работа HTTP сервера завершена");
    EXPECT_NE(server.Output().find(" Работа HTTP сервера завершена\n"), std::string::npos);
  }
}

TEST(Startup, EndOfConsoleInputKeepsTheServerRunning) {
  ServerProcess server;
  ASSERT_TRUE(server.StartAndWait());
  server.CloseInput();
  std::this_thread::sleep_for(1500ms);  // longer than one pass of the main loop
  EXPECT_TRUE(server.Running());
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitExit(), 0);
}

TEST(Startup, RestartComesBackUpInPlace) {
  ServerProcess server;
  // A settings path with blanks stays one argument of the restarted copy.
  const std::string settings = server.Dir() + "/my settings.txt";
  std::filesystem::rename(server.SettingsPath(), settings);
  server.Start({settings});
  ASSERT_TRUE(server.WaitStarted());
  const std::size_t mark = server.OutputSize();
  server.Send("restart");
  ASSERT_TRUE(server.WaitForOutput(ServerProcess::ReadyLine, 15s, mark));
  ASSERT_TRUE(server.WaitForLogMessage(ServerProcess::ReadyLine, 2));
  EXPECT_TRUE(server.Running());
  EXPECT_TRUE(PortAccepts(server.Port()));

  const std::vector<std::string> log = server.LogMessages();
  const std::vector<std::string> tail(log.end() - std::min<std::size_t>(log.size(), 6), log.end());
  ASSERT_EQ(tail.size(), 6u);
  EXPECT_EQ(tail[0], "Выполнена команда restart");
  EXPECT_EQ(tail[1], "Работа HTTP сервера завершена");
  EXPECT_EQ(tail[2].substr(0, 7), "====== ");  // the header of the new copy
  EXPECT_EQ(tail[3], "Инициализация HTTP сервера, версия 2.25");
  EXPECT_EQ(tail[4], "Перезапуск HTTP сервера");
  EXPECT_EQ(tail[5], "Инициализация HTTP сервера завершена");

  server.Send("halt");
  EXPECT_EQ(server.WaitExit(), 0);
}

TEST(Startup, LoggedUserTextKeepsToOneLine) {
  // The settings path is text from outside: a bar, a CR and an LF in it become blanks in
  // the log, while the console keeps the LF and makes only the CR a blank.
  ServerProcess server;
  const std::string path = server.Dir() + "/a|b\r\n";
  server.Start({path});
  EXPECT_EQ(server.WaitExit(), FailedStartCode);
  EXPECT_NE(server.Output().find("файл настроек: " + server.Dir() + "/a|b \n"), std::string::npos);
  const std::vector<std::string> log = server.LogMessages();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Не найден или не доступен файл настроек: " + server.Dir() + "/a b  ");
}

// A log that cannot take a line without waiting (here a FIFO nobody reads, as a hung file
// system would be) holds up neither the requests nor the stop: its lines wait in memory.
TEST(Startup, StalledLogHoldsUpNeitherRequestsNorTheStop) {
  for (const char* stop : {"halt", "SIGTERM"}) {
    SCOPED_TRACE(stop);
    ServerProcess server;
    ASSERT_TRUE(server.StartAndWait());
    ASSERT_TRUE(std::filesystem::remove(server.LogPath()));
    ASSERT_EQ(mkfifo(server.LogPath().c_str(), 0600), 0);

    // Each of these writes a log line, but the photo.
    EXPECT_EQ(HttpRequest(server.Port(), "GET", "/api/v1/login?login=admin&password=vesna",
                          {{"Version", "2.57"}})
                  .status,
              200);
    EXPECT_EQ(HttpRequest(server.Port(), "GET", "/api/v1/sku?scancode=1",
                          {{"Authentication", "LLH-Axout 1"}, {"Version", "2.57"}})
                  .status,
              403);
    EXPECT_EQ(HttpRequest(server.Port(), "GET", "/api/v1/sku/photo?photo=I2109800015585").status, 200);

    if (std::string(stop) == "halt")
      server.Send("halt");
    else
      server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitExit(5s), 0);
    EXPECT_NE(server.Output().find(" Работа HTTP сервера завершена\n"), std::string::npos);
  }
}
