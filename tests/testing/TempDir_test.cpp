#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

// Two helpers of one prefix in one process are two directories: neither sees nor removes
// the other's files.
TEST(TTempDir, EachIsADirectoryOfItsOwnRemovedWithItsFiles) {
  auto first = std::make_unique<TTempDir>("tempdir_test");
  TTempDir second("tempdir_test");
  ASSERT_NE(first->Path(), second.Path());
  std::ofstream(first->File("a.txt")) << "first";
  std::ofstream(second.File("a.txt")) << "second";
  const std::string firstPath = first->Path();
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(firstPath));
  std::ifstream kept(second.File("a.txt"));
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "second");
}
