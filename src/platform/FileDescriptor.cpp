/*
 * Closes the owned descriptor; the owner is left empty even if close fails.
 */
#include "platform/FileDescriptor.h"

#include <unistd.h>

bool TFileDescriptor::Close() {
  const int fd = Release();
  return fd >= 0 && close(fd) == 0;
}
