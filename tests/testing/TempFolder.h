#pragma once
// tests/testing/TempFolder.h: a fresh, empty folder of the test's own under the system's
// temporary directory, removed with everything in it when the object goes.

#include <unistd.h>

#include <filesystem>
#include <string>

class TTempFolder {
 public:
  explicit TTempFolder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directory(path_);
  }
  ~TTempFolder() { std::filesystem::remove_all(path_); }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};
