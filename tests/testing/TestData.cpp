/*
 * Resolves test file paths from the MP_TESTS_DIR value fixed at build time and reads whole files
 * as raw bytes, which Golden trims.
 */
#include "testing/TestData.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

std::filesystem::path TestsDir() { return MP_TESTS_DIR; }

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string Golden(std::string_view name) {
  std::string text = ReadFileBytes(TestsDir() / "e2e" / "golden" / name);
  // Drops only one final newline, so a file ending in "\r\n" keeps its "\r".
  if (text.ends_with('\n')) text.pop_back();
  return text;
}
