/*
 * Creates a uniquely named directory with mkdtemp under $TMPDIR, or under /tmp when that variable
 * is unset or empty, and removes the directory tree on destruction.
 */
#include "testing/TempDir.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

TTempDir::TTempDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
                        std::string(prefix) + "-XXXXXX";
  // mkdtemp replaces the XXXXXX suffix in place, which is why the writable buffer is passed.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path_ = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}
