#pragma once
// tests/testing/TestData.h: files the tests read from the source tree: the expected wire
// texts of the demonstration data (tests/e2e/golden/) and the JSON conformance suite
// (tests/testdata/json-suite/).

#include <filesystem>
#include <string>
#include <string_view>

// The tests/ folder of the source tree the tests were built from.
std::filesystem::path TestsDir();

// The bytes of a file; throws std::runtime_error when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);

// The expected wire text stored as tests/e2e/golden/<name>: the file without its final
// line end (the server sends none).
std::string Golden(std::string_view name);
