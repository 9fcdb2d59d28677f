/*
 * Fills a string from getrandom in a loop, because one call may return fewer bytes than asked.
 */
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

std::string RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      // An interrupting signal retries the call; any other error throws.
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}
