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

void WritePrivateFile(const std::string& path, std::string_view content) {
  const std::string temporary = path + ".tmp";
  unlink(temporary.c_str());  // whatever an interrupted write left behind
  TFileDescriptor file(
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (file.Get() < 0) Fail(path);
  auto failAndClean = [&] {
    int error = errno;
    unlink(temporary.c_str());
    errno = error;
    Fail(path);
  };
  // Exactly 0600, whatever the process's file mode mask made of it.
  if (fchmod(file.Get(), 0600) != 0) failAndClean();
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
