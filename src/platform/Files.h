#pragma once
// platform/Files.h: the file operations the server needs beyond plain streams.
//
// TAppendFile stands in for opening a file for appending while denying write access to
// other openers: here the open file carries an exclusive flock taken without waiting,
// which another process (or another open of the same file) cannot take meanwhile.
// Nothing in it waits: the open does not block (a FIFO nobody reads fails at once), only a
// regular file is accepted (a FIFO, device or directory is refused), and a write either
// appends the whole text or leaves the file as it was.
// Failures are reported with the Windows error numbers the log records: FileMissing (2)
// for a missing file, FileLocked (32, a sharing violation) for a file whose lock another
// holder has, FileNotRegular (5, access denied) for something that opens but is no regular
// file; any other failure is its errno. Descriptors are close-on-exec.
//
// Safe from any thread; one TAppendFile belongs to one thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileDescriptor.h"

constexpr int FileMissing = 2;
constexpr int FileLocked = 32;
constexpr int FileNotRegular = 5;

class TAppendFile {
 public:
  TAppendFile() = default;
  TAppendFile(const TAppendFile&) = delete;
  TAppendFile& operator=(const TAppendFile&) = delete;
  ~TAppendFile();  // closes, which releases the lock

  // Opens an existing regular file for appending and locks it. 0 on success, otherwise
  // FileMissing, FileLocked, FileNotRegular or errno.
  int Open(const std::string& path);

  // Creates the file when missing (an existing file keeps its contents), opens it for
  // appending and locks it. 0 on success, otherwise FileLocked, FileNotRegular or errno.
  int Create(const std::string& path);

  // Appends the whole text: 0 when all of it was written, otherwise errno (ENOSPC for a
  // full disk), and the file is then cut back to its size before the call, so that no
  // part of the text stays in it.
  int Write(std::string_view text);

  bool IsOpen() const { return fd_.Get() >= 0; }

 private:
  int OpenAndLock(const std::string& path, int flags);

  TFileDescriptor fd_;
};

bool FileExists(const std::string& path);

// Deletes a file; false when it could not be deleted.
bool DeleteFile(const std::string& path);

// The names (without directory) of the regular files in directory whose name ends with
// extension, compared without regard to case (".ZAP" also finds "a.zap", and a file named
// ".ZAP" itself, the order file of the empty file name), in the order
// the file system gives them. An empty directory name is the working directory; a
// directory that cannot be read gives an empty list.
std::vector<std::string> ListFiles(const std::string& directory, const std::string& extension);

// ---- Folders of files ----

// Opens the folder at path (a link to a folder is followed) into folder. 0 on success,
// otherwise errno (ENOENT, ENOTDIR, EACCES, ...).
int OpenFolder(const std::string& path, TFileDescriptor& folder);

struct TFolderEntry {
  std::string name;
  bool regularFile = false;  // a regular file itself, not a link to one
};

// The entries of the open folder but "." and "..", in the order the file system gives
// them, into entries. 0 on success, otherwise errno.
int ListFolder(int folder, std::vector<TFolderEntry>& entries);

enum class TFileReadResult { Read, NotRegular, TooLarge, Failed };

struct TFolderFile {
  TFileReadResult result = TFileReadResult::Failed;
  int error = 0;      // errno when Failed
  std::string bytes;  // the whole file when Read
};

// Reads the file name of the open folder whole: NotRegular for anything but a regular
// file (a link, a folder, a FIFO, a device), TooLarge past maxSize bytes (also when it
// grows past them while being read).
TFolderFile ReadFolderFile(int folder, const std::string& name, std::size_t maxSize);

// Creates the file name in the open folder (it must not exist yet) holding bytes, with
// mode 0644 less the process's file mode mask, and writes it out to the disk. 0 on
// success, otherwise errno (ENOSPC for a full disk).
int WriteFolderFile(int folder, const std::string& name, std::string_view bytes);

// Writes the open folder's entries (files made, renamed or removed in it) out to the
// disk. 0 on success, otherwise errno.
int SyncFolder(int folder);
