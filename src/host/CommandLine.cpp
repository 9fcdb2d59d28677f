/*
 * Handles the options that are not a server start, before the server runs. RunCommandLineOption
 * returns an exit code when it has dealt with the arguments and nothing otherwise, so that an
 * empty list, a settings file or "Kill!" goes on to the server's own start. --help and --version
 * print and return 0. --command sends one command line to a running server through its control
 * socket and turns the answer's status into an exit code. Any other argument that begins with "--"
 * is refused, with the usage text on standard error and code 2.
 */
#include "host/CommandLine.h"

#include <cstdlib>

#include "host/ServerMain.h"
#include "platform/CodePage1251.h"
#include "platform/Console.h"
#include "platform/ControlSocket.h"
#include "support/ServerLog.h"

namespace {

// These exit codes match the ones listed at the end of the usage text.
constexpr int CommandNotCarried = 1;
constexpr int BadCall = 2;

const char* const UsageText[] = {
    "Использование:",
    "  mpserver <файл настроек>        запустить сервер; первая строка файла - TCP-порт",
    "                                  (8080, если строка пуста)",
    "  mpserver Kill!                  завершить все другие запущенные копии сервера",
    "  mpserver --command \"<команда>\"  выполнить команду консоли в работающем сервере",
    "                                  через его управляющий сокет и вывести её ответ",
    "  mpserver --help                 эта справка",
    "  mpserver --version              версия сервера",
    "",
    "Переменные окружения:",
    "  MP_CONTROL_SOCKET   путь управляющего сокета для сервера и для --command",
    "                      (по умолчанию mpserver.sock в рабочем каталоге сервера)",
    "  MP_DATA_DIR         папка базы данных заказов mpserver.db (без неё данные живут",
    "                      только в памяти)",
    "  MP_DISCOUNT_SERVER  адрес дисконт-сервера host:port (по умолчанию 127.0.0.1:8080)",
  "  MP_LISTEN_ADDRESS   адрес, на котором сервер принимает запросы, например 127.0.0.1",
  "                      за обратным прокси (по умолчанию все адреса IPv4)",
  "  MP_TRUSTED_PROXIES  адреса обратных прокси через запятую; только от них адрес",
  "                      клиента берётся из X-Real-IP / X-Forwarded-For (по умолчанию нет)",
    "",
    "Коды завершения: 0 - обычная остановка, 1000 (в оболочке 232) - ошибка запуска;",
    "--command: 0 - команда выполнена, 1 - сервер не ответил, не выполнил команду",
    "или команда не удалась (например, импорт),",
    "2 - неверный вызов.",
};

// The usage on standard output, or on standard error after a wrong option.
void WriteUsage(void (*writeLine)(const std::string&)) {
  writeLine(BannerLine());
  writeLine("");
  // The usage lines are stored as UTF-8 literals and converted to the console's ANSI code page
  // before they are written.
  for (const char* line : UsageText) writeLine(Utf8ToAnsi(line));
}

int PrintUsage() {
  WriteUsage(Console::WriteLine);
  return 0;
}

// An option the server does not know (a mistyped "--version", say) starts nothing.
int RefuseOption(const std::string& option) {
  // The error line comes first, then the whole usage text, all on standard error.
  Console::WriteErrorLine("Неверный параметр: "_cp + ShownText(option) + ". Справка: mpserver --help"_cp);
  WriteUsage(Console::WriteErrorLine);
  return BadCall;
}

int PrintVersion() {
  Console::WriteLine(BannerLine());
  return 0;
}

int SendCommand(const std::vector<std::string>& args) {
  // Exactly one command text must follow "--command", and it must not contain a line break;
  // "--command a b" is refused as a wrong call.
  if (args.size() != 2 || args[1].find('\n') != std::string::npos) {
    Console::WriteErrorLine("Использование: mpserver --command \"<команда>\""_cp);
    return BadCall;
  }
  const std::string path = ControlSocketPath();
  const TControlAnswer answer = SendControlCommand(path, args[1]);
  // Done and Failed both print the server's output, but only Done exits with 0. NotCarried, like
  // any status not listed here, falls through to the generic message after the switch.
  switch (answer.Status) {
    case TControlAnswer::TStatus::Done:
      Console::WriteUtf8(answer.Output);
      return 0;
    case TControlAnswer::TStatus::Failed:
      Console::WriteUtf8(answer.Output);
      return CommandNotCarried;
    case TControlAnswer::TStatus::NoServer:
      Console::WriteErrorLine("Нет связи с HTTP сервером через "_cp + Utf8ToAnsi(path) + ": " + answer.Error);
      return CommandNotCarried;
    case TControlAnswer::TStatus::NotCarried:
      break;
  }
  Console::WriteErrorLine("HTTP сервер не выполнил команду"_cp);
  return CommandNotCarried;
}

}  // namespace

std::string ControlSocketPath() {
  const char* path = std::getenv(ControlSocketVariable);
  // A variable that is unset or set to an empty string falls back to the default path.
  return path != nullptr && *path != '\0' ? path : DefaultControlSocket;
}

std::optional<int> RunCommandLineOption(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  // --help and --version count only when they stand alone; "--help x" reaches the loop below and
  // is refused.
  if (args.size() == 1 && args[0] == "--help") return PrintUsage();
  if (args.size() == 1 && args[0] == "--version") return PrintVersion();
  // Only the first argument is checked here; SendCommand itself rejects a wrong number of
  // arguments.
  if (args[0] == "--command") return SendCommand(args);
  // An option anywhere in the list refuses the whole call: "settings.txt --verbose" exits with 2
  // and starts nothing.
  for (const std::string& arg : args)
    if (arg.starts_with("--")) return RefuseOption(arg);
  return std::nullopt;
}
