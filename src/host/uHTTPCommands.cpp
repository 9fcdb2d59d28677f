#include "host/uHTTPCommands.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "api/uHTTPUser.h"
#include "catalogue/uHTTPOrders.h"
#include "discounts/uHTTPClient.h"
#include "host/DataFolder.h"
#include "host/ImportCommand.h"
#include "host/Router.h"
#include "platform/CodePage1251.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/MessageLoop.h"
#include "platform/PrivateFile.h"
#include "platform/Signals.h"
#include "support/Database.h"
#include "support/ServerLog.h"
#include "support/WString.h"
#include "support/uHTTPJson.h"
#include "support/uJsonValue.h"

std::atomic<bool> RestartRequested{false};

namespace {

// The signal that asked the server to stop, 0 while none has; the console thread carries
// out no further line once it is set.
std::atomic<int> StopSignalNumber{0};

// The console thread after a stop signal or a stop through the control channel: it may
// stay blocked reading the console for good, so it is neither joined nor destroyed but
// kept here until the process ends. Written once on the main thread.
TCommandsTread* AbandonedCommandsThread = nullptr;

// One command at a time, from the console or the control channel.
std::mutex CommandLock;
// Written under CommandLock; atomic because the main loop reads it without the lock.
std::atomic<bool> CommandLoopEnded{false};

// One entry of the help text: one line, or two that follow each other directly.
struct THelpEntry {
  const char* line;
  const char* nextLine = nullptr;
};

const THelpEntry HelpText[] = {
    {"help, h                - список команд"},
    {"version, v             - версия сервера"},
    {"client version, cv     - минимальная версия МП, совместимая с сервером"},
    {"exit                   - завершить работу сервера"},
    {"halt                   - освободить все захваченные заказы и завершить работу сервера"},
    {"count locked, cl       - количество захваченных заказов"},
    {"list locked, ll        - список захваченных заказов"},
    {"unlock all, ua         - освободить все захваченные заказы"},
    {"unlock user <login>,   - освободить заказы, захваченные указанным логином", "uu <login>"},
    {"list users, lu         - список логинов"},
    {"list connected, lc     - список подключенных логинов"},
    {"request count, rc      - текущее количество обрабатываемых запросов от МП"},
    {"max request count, mrc - макс. количество одновременно обрабатываемых запросов от МП"},
    {"clear log              - очистить журнал работы сервера"},
};

void WriteCommandDone(const std::string& line) { WriteLog("Выполнена команда "_cp + line); }

// The console message with the number of captured orders.
void WriteLockedCount() {
  WriteConsole("Захвачено заказов: "_cp + std::to_string(LockedOrdersCount()));
}

// What every stop but "exit" does before the server stops: locked orders are released.
void ReleaseLockedOrders() {
  if (LockedOrdersCount() == 0) return;
  UnlockAllOrders();
  WriteLockedCount();
}

// Each command returns true when it ends the command loop.
bool Halt(const std::string& line) {
  ReleaseLockedOrders();
  WriteCommandDone(line);
  return true;
}

bool Exit(const std::string& line) {
  if (LockedOrdersCount() > 0) {
    WriteConsole(
        "Есть захваченные заказы. Выполните команду unlock all, чтобы освободить их."_cp);
    return false;
  }
  WriteCommandDone(line);
  return true;
}

bool Restart(const std::string& line) {
  RestartRequested = true;
  return Halt(line);
}

bool Help(const std::string&) {
  WriteConsoleText("");
  for (const THelpEntry& entry : HelpText) {
    WriteConsoleText(Utf8ToAnsi(entry.line));
    if (entry.nextLine != nullptr) WriteConsoleText(Utf8ToAnsi(entry.nextLine));
    WriteConsoleText("");
  }
  return false;
}

bool Version(const std::string&) {
  WriteConsoleText("Версия 2.25"_cp);
  return false;
}

bool ClientVersion(const std::string&) {
  WriteConsoleText("Мин. версия МП 2.57"_cp);
  return false;
}

bool ListZapFiles(const std::string&) {
  const std::vector<std::string> names = ListFiles("", ".ZAP");
  for (const std::string& name : names) WriteConsoleText(Utf8ToAnsi(name));  // names are UTF-8 on Linux
  if (names.empty())
    WriteConsoleText("Список пуст"_cp);
  else
    WriteConsoleText("Всего файлов: "_cp + std::to_string(names.size()));
  return false;
}

// The listing line of an account: login, tab, display name, tab, "+" for an administrator.
void WriteUserLine(const std::string& login) {
  const std::optional<TUser> user = FindUser(login);
  if (!user) return;
  WriteConsoleText(login + "\t" + DisplayName(*user) + "\t" + (user->UserType == 4 ? "+" : ""));
}

bool ListUsers(const std::string&) {
  for (const TLoginEntry& entry : Accounts()->UserLogins) WriteUserLine(entry.Login);
  return false;
}

bool ListConnected(const std::string&) {
  const std::vector<std::string> logins = ConnectedLogins();
  for (const std::string& login : logins) WriteUserLine(login);
  if (logins.empty())
    WriteConsoleText("Нет подсоединенных логинов"_cp);
  else
    WriteConsoleText("Подсоединенных логинов: "_cp + std::to_string(logins.size()));
  return false;
}

// The captured orders, last captured first: file name, capture time, login.
void WriteLockedOrders() {
  for (const TLockedOrder& order : LockedOrders())
    WriteConsole(order.filename + order.lockTime + " " + order.login);
}

bool RequestCountCommand(const std::string&) {
  WriteConsoleText("Текущее количество обрабатываемых запросов от МП "_cp +
                   std::to_string(CurrentRequestCount()));
  return false;
}

bool MaxRequestCountCommand(const std::string&) {
  WriteConsoleText("Макс. количество одновременно обрабатываемых запросов от МП "_cp +
                   std::to_string(CurrentMaxRequestCount()));
  return false;
}

bool CountLocked(const std::string&) {
  WriteLockedCount();
  return false;
}

bool ListLocked(const std::string&) {
  WriteLockedOrders();
  WriteLockedCount();
  return false;
}

bool UnlockAll(const std::string&) {
  UnlockAllOrders();
  WriteLockedCount();
  return false;
}

bool ClearLogCommand(const std::string&) {
  ClearLog();
  return false;
}

// A command typed exactly as one of its names.
struct TCommand {
  std::vector<std::string_view> names;
  bool (*run)(const std::string& line);
};

const TCommand Commands[] = {
    {{"halt"}, Halt},
    {{"exit"}, Exit},
    {{"restart"}, Restart},
    {{"help", "h"}, Help},
    {{"version", "v"}, Version},
    {{"client version", "cv"}, ClientVersion},
    {{"count locked", "cl"}, CountLocked},
    {{"list locked", "ll"}, ListLocked},
    {{"list zap files", "lzf"}, ListZapFiles},
    {{"list users", "lu"}, ListUsers},
    {{"list connected", "lc"}, ListConnected},
    {{"unlock all", "ua"}, UnlockAll},
    {{"request count", "rc"}, RequestCountCommand},
    {{"max request count", "mrc"}, MaxRequestCountCommand},
    {{"clear log"}, ClearLogCommand},
};

// A command made of its first word, a blank and an argument.
struct TArgumentCommand {
  std::string_view word;
  bool (*run)(const std::string& line, const std::string& argument);
};

bool WrongCommand(const std::string& line) {
  if (!TrimBlanks(line).empty()) WriteConsole("Неверная команда "_cp + line);
  return false;
}

// "uu <login>": releases the manager's orders, then lists those still captured.
bool UnlockUser(const std::string& line, const std::string& login) {
  for (const std::string& filename : UnlockUserOrders(login))
    WriteLog("Выполнена команда "_cp + line + ". Освобождены заказы "_cp + filename);
  WriteLockedOrders();
  WriteLockedCount();
  return false;
}

// "unlock user <login>" is "uu <login>"; any other "unlock ..." is a wrong command.
bool UnlockCommand(const std::string& line, const std::string& argument) {
  const auto split = SplitCommand(argument);
  if (!split || split->first != "user") return WrongCommand(line);
  return UnlockUser(line, split->second);
}

// The command that asks the discount server: it waits on another machine, so it runs
// outside CommandLock, and the stop cuts it short.
constexpr std::string_view BuyerScancodeWord = "buyer/scancode";

// "buyer/scancode <scan code>": asks the discount server about the buyer with that card.
bool BuyerScancode(const std::string&, const std::string& scanCode) {
  TBuyer buyer;
  QueryDiscountBuyer(scanCode, buyer);
  return false;
}

// An export may hold buyers' names and phones: readable by the server's user and group.
constexpr unsigned ExportFileMode = 0640;

// "export orders <file>": the saved orders, as the order list answers them, written to the
// file (a path of the server's working directory) in one step. A file that cannot be
// written fails the command (its line is logged), and the file stays as it was.
bool ExportCommand(const std::string& line, const std::string& argument) {
  const auto split = SplitCommand(argument);
  if (!split || split->first != "orders" || split->second.empty()) return WrongCommand(line);
  const std::string& file = split->second;
  try {
    ReplaceFile(AnsiToUtf8(file), *OrdersListText(), ExportFileMode);
  } catch (const std::exception& e) {
    throw std::runtime_error("Не удалось выгрузить заказы в файл "_cp + file + ": " +
                             Utf8ToAnsi(e.what()));
  }
  WriteConsole("Заказы выгружены в файл "_cp + file, true);
  return false;
}

const std::vector<TArgumentCommand> ArgumentCommands = {
    {BuyerScancodeWord, BuyerScancode},
    {"export", ExportCommand},
    {"import", ImportCommand},
    {"uu", UnlockUser},
    {"unlock", UnlockCommand},
};

}  // namespace

std::optional<std::pair<std::string, std::string>> SplitCommand(const std::string& line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string::npos || blank == 0) return std::nullopt;
  return std::make_pair(line.substr(0, blank), line.substr(blank + 1));
}

bool ExecuteCommand(const std::string& line) {
  for (const TCommand& command : Commands)
    for (std::string_view name : command.names)
      if (line == name) return command.run(line);
  if (const auto split = SplitCommand(line))
    for (const TArgumentCommand& command : ArgumentCommands)
      if (split->first == command.word) return command.run(line, split->second);
  return WrongCommand(line);
}

namespace {

enum class TLineOutcome { Done, Failed, EndedLoop };

// How long, from the moment a stop is asked for, a transaction of the data folder may
// still wait for the database: the executor's pass that is running, the requests it
// carries out on the way out and the saves the server lets finish give up by then rather
// than wait out a busy database one after another.
constexpr auto StopDatabaseWait = std::chrono::milliseconds(500);

// A stop has been asked for: the data folder's waits end soon, and the main loop wakes to
// leave.
void WakeForStop() {
  if (TDatabase* database = DataFolderDatabase())
    database->EndWaitsBy(std::chrono::steady_clock::now() + StopDatabaseWait);
  MainMessageLoop().Wake();
}

// Carries out one line unless the command loop has ended; nothing when it had ended
// before. A failing command (one that throws) prints its error and goes on. A query of
// the discount server lets go of the lock first (it never ends the loop).
std::optional<TLineOutcome> RunCommandLine(const std::string& line) {
  std::unique_lock<std::mutex> guard(CommandLock);
  if (CommandLoopEnded) return std::nullopt;
  const auto split = SplitCommand(line);
  if (split && split->first == BuyerScancodeWord) guard.unlock();
  try {
    if (!ExecuteCommand(line)) return TLineOutcome::Done;
  } catch (const std::exception& e) {
    WriteConsole(e.what(), true);
    return TLineOutcome::Failed;
  }
  CommandLoopEnded = true;
  WakeForStop();
  return TLineOutcome::EndedLoop;
}

// After a stop signal: no further command is carried out, and the orders are released as
// "halt" releases them.
void EndCommandsAfterSignal() {
  std::lock_guard<std::mutex> guard(CommandLock);
  CommandLoopEnded = true;
  ReleaseLockedOrders();
}

}  // namespace

std::optional<TControlReply> ExecuteControlCommand(const std::string& utf8Line) {
  Console::TCapture capture;
  const std::optional<TLineOutcome> outcome = RunCommandLine(ShownText(utf8Line));
  if (!outcome) return std::nullopt;
  return TControlReply{capture.Text(), *outcome == TLineOutcome::Failed};
}

TCommandsTread::TCommandsTread() : thread_(&TCommandsTread::Execute, this) {}

TCommandsTread::~TCommandsTread() { thread_.join(); }

void TCommandsTread::Execute() {
  for (;;) {
    Console::WritePrompt(" > ");
    const std::optional<std::string> line = Console::ReadLine();
    if (!line || StopRequested()) return;
    const std::optional<TLineOutcome> outcome = RunCommandLine(*line);
    if (!outcome) return;  // the control channel has ended the loop
    if (*outcome == TLineOutcome::EndedLoop) break;
  }
  Finished = true;  // the main loop was woken when the command ended the loop
}

void RequestStop(int signalNumber) {
  int none = 0;
  StopSignalNumber.compare_exchange_strong(none, signalNumber);
  WakeForStop();
}

bool StopRequested() { return StopSignalNumber != 0; }

void RunCommandLoop() {
  auto commands = std::make_unique<TCommandsTread>();
  TMessageLoop& loop = MainMessageLoop();
  while (!commands->Finished && !CommandLoopEnded && !StopRequested()) {
    loop.ProcessMessages();
    loop.WaitForMessages(LoopPause);
  }
  StopDiscountQueries();  // a query still waiting, from the console or the channel, ends now
  if (commands->Finished) return;
  if (!CommandLoopEnded) {
    // A stop signal: the server stops as after "halt".
    WriteLog("Получен сигнал "_cp + SignalName(StopSignalNumber) +
             ", сервер останавливается"_cp);
    EndCommandsAfterSignal();
  }
  AbandonedCommandsThread = commands.release();
}
