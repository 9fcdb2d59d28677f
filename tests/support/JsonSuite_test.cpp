// Runs every file of the shared JSON conformance suite through the parser: nothing may
// crash or leak (the sanitizer build checks that), every y_ file must parse, and what
// parses must come out of a second round unchanged.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/uJsonValue.h"

namespace {

// The suite lives in shared/testdata beside the source tree or one of its parents.
std::filesystem::path SuiteFolder() {
  for (auto folder = std::filesystem::path(__FILE__).parent_path(); folder != folder.root_path();
       folder = folder.parent_path()) {
    std::filesystem::path suite = folder / "shared" / "testdata" / "json-suite";
    if (std::filesystem::is_directory(suite)) return suite;
  }
  return {};
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(JsonSuite, EveryFileParsesSafelyAndEveryValidOneParses) {
  std::filesystem::path suite = SuiteFolder();
  if (suite.empty()) GTEST_SKIP() << "shared/testdata/json-suite not found";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(suite)) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(name);
    ++files;
    std::unique_ptr<TJsonBase> root = TJsonCodec::Parse(ReadFile(entry.path()));
    if (name.starts_with("y_")) {
      EXPECT_NE(root, nullptr);
    }
    if (root) {
      std::string text = TJsonCodec::Generate(root.get());
      std::unique_ptr<TJsonBase> again = TJsonCodec::Parse(text);
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(TJsonCodec::Generate(again.get()), text);
    }
  }
  EXPECT_GT(files, 0);
}
