#include "support/ServerLog.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/CodePage1251.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Locale.h"
#include "support/WString.h"

std::string& LogFileName = *new std::string;

namespace {

using TClock = std::chrono::steady_clock;

constexpr const char* LineEnd = "\r\n";
constexpr char Ellipsis = '\x85';  // "…" in code page 1251

// How long one line may keep the writer busy before callers stop waiting for it.
constexpr auto StallLimit = std::chrono::milliseconds(500);

// One line handed to the writer, with everything it needs: the writer reads no global.
struct TLogJob {
  std::string path;        // LogFileName when the line was handed over
  std::string line;        // stamp, blank, message
  std::string headerLine;  // written before the line; empty for none
  bool clear = false;      // delete the file first
  bool done = false;       // guarded by pendingLogLinesLock_
  bool written = false;    // guarded by pendingLogLinesLock_
};

// The writer thread and what it shares with the callers.
class TLogWriter {
 public:
  TLogWriter() { std::thread(&TLogWriter::Run, this).detach(); }

  // Hands the job over and waits for its outcome while the writer makes progress: false
  // when the line was not written, or is still queued behind a stalled write.
  bool Submit(const std::shared_ptr<TLogJob>& job) {
    std::unique_lock<std::mutex> guard(pendingLogLinesLock_);
    if (jobs_.size() >= MaxPendingLogLines) {  // the writer is stalled
      ++lostLines_;
      return false;
    }
    jobs_.push_back(job);
    jobQueued_.notify_one();
    while (!job->done) {
      if (busySince_ && TClock::now() - *busySince_ >= StallLimit) return false;
      jobDone_.wait_until(guard, (busySince_ ? *busySince_ : TClock::now()) + StallLimit);
    }
    return job->written;
  }

 private:
  // The writer thread: carries out the jobs one by one, oldest first, for as long as the
  // process lives.
  void Run() {
    for (;;) {
      std::shared_ptr<TLogJob> job;
      std::uint64_t lost = 0;
      {
        std::unique_lock<std::mutex> guard(pendingLogLinesLock_);
        jobQueued_.wait(guard, [this] { return !jobs_.empty(); });
        job = jobs_.front();  // stays queued, and counted, until it is done
        busySince_ = TClock::now();
        lost = lostLines_;
      }
      TOutcome outcome = TOutcome::Lost;
      try {
        outcome = Carry(*job, lost);
      } catch (const std::exception&) {
        // Out of memory while building the text: the line is counted as lost.
      }
      {
        std::lock_guard<std::mutex> guard(pendingLogLinesLock_);
        if (outcome == TOutcome::Written) lostLines_ -= lost;
        if (outcome == TOutcome::Lost) ++lostLines_;
        jobs_.pop_front();
        busySince_.reset();
        job->done = true;
        job->written = outcome == TOutcome::Written;
      }
      jobDone_.notify_all();
    }
  }

  enum class TOutcome {
    Written,  // with every pending line and the count of lost ones
    Pending,  // the line waits among the pending lines
    Lost,     // the line was not written and too many wait already
  };

  // The file work of one job; lost is the number of lines lost so far.
  TOutcome Carry(const TLogJob& job, std::uint64_t lost) {
    if (job.clear) DeleteFile(job.path);  // a failure to delete is of no consequence
    TAppendFile file;
    std::string out;
    int error = file.Open(job.path);
    bool created = false;
    if (error == FileMissing) {
      error = file.Create(job.path);
      created = error == 0;
      // The first letter of "cоздан" is a Latin "c", as the log has always had it.
      out += DateTimeStamp() + " Лог-файл "_cp + Utf8ToAnsi(job.path) + " cоздан заново."_cp + LineEnd;
    }
    if (error == 0) {
      if (!pending_.empty() || lost != 0) {
        out += "====== Пропущенные сообщения ======"_cp + LineEnd;
        for (const std::string& pending : pending_) out += pending + LineEnd;
        if (lost != 0)
          out += DateTimeStamp() + " Потеряно сообщений (очередь ожидающих записи была переполнена): "_cp +
                 std::to_string(lost) + LineEnd;
      }
      if (!job.headerLine.empty()) out += job.headerLine + LineEnd;
      out += job.line + LineEnd;
      error = file.Write(out);  // all of it, or nothing
      if (error != 0 && created) DeleteFile(job.path);  // so the re-creation line stays first
    }
    if (error != 0) {
      if (pending_.size() >= MaxPendingLogLines) return TOutcome::Lost;
      pending_.push_back(job.line + " " + std::to_string(error));
      return TOutcome::Pending;
    }
    pending_.clear();
    return TOutcome::Written;
  }

  // The log's own lock. It guards the hand-over between the callers and the writer and is
  // never held during file work.
  std::mutex pendingLogLinesLock_;
  std::condition_variable jobQueued_;  // the writer waits on it
  std::condition_variable jobDone_;    // the callers wait on it
  // Guarded by pendingLogLinesLock_: the lines handed over and not yet done, oldest first;
  // at most MaxPendingLogLines, which only a stalled writer lets fill up.
  std::deque<std::shared_ptr<TLogJob>> jobs_;
  std::optional<TClock::time_point> busySince_;  // guarded by pendingLogLinesLock_; the front job's start
  std::uint64_t lostLines_ = 0;    // guarded by pendingLogLinesLock_; not yet reported
  // The writer thread's own: the lines that could not be written, line + " " + error
  // code, at most MaxPendingLogLines.
  std::vector<std::string> pending_;
};

// The one writer. It is never destroyed: at exit its thread may still be inside the file
// system and must not find its state gone.
TLogWriter& Writer() {
  static TLogWriter* const writer = new TLogWriter;
  return *writer;
}

std::string HeaderLine() {
  return "====== " + CompactToLocalDate(TodayCompact(), false) + " " + SecondsToTimeText(SecondsSinceMidnight(), false) +
         " ======";
}

// The job of one message, or nothing when the message is blank: CR, LF and "|" become
// blanks, and a message longer than MaxLoggedText is cut there with "…".
std::shared_ptr<TLogJob> MakeJob(const std::string& message, bool header) {
  std::string text = message.substr(0, MaxLoggedText);
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '|') c = ' ';
  if (TrimBlanks(text).empty()) return nullptr;
  if (message.size() > MaxLoggedText) text += Ellipsis;
  auto job = std::make_shared<TLogJob>();
  job->path = LogFileName;
  job->line = DateTimeStamp() + " " + text;
  if (header) job->headerLine = HeaderLine();
  return job;
}

}  // namespace

std::string ShownText(std::string_view utf8) {
  constexpr char Hex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t length = 1;
    const char32_t code = DecodeUtf8Strict(utf8.substr(i), length);
    if (code == NotUtf8 || code < 0x20 || code == 0x7F) {
      const auto byte = static_cast<unsigned char>(utf8[i]);
      shown += "\\x";
      shown += Hex[byte >> 4];
      shown += Hex[byte & 0x0F];
      i += 1;
      continue;
    }
    // U+0098 is the one unit that maps to a byte the code page leaves undefined.
    shown += code < 0x10000 && code != 0x98 ? Utf16CharToAnsi(static_cast<char16_t>(code)) : '?';
    i += length;
  }
  return shown;
}

bool WriteLog(const std::string& message, bool header) {
  if (LogFileName.empty()) return true;
  const std::shared_ptr<TLogJob> job = MakeJob(message, header);
  return job == nullptr || Writer().Submit(job);
}

void WriteConsole(const std::string& text, bool toLog) {
  std::string line = " ";
  line += DateTimeStamp();
  line += ' ';
  for (char c : std::string_view(text).substr(0, MaxConsoleText)) line += c == '\r' ? ' ' : c;
  if (text.size() > MaxConsoleText) line += Ellipsis;
  Console::WriteLine(line);
  if (toLog) WriteLog(text);
}

void WriteConsoleText(const std::string& text) { Console::WriteLine(" " + text); }

void ClearLog() {
  if (LogFileName.empty()) return;
  const std::shared_ptr<TLogJob> job = MakeJob("Журнал очищен"_cp, true);
  job->clear = true;  // the delete and the new first lines are one job: no line between them
  Writer().Submit(job);
}
