#include "platform/Files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "platform/CodePage1251.h"

TAppendFile::~TAppendFile() = default;

int TAppendFile::Open(const std::string& path) {
  int error = OpenAndLock(path, O_WRONLY | O_APPEND);
  return error == ENOENT ? FileMissing : error;
}

int TAppendFile::Create(const std::string& path) { return OpenAndLock(path, O_WRONLY | O_APPEND | O_CREAT); }

int TAppendFile::OpenAndLock(const std::string& path, int flags) {
  fd_.Close();
  TFileDescriptor fd(open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (fd.Get() < 0) return errno;
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return FileNotRegular;
  int locked;
  do locked = flock(fd.Get(), LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0) return errno == EWOULDBLOCK ? FileLocked : errno;
  fd_ = std::move(fd);
  return 0;
}

int TAppendFile::Write(std::string_view text) {
  if (fd_.Get() < 0) return EBADF;
  struct stat info {};
  if (fstat(fd_.Get(), &info) != 0) return errno;
  while (!text.empty()) {
    ssize_t n = write(fd_.Get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      // Only what this call appended goes: the flock keeps other writers out meanwhile.
      int cut;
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
    return name.size() >= extension.size() &&
           SameTextAscii(std::string_view(name).substr(name.size() - extension.size()), extension);
  };
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (!endsWithExtension(name)) continue;
    struct stat info {};
    if (fstatat(dirfd(dir), name.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode)) names.push_back(name);
  }
  closedir(dir);
  return names;
}
