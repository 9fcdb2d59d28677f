#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/FileDescriptor.h"

namespace {

[[noreturn]] void Fail(const std::string& path) {
  throw std::runtime_error("Cannot write file \"" + path + "\": " + std::strerror(errno));
}

}  // namespace

void ReplaceFile(const std::string& path, std::string_view content, unsigned mode) {
  const std::string temporary = path + ".tmp";
  unlink(temporary.c_str());  // whatever an interrupted write left behind
  TFileDescriptor file(
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600 & mode));
  if (file.Get() < 0) Fail(path);
  auto failAndClean = [&] {
    int error = errno;
    unlink(temporary.c_str());
    errno = error;
    Fail(path);
  };
  // Exactly mode, whatever the process's file mode mask made of it.
  if (fchmod(file.Get(), static_cast<mode_t>(mode)) != 0) failAndClean();
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = write(file.Get(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      failAndClean();
    }
    written += static_cast<std::size_t>(n);
  }
  // On disk before it takes the file's name, so that a crash cannot leave an empty file.
  if (fsync(file.Get()) != 0 || !file.Close()) failAndClean();
  if (rename(temporary.c_str(), path.c_str()) != 0) failAndClean();
}

void WritePrivateFile(const std::string& path, std::string_view content) {
  ReplaceFile(path, content, 0600);
}
