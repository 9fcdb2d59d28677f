#include "support/ServerLog.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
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

// How long one batch may keep the writer busy before flushing callers stop waiting for it.
constexpr auto StallLimit = std::chrono::milliseconds(500);

// One line handed to the writer, with everything it needs: the writer reads no global.
struct TLogJob {
  std::string path;        // LogFileName when the line was handed over
  std::string line;        // stamp, blank, message; empty: only a new attempt to write
  std::string headerLine;  // written before the line; empty for none
  bool clear = false;      // delete the file first
};

// The most lines the writer puts into one write.
constexpr std::size_t MaxBatchLines = 1000;

// The writer thread and what it shares with the callers.
class TLogWriter {
 public:
  TLogWriter() { std::thread(&TLogWriter::Run, this).detach(); }

  // Queues the job behind the ones before it; false when its line was dropped (and
  // counted) because MaxPendingLogLines lines are queued or pending already. A dropped
  // line still makes the writer try again, so that the waiting lines and the count get
  // out as soon as the file can be written.
  bool Submit(TLogJob job) {
    bool queued = true;
    {
      std::lock_guard<std::mutex> guard(pendingLogLinesLock_);
      if (jobs_.size() + pendingCount_ >= MaxPendingLogLines) {
        ++lostLines_;
        if (!jobs_.empty()) return false;  // a queued job tries anyway
        job.line.clear();
        job.headerLine.clear();
        queued = false;
      }
      jobs_.push_back(std::move(job));
      ++submitted_;
    }
    jobQueued_.notify_one();
    return queued;
  }

  // Waits until every job queued so far is carried out, while the writer makes progress;
  // true when their lines (and the pending ones) are in the file.
  bool Flush() {
    std::unique_lock<std::mutex> guard(pendingLogLinesLock_);
    const std::uint64_t wanted = submitted_;
    while (carried_ < wanted) {
      if (busySince_ && TClock::now() - *busySince_ >= StallLimit) return false;
      jobDone_.wait_until(guard, (busySince_ ? *busySince_ : TClock::now()) + StallLimit);
    }
    return written_ >= wanted;
  }

 private:
  // The writer thread: carries out the jobs in batches, oldest first, for as long as the
  // process lives. A batch is the queued jobs up to MaxBatchLines that share one path;
  // a job that clears the file is a batch of its own.
  void Run() {
    for (;;) {
      std::vector<TLogJob> batch;
      std::uint64_t lost = 0;
      {
        std::unique_lock<std::mutex> guard(pendingLogLinesLock_);
        jobQueued_.wait(guard, [this] { return !jobs_.empty(); });
        do {
          batch.push_back(std::move(jobs_.front()));
          jobs_.pop_front();
        } while (!batch.front().clear && batch.size() < MaxBatchLines && !jobs_.empty() &&
                 !jobs_.front().clear && jobs_.front().path == batch.front().path);
        pendingCount_ += batch.size();  // counted as pending until carried out
        busySince_ = TClock::now();
        lost = lostLines_;
      }
      bool written = false, carried = true;
      try {
        written = Carry(batch, lost);
      } catch (const std::exception&) {
        carried = false;  // out of memory while building the text
      }
      {
        std::lock_guard<std::mutex> guard(pendingLogLinesLock_);
        if (written) lostLines_ -= lost;
        if (!carried) lostLines_ += batch.size();
        pendingCount_ = pending_.size();
        carried_ += batch.size();
        if (written) written_ = carried_;
        busySince_.reset();
      }
      jobDone_.notify_all();
    }
  }

  // The file work of one batch, all of it in one write; lost is the number of lines lost
  // so far. False when nothing was written and the batch's lines went to the pending ones.
  bool Carry(const std::vector<TLogJob>& batch, std::uint64_t lost) {
    const std::string& path = batch.front().path;
    if (batch.front().clear) DeleteFile(path);  // a failure to delete is of no consequence
    TAppendFile file;
    std::string out;
    int error = file.Open(path);
    bool created = false;
    if (error == FileMissing) {
      error = file.Create(path);
      created = error == 0;
      // The first letter of "cоздан" is a Latin "c", as the log has always had it.
      out += DateTimeStamp() + " Лог-файл "_cp + Utf8ToAnsi(path) + " cоздан заново."_cp + LineEnd;
    }
    if (error == 0) {
      if (!pending_.empty() || lost != 0) {
        out += "====== Пропущенные сообщения ======"_cp + LineEnd;
        for (const std::string& pending : pending_) out += pending + LineEnd;
        if (lost != 0)
          out += DateTimeStamp() + " Потеряно сообщений (очередь ожидающих записи была переполнена): "_cp +
                 std::to_string(lost) + LineEnd;
      }
      for (const TLogJob& job : batch) {
        if (!job.headerLine.empty()) out += job.headerLine + LineEnd;
        if (!job.line.empty()) out += job.line + LineEnd;
      }
      error = file.Write(out);  // all of it, or nothing
      if (error != 0 && created) DeleteFile(path);  // so the re-creation line stays first
    }
    if (error != 0) {
      // Callers keep queued and pending lines within MaxPendingLogLines together.
      for (const TLogJob& job : batch)
        if (!job.line.empty()) pending_.push_back(job.line + " " + std::to_string(error));
      return false;
    }
    pending_.clear();
    return true;
  }

  // The log's own lock. It guards the hand-over between the callers and the writer and is
  // never held during file work.
  std::mutex pendingLogLinesLock_;
  std::condition_variable jobQueued_;  // the writer waits on it
  std::condition_variable jobDone_;    // flushing callers wait on it
  // Guarded by pendingLogLinesLock_: the jobs handed over and not yet taken, oldest first.
  std::deque<TLogJob> jobs_;
  // Guarded by pendingLogLinesLock_: the lines waiting in the writer (its batch and its
  // pending lines); with jobs_ at most MaxPendingLogLines.
  std::size_t pendingCount_ = 0;
  std::optional<TClock::time_point> busySince_;  // guarded by pendingLogLinesLock_; the batch's start
  std::uint64_t lostLines_ = 0;    // guarded by pendingLogLinesLock_; not yet reported
  // Guarded by pendingLogLinesLock_: jobs handed over, carried out, and carried out up to
  // the last that reached the file (every line before it reached it too).
  std::uint64_t submitted_ = 0;
  std::uint64_t carried_ = 0;
  std::uint64_t written_ = 0;
  // The writer thread's own: the lines that could not be written, line + " " + error
  // code, at most MaxPendingLogLines.
  std::vector<std::string> pending_;
};

// The one writer. It is never destroyed: at exit its thread may still be inside the file
// system and must not find its state gone.
TLogWriter& Writer() {
  static TLogWriter* const writer = [] {
    auto* made = new TLogWriter;
    // A process that ends normally first writes what was handed over (while the file
    // system answers); a thread that logs while the process ends may still lose its line.
    std::atexit([] { Writer().Flush(); });
    return made;
  }();
  return *writer;
}

std::string HeaderLine() {
  return "====== " + CompactToLocalDate(TodayCompact(), false) + " " + SecondsToTimeText(SecondsSinceMidnight(), false) +
         " ======";
}

// The job of one message, or nothing when the message is blank: CR, LF and "|" become
// blanks, and a message longer than MaxLoggedText is cut there with "…".
std::optional<TLogJob> MakeJob(const std::string& message, bool header) {
  std::string text = message.substr(0, MaxLoggedText);
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '|') c = ' ';
  if (TrimBlanks(text).empty()) return std::nullopt;
  if (message.size() > MaxLoggedText) text += Ellipsis;
  TLogJob job;
  job.path = LogFileName;
  job.line = DateTimeStamp() + " " + text;
  if (header) job.headerLine = HeaderLine();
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
  std::optional<TLogJob> job = MakeJob(message, header);
  return !job || Writer().Submit(std::move(*job));
}

bool FlushLog() { return LogFileName.empty() || Writer().Flush(); }

bool WriteLogFlushed(const std::string& message, bool header) {
  const bool queued = WriteLog(message, header);
  return FlushLog() && queued;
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
  std::optional<TLogJob> job = MakeJob("Журнал очищен"_cp, true);
  job->clear = true;  // the delete and the new first lines are one job: no line between them
  Writer().Submit(std::move(*job));
}
