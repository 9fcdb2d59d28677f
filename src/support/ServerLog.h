#pragma once
// support/ServerLog.h: the server log and the console lines.
//
// The log is a text file in code page 1251 with CR LF line ends, next to the executable
// (LogFileName). It is opened, appended to and closed for every line. A line that cannot
// be written because another process holds the file waits in memory (the pending lines)
// and is written, under a marker line, before the next line that gets through.
// Writers inside this process are serialised by the log's own lock, which is always taken
// last: any other lock may be held while logging.
// Every other unit writes to the log and the console only through these functions.

#include <string>

// The full path of the log file; empty until start-up sets it, and every log call does
// nothing while it is empty. Written once on the main thread before other threads exist.
extern std::string LogFileName;

// Appends Message (code page 1251) as one line, after a header line when Header is true.
// Returns false only when the file could not be opened for a reason other than being
// missing; the line then waits among the pending lines.
bool WriteLog(const std::string& message, bool header = false);

// Prints " " + date-time stamp + " " + text (every CR made a blank) on the console, and
// when toLog is true also logs the unchanged text.
void WriteConsole(const std::string& text, bool toLog = false);

// Prints " " + text on the console; never logged.
void WriteConsoleText(const std::string& text);

// Deletes the log file and writes "Журнал очищен" with a header into a fresh one.
void ClearLog();
