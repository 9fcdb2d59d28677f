#pragma once
// support/ServerLog.h: the server log and the console lines.
//
// The log is a text file in code page 1251 with CR LF line ends, next to the executable
// (LogFileName). It is opened, appended to and closed for every write. A line that cannot
// be written (another process holds the file, the disk is full, the path names no regular
// file) waits in memory among the pending lines and is written, under a marker line,
// before the next line that gets through. At most MaxPendingLogLines wait; lines beyond
// them are counted, and the count is logged once the log can be written again.
//
// One writer thread of the log does all the file work, in the order the lines come in,
// several queued lines in one write. WriteLog hands its line over and returns at once:
// a caller never waits for the disk, and a stalled log never holds up a request, the
// console or the stop of the server. What a logged line is promised:
//   - lines reach the file in the order WriteLog was called (on one thread, in the order
//     of its calls; across threads, in the order the calls took the log's lock);
//   - each line is written whole or not at all, never cut and never glued to another;
//   - a line handed over reaches the file shortly after the call, not before it returns:
//     an answer sent after logging may reach its client before its line reaches the disk;
//     FlushLog waits for it (start-up, the stop of the server and tests use it);
//   - a line that cannot be written waits among the pending lines as described above; a
//     line is lost (and counted) only when MaxPendingLogLines lines are queued or pending
//     together, or when the process ends before the writer got to it (a normal exit
//     first flushes what was handed over; a kill or std::_Exit does not).
// The writer thread starts with the first line logged, inherits that thread's blocked
// signals, and runs until the process ends.
// The log's own lock guards only the hand-over and is never held during file work; any
// other lock may be held while logging.
// Every other unit writes to the log and the console only through these functions.

#include <cstddef>
#include <string>
#include <string_view>

// The full path of the log file as the file system names it (UTF-8); empty until start-up
// sets it, and every log call does nothing while it is empty. Written once on the main
// thread before other threads exist. Never destroyed: a request thread still running when
// the process ends may log until its last instruction.
extern std::string& LogFileName;

// The longest console line from WriteConsole; a longer text keeps this many bytes and
// then "…" on the console (the log keeps up to MaxLoggedText).
constexpr std::size_t MaxConsoleText = 1024;

// The most lines that wait to be written: handed over and not yet written, and pending.
constexpr std::size_t MaxPendingLogLines = 10000;
// The longest message logged whole; a longer one keeps this many bytes and then "…".
constexpr std::size_t MaxLoggedText = 4096;

// Text from a client or a peer (a request line, parameters, header values, a body; the
// discount server's answer), taken as UTF-8, as the log and the console show it: code
// page 1251, "?" for a character the code page lacks, "\xHH" for every byte that belongs
// to no well-formed UTF-8 sequence and for every control character (below 0x20, and
// 0x7F). So such text can neither spoil the log's code page nor write control sequences
// into the operator's terminal or forge a line. Text already in code page 1251 passes
// through AnsiToUtf8 first. Every such text reaches WriteLog and WriteConsole through this.
std::string ShownText(std::string_view utf8);

// Hands Message (code page 1251) over to be appended as one line, after a header line when
// Header is true, and returns without waiting for the file. False when the line was
// dropped (and counted as lost) because MaxPendingLogLines lines wait already; true when
// it was handed over, and also when nothing was to be written because LogFileName is
// empty or the message is blank.
bool WriteLog(const std::string& message, bool header = false);

// Waits until every line handed over before the call has been carried out, for as long
// as the writer makes progress (a write that has taken 500 ms ends the wait). True when
// they have all reached the file (or nothing was to be written); false when some wait
// among the pending lines or are still queued behind a stalled write.
bool FlushLog();

// WriteLog and then FlushLog: true when this line and every line before it reached the
// file. For start-up, which must know whether the log can be written.
bool WriteLogFlushed(const std::string& message, bool header = false);

// Prints " " + date-time stamp + " " + text (every CR made a blank, cut after
// MaxConsoleText bytes) on the console, and when toLog is true also logs the unchanged
// text.
void WriteConsole(const std::string& text, bool toLog = false);

// Prints " " + text on the console; never logged.
void WriteConsoleText(const std::string& text);

// Deletes the log file and writes "Журнал очищен" with a header into a fresh one.
void ClearLog();
