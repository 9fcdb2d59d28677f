#pragma once
// tests/testing/TempDir.h: the one temporary-directory helper of the tests.

#include <string>
#include <string_view>

// A fresh directory under $TMPDIR (or /tmp) named prefix + a unique suffix, removed with
// everything in it on destruction. Throws std::system_error when it cannot be made.
class TTempDir {
 public:
  explicit TTempDir(std::string_view prefix = "mpserver-test");
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of name inside the directory.
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};
