// Runs every file of the JSON conformance suite (tests/testdata/json-suite, kept with its
// licence) through the parser: nothing may crash or leak (the sanitizer build checks
// that), every y_ file must parse, and what parses must come out of a second round
// unchanged.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/uJsonValue.h"
#include "testing/TestData.h"

TEST(JsonSuite, EveryFileParsesSafelyAndEveryValidOneParses) {
  const std::filesystem::path suite = TestsDir() / "testdata" / "json-suite";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(suite)) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(name);
    ++files;
    std::unique_ptr<TJsonBase> root = TJsonCodec::Parse(ReadFileBytes(entry.path()));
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
  EXPECT_EQ(files, 318) << "the suite is incomplete";
}
