/*
 * Wraps file system calls in POSIX. TAppendFile keeps one regular file open for appending under an
 * exclusive flock, and Write removes a failed partial append by truncating back to the size it had
 * before. The folder helpers take a directory descriptor from OpenFolder, so ListFolder,
 * ReadFolderFile, WriteFolderFile and SyncFolder all resolve names against the same directory and
 * do not follow links. Results are errno values, or file-specific codes and result kinds.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/CodePage1251.h"

TAppendFile::~TAppendFile() = default;

int TAppendFile::Open(const std::string& path) {
  int error = OpenAndLock(path, O_WRONLY | O_APPEND);
  // Open never creates, and a missing file gets its own code.
  return error == ENOENT ? FileMissing : error;
}

int TAppendFile::Create(const std::string& path) { return OpenAndLock(path, O_WRONLY | O_APPEND | O_CREAT); }

int TAppendFile::OpenAndLock(const std::string& path, int flags) {
  // The file held before is closed and unlocked first, even if the new open fails.
  fd_.Close();
  // O_NONBLOCK keeps the open of a FIFO from blocking before the regular-file check rejects it.
  TFileDescriptor fd(open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (fd.Get() < 0) return errno;
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return FileNotRegular;
  int locked;
  do locked = flock(fd.Get(), LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  // LOCK_NB turns another holder's lock into FileLocked instead of a wait.
  if (locked != 0) return errno == EWOULDBLOCK ? FileLocked : errno;
  fd_ = std::move(fd);
  return 0;
}

int TAppendFile::Write(std::string_view text) {
  if (fd_.Get() < 0) return EBADF;
  struct stat info {};
  // The size before writing is the point to truncate back to.
  if (fstat(fd_.Get(), &info) != 0) return errno;
  while (!text.empty()) {
    ssize_t n = write(fd_.Get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      // Only what this call appended goes: the flock keeps other writers out meanwhile.
      int cut;
      // The truncation's own result is ignored; the write's error is returned.
      do cut = ftruncate(fd_.Get(), info.st_size);
      while (cut != 0 && errno == EINTR);
      return error;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DeleteFile(const std::string& path) { return unlink(path.c_str()) == 0; }

std::vector<std::string> ListFiles(const std::string& directory, const std::string& extension) {
  std::vector<std::string> names;
  std::string folder = directory.empty() ? "." : directory;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  auto endsWithExtension = [&extension](const std::string& name) {
    // Example: "A.TXT" matches ".txt", because only ASCII case is folded.
    return name.size() >= extension.size() &&
           SameTextAscii(std::string_view(name).substr(name.size() - extension.size()), extension);
  };
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (!endsWithExtension(name)) continue;
    struct stat info {};
    // Flag 0 follows links, so a link to a regular file is listed.
    if (fstatat(dirfd(dir), name.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode)) names.push_back(name);
  }
  closedir(dir);
  return names;
}

int OpenFolder(const std::string& path, TFileDescriptor& folder) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  folder.Reset(fd);
  return 0;
}

int ListFolder(int folder, std::vector<TFolderEntry>& entries) {
  // The listing gets a descriptor of its own: closedir closes it.
  const int listed = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return errno;
  DIR* dir = fdopendir(listed);
  if (dir == nullptr) {
    const int error = errno;
    close(listed);
    return error;
  }
  // A duplicate shares the file offset with folder, so each listing rewinds to start from the
  // first entry.
  rewinddir(dir);
  entries.clear();
  // errno is cleared before each readdir, so a null result with errno 0 means the end and anything
  // else means an error.
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      struct stat info {};
      // Entries that are not regular files, links included, are still listed, with regular false.
      const bool regular = fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
      entries.push_back({std::string(name), regular});
    }
    errno = 0;
  }
  const int error = errno;
  closedir(dir);
  return error;
}

TFolderFile ReadFolderFile(int folder, const std::string& name, std::size_t maxSize) {
  TFolderFile file;
  TFileDescriptor fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (fd.Get() < 0 || fstat(fd.Get(), &info) != 0) {
    // O_NOFOLLOW refuses a link with ELOOP.
    file.result = errno == ELOOP ? TFileReadResult::NotRegular : TFileReadResult::Failed;
    file.error = errno;
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    file.result = TFileReadResult::NotRegular;
    return file;
  }
  if (static_cast<std::size_t>(info.st_size) > maxSize) {
    file.result = TFileReadResult::TooLarge;
    return file;
  }
  // Room for one byte more than the file had, so that a file grown meanwhile shows.
  file.bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t size = 0;
  while (size <= maxSize) {
    // The buffer doubles, capped at maxSize + 1. Example: st_size 10, maxSize 15, file grown to
    // 20: the buffer is 11, then min(16, 22) = 16; size reaches 16 > 15, so the result is
    // TooLarge.
    if (size == file.bytes.size()) file.bytes.resize(std::min(maxSize + 1, 2 * size));
    const ssize_t n = read(fd.Get(), file.bytes.data() + size, file.bytes.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file.result = TFileReadResult::Failed;
      file.error = errno;
      file.bytes.clear();
      return file;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  if (size > maxSize) {
    file.result = TFileReadResult::TooLarge;
    file.bytes.clear();
    return file;
  }
  file.bytes.resize(size);
  file.result = TFileReadResult::Read;
  return file;
}

int WriteFolderFile(int folder, const std::string& name, std::string_view bytes) {
  // O_EXCL makes an existing name fail with EEXIST, so nothing is ever overwritten.
  TFileDescriptor fd(openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.Get() < 0) return errno;
  while (!bytes.empty()) {
    const ssize_t n = write(fd.Get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (fsync(fd.Get()) != 0) return errno;
  return fd.Close() ? 0 : errno;
}

// Syncing the directory makes newly created names durable; WriteFolderFile syncs only the file's
// data.
int SyncFolder(int folder) { return fsync(folder) == 0 ? 0 : errno; }
