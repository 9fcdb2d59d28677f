#include "host/ServerMain.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/DemoUsers.h"
#include "api/uHTTPUser.h"
#include "catalogue/DemoOrders.h"
#include "catalogue/DemoSku.h"
#include "catalogue/PhotoStore.h"
#include "catalogue/uHTTPDef.h"
#include "catalogue/uHTTPOrders.h"
#include "discounts/DemoBuyers.h"
#include "discounts/uHTTPDiscount.h"
#include "dorders/DemoDiscountOrders.h"
#include "dorders/uHTTPDbx.h"
#include "dorders/uHTTPDbxOrders.h"
#include "host/CommandLine.h"
#include "host/DataFolder.h"
#include "host/Router.h"
#include "host/uHTTPCommands.h"
#include "host/uHTTPServer.h"
#include "platform/CodePage1251.h"
#include "platform/Console.h"
#include "platform/ControlSocket.h"
#include "platform/InstanceLock.h"
#include "platform/ProcessList.h"
#include "platform/Restart.h"
#include "platform/Signals.h"
#include "support/ServerLog.h"
#include "support/WString.h"
#include "support/uJsonValue.h"

int StartExitCode = 1000;

namespace {

// The executor on the main loop, running the discount orders' requests, for as long as
// it lives: its queue is closed on the way out, however start-up and the loop end.
class TRequestExecutor {
 public:
  TRequestExecutor() { StartRequestTimer(RunDiscountOrderRequest); }
  TRequestExecutor(const TRequestExecutor&) = delete;
  TRequestExecutor& operator=(const TRequestExecutor&) = delete;
  ~TRequestExecutor() { CloseRequestQueue(); }
};

const std::string VersionSuffix = ", версия 2.25"_cp;
constexpr const char* KillSwitch = "Kill!";
constexpr std::uint16_t DefaultPort = 8080;

// Start-up values: written on the main thread before any other thread reads them.
std::string SettingsFileName;  // as the command line gives it: UTF-8, not code page 1251
std::uint16_t ServerPort = 0;
TInstanceLock InstanceMutex;

// The exit code the process is to end with while its main thread waits for Enter at the
// end, -1 otherwise: a stop signal then ends the wait (and so the process) at once.
std::atomic<int> EnterWaitExitCode{-1};

enum class TOutcome {
  Failed,      // start-up failed: the closing lines, the Enter prompt, exit code 1000
  Completed,   // the console loop ended normally
  EndedEarly,  // "Kill!" mode or another copy running: no closing lines
};

void OnStopSignal(int signalNumber) {
  const int exitCode = EnterWaitExitCode;
  if (exitCode >= 0) std::_Exit(exitCode);
  RequestStop(signalNumber);
}

// Waits until a line is read from the console (or its input ends, or a stop signal comes);
// only when the console input is a terminal, where someone can press Enter.
void WaitForEnter(int exitCode) {
  if (!Console::InputIsTerminal()) return;
  EnterWaitExitCode = exitCode;
  if (StopRequested()) return;
  Console::ReadLine();
}

// The executable's path with ".log"; when that is a symbolic link (an installation that
// keeps its logs elsewhere), the file it names, so that "clear log" deletes and re-creates
// the log itself and leaves the link in place.
std::string ExecutableLogFileName() {
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe");
  path.replace_extension(".log");
  std::error_code error;
  if (std::filesystem::is_symlink(path, error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (!error) return (path.parent_path() / target).lexically_normal().string();
  }
  return path.string();
}

// A mutex found means another copy runs. On a first start the process list is searched
// too; a restarted copy skips that because its predecessor may still be finishing.
bool IsAlreadyRunning(bool restarting) {
  if (!InstanceMutex.TryAcquire()) return true;
  if (!restarting && FindOtherCopies(false)) {
    InstanceMutex.Release();
    return true;
  }
  return false;
}

// Where to listen and which reverse proxies to believe, from the environment: by default
// every IPv4 address and no proxy.
TListenOptions ListenOptions() {
  TListenOptions options;
  if (const char* address = std::getenv("MP_LISTEN_ADDRESS")) options.address = address;
  if (const char* proxies = std::getenv("MP_TRUSTED_PROXIES")) options.trustedProxies = proxies;
  return options;
}

// The port from the first line of the settings file; false when the file cannot be read
// or the line is no number (the reason is then on the console and in the log).
bool ReadServerPort() {
  std::ifstream file(SettingsFileName, std::ios::binary);
  std::string line;
  if (file.is_open()) std::getline(file, line);
  if (!file.is_open() || file.bad()) {
    WriteConsole("Не найден или не доступен файл настроек: "_cp + Utf8ToAnsi(SettingsFileName), true);
    return false;
  }
  // The file may have been written on Windows: the CR of a CR LF belongs to the line end.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) {
    ServerPort = DefaultPort;
    return true;
  }
  // A number outside 1..65535 is as bad as no number: it would not wrap to some other port.
  const TParsedWord port = ParseWord(line);
  if (port.errorPosition != 0 || port.number < 1 || port.number > 65535) {
    ServerPort = 0;
    WriteConsole("Неправильно задан порт: \""_cp + ShownText(line) + "\"", true);
    return false;
  }
  ServerPort = port.value;
  return true;
}

// Start-up, the console loop, and the stop of the server. The server object lives in
// this scope, so it is gone before the closing lines are written.
TOutcome StartAndRun(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == KillSwitch) {
    FindOtherCopies(true);
    WriteConsole("Работа HTTP сервера прекращена."_cp, true);
    return TOutcome::EndedEarly;
  }

  WriteConsole("Инициализация HTTP сервера..."_cp);
  if (!WriteLogFlushed("Инициализация HTTP сервера"_cp + VersionSuffix, true)) {
    Console::WriteLine("Не могу открыть LogFile-файл"_cp);
    return TOutcome::Failed;
  }
  if (args.size() != 1) {
    WriteConsole("Не задан файл настроек"_cp, true);
    return TOutcome::Failed;
  }

  const std::string& argument = args[0];
  const std::size_t marker = argument.find(RestartMarker);
  const bool restarting = marker != std::string::npos;
  if (restarting) WriteLog("Перезапуск HTTP сервера"_cp);
  SettingsFileName = argument.substr(0, marker);

  if (IsAlreadyRunning(restarting)) {
    WriteConsole("HTTP сервер уже запущен. Нажмите Enter, чтобы выйти."_cp, true);
    return TOutcome::EndedEarly;
  }
  if (!ReadServerPort()) return TOutcome::Failed;

  const std::string portText = std::to_string(ServerPort);
  // Declared before the executor's closing, so the server goes away after it: a request
  // queued when the server stops is still run and answered.
  std::unique_ptr<TQRVHTTPServer> server;
  InitDemoData(DataFolderName());
  if (!DataFolderName().empty()) StartOrderRetention(OrderDays());
  TRequestExecutor executor;
  try {
    server = std::make_unique<TQRVHTTPServer>(ServerPort, ServeRequest, AdmitRequest,
                                              ListenOptions());
  } catch (const std::exception& e) {
    WriteConsole("Ошибка при инициализации HTTP-сервера: "_cp + e.what() + " (порт "_cp +
                     portText + ")",
                 true);
    return TOutcome::Failed;
  }

  // The operator's channel beside the console. Without it the server still runs; it is
  // closed (and its socket file removed) before the server object goes.
  std::unique_ptr<TControlSocket> control;
  try {
    control = std::make_unique<TControlSocket>(ControlSocketPath(), ExecuteControlCommand);
  } catch (const std::exception& e) {
    WriteConsole("Не удалось открыть управляющий сокет: "_cp + e.what(), true);
  }

  WriteConsole("Инициализация HTTP сервера завершена"_cp, true);
  WriteConsole("Сервер принимает запросы на порту "_cp + portText + ", журнал: "_cp +
               Utf8ToAnsi(LogFileName));
  RunCommandLoop();
  return TOutcome::Completed;
}

}  // namespace

// Hands each store its rows, in start-up's fixed order: the orders' texts embed their
// goods, so the catalogue comes before them. Without a data folder the stores commit
// nowhere (null databases).
void LoadDataSets(TDataSets sets, TOrdersDb* ordersDb, TDiscountOrdersDb* discountOrdersDb) {
  LoadUsers(std::move(sets.users));
  LoadSku(std::move(sets.goods));
  LoadPhotos(std::move(sets.photos));
  LoadOrders(std::move(sets.orders), sets.nextOrderNumber, ordersDb);
  LoadBuyers(std::move(sets.buyers));
  LoadDiscountSettingsText(std::move(sets.settingsText));
  InitDiscountOrders(std::move(sets.discountOrders), discountOrdersDb);
}

void InitDemoData(const std::string& dataFolder) {
  // The demonstration orders name their managers and buyers: they take the accounts and
  // the buyers' rows.
  std::vector<TBuyer> buyers = DemoBuyers();
  std::vector<TUser> users = DemoUsers();
  std::vector<TOrder> orders = DemoOrders(users, buyers);
  TDataSets demo{std::move(orders), FirstOrderNumber, BuildDemoDiscountOrders(), DemoSku(),
                 std::move(users), std::move(buyers), DefaultDiscountSettingsText(), EmbeddedPhotoSet()};
  if (dataFolder.empty()) {
    LoadDataSets(std::move(demo), nullptr, nullptr);
    return;
  }
  TKeptData kept = OpenDataFolder(dataFolder, demo);
  TOrdersDb& ordersDb = kept.ordersDb;
  TDiscountOrdersDb& discountOrdersDb = kept.discountOrdersDb;
  LoadDataSets(std::move(kept), &ordersDb, &discountOrdersDb);
}

std::string BannerLine() { return "HTTP сервер МП (Демо)"_cp + VersionSuffix; }

bool ServerMain(int argc, char* argv[]) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const std::optional<int> exitCode = RunCommandLineOption(args)) {
    StartExitCode = *exitCode;
    return *exitCode == 0;
  }

  // Before any other thread exists: every later thread inherits the blocked signals.
  TSignalWatch signals(OnStopSignal);

  Console::WriteLine("");
  Console::WriteLine(BannerLine());
  Console::WriteLine("");
  StartExitCode = 1000;
  LogFileName = ExecutableLogFileName();

  TOutcome outcome;
  try {
    outcome = StartAndRun(args);
  } catch (const std::exception& e) {
    WriteConsole(e.what(), true);
    outcome = TOutcome::Failed;
  }
  CloseDataFolder();  // the server is gone: no request changes anything any more
  if (outcome == TOutcome::Completed) StartExitCode = 0;
  const bool completed = outcome != TOutcome::Failed;

  if (outcome != TOutcome::EndedEarly) {
    WriteConsole("Работа HTTP сервера завершена"_cp, true);
    FlushLog();  // the process may end from here on without returning
    if (!completed && Console::InputIsTerminal()) {
      WriteConsole("Нажмите Enter, чтобы выйти."_cp);
      WaitForEnter(StartExitCode);
    }
    if (RestartRequested) {
      InstanceMutex.Release();
      if (!RestartSelf(SettingsFileName))
        WriteConsole("Не удалось перезапустить HTTP сервер"_cp, true);
    }
  } else {
    FlushLog();
    WaitForEnter(0);
  }
  return completed;  // the log writes what is left as the process ends
}
