#include "support/ServerLog.h"

#include <mutex>
#include <vector>

#include "platform/CodePage1251.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Locale.h"
#include "support/WString.h"

std::string LogFileName;

namespace {

// The log's own lock: it serialises every writer of this process, so threads never lose a
// line to each other, and it guards the lines waiting for another process to let go of
// the file. Always taken last.
std::mutex PendingLogLinesLock;
std::vector<std::string> PendingLogLines;  // guarded by PendingLogLinesLock; line + " " + error code

constexpr const char* LineEnd = "\r\n";

std::string HeaderLine() {
  return "====== " + CompactToLocalDate(TodayCompact(), false) + " " + SecondsToTimeText(SecondsSinceMidnight(), false) +
         " ======";
}

// Requires: PendingLogLinesLock held, LogFileName not empty.
bool WriteLogLocked(const std::string& message, bool header) {
  std::string text = message;
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '|') c = ' ';
  if (TrimBlanks(text).empty()) return true;
  std::string line = DateTimeStamp() + " " + text;

  TAppendFile file;
  int error = file.Open(LogFileName);
  std::string out;
  if (error == FileMissing) {
    error = file.Create(LogFileName);
    // The first letter of "cоздан" is a Latin "c", as the log has always had it.
    out += DateTimeStamp() + " Лог-файл "_cp + LogFileName + " cоздан заново."_cp + LineEnd;
  }
  if (error != 0) {
    PendingLogLines.push_back(line + " " + std::to_string(error));
    return false;
  }
  if (!PendingLogLines.empty()) {
    out += "====== Пропущенные сообщения ======"_cp + LineEnd;
    for (const std::string& pending : PendingLogLines) out += pending + LineEnd;
    PendingLogLines.clear();
  }
  if (header) out += HeaderLine() + LineEnd;
  out += line + LineEnd;
  file.Write(out);  // a failed write is not reported: the line is lost, as with a full disk
  return true;
}

}  // namespace

bool WriteLog(const std::string& message, bool header) {
  std::lock_guard<std::mutex> guard(PendingLogLinesLock);
  if (LogFileName.empty()) return true;
  return WriteLogLocked(message, header);
}

void WriteConsole(const std::string& text, bool toLog) {
  std::string line = " ";
  line += DateTimeStamp();
  line += ' ';
  for (char c : text) line += c == '\r' ? ' ' : c;
  Console::WriteLine(line);
  if (toLog) WriteLog(text);
}

void WriteConsoleText(const std::string& text) { Console::WriteLine(" " + text); }

void ClearLog() {
  std::lock_guard<std::mutex> guard(PendingLogLinesLock);  // no other line between the delete and the header
  if (LogFileName.empty()) return;
  DeleteFile(LogFileName);
  WriteLogLocked("Журнал очищен"_cp, true);
}
