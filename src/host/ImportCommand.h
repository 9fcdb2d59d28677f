#pragma once
// host/ImportCommand.h: the console command "import <kind> <file>", which replaces one data
// set of the data folder with the contents of a file.
//
// Each kind of data is one entry of the table in ImportCommand.cpp: its name and the
// function that imports a file of it. Such a function reads the file (support/ImportFile.h),
// checks all of it, then writes the new set in one transaction of the data folder's
// database, and only after the commit publishes it to the requests; it returns the number
// of records. A fault of the file throws TImportError (the line, the member, the reason),
// any other failure another exception; either way nothing has changed. The photos are
// files, not rows: their "file" is a folder of image files, put in place as the data
// folder's photos folder (catalogue/PhotoStore.h) without the database.
//
// The command answers one line: on success "Импорт <kind> из <file>: записей <count>"
// (written to the log as well), on failure "Импорт <kind> из <file> не выполнен: " + the
// reason; a failed import is a failed command (--command exits non-zero). Without a data
// folder there is nothing to import into, and the command fails.
// Runs on the thread that carries out commands (console or control socket), one at a time.

#include <cstddef>
#include <string>

class TDatabase;

// Imports the file (or folder) at path (UTF-8) into database; the number of records.
using TImportFunction = std::size_t (*)(const std::string& path, TDatabase& database);

// The command; argument is "<kind> <file>" (code page 1251, as typed).
bool ImportCommand(const std::string& line, const std::string& argument);
