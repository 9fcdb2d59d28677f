#include "platform/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/TempDir.h"

namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  const TTempDir temp_{"files_test"};
  const std::string dir_ = temp_.Path();
};

TEST_F(FilesTest, AppendFileIsExclusiveWhileOpen) {
  std::string path = dir_ + "/x.log";
  auto first = std::make_unique<TAppendFile>();
  EXPECT_EQ(first->Open(path), FileMissing);
  EXPECT_FALSE(first->IsOpen());
  ASSERT_EQ(first->Create(path), 0);
  EXPECT_TRUE(first->Write("one\r\n"));

  TAppendFile second;  // any other opener is refused while the first holds the file
  EXPECT_EQ(second.Open(path), FileLocked);
  EXPECT_EQ(second.Create(path), FileLocked);
  EXPECT_FALSE(second.Write("lost"));
  first.reset();  // closing releases the file

  ASSERT_EQ(second.Open(path), 0);
  EXPECT_TRUE(second.Write("two\r\n"));
  EXPECT_EQ(Content(path), "one\r\ntwo\r\n");
}

TEST_F(FilesTest, CreateKeepsAnExistingFileAndErrorsAreErrno) {
  std::string path = dir_ + "/x.log";
  std::ofstream(path) << "kept\n";
  {
    TAppendFile file;
    ASSERT_EQ(file.Create(path), 0);
    file.Write("added\n");
  }
  EXPECT_EQ(Content(path), "kept\nadded\n");
  TAppendFile file;
  EXPECT_EQ(file.Open(dir_), EISDIR);
  EXPECT_EQ(file.Create(dir_ + "/missing/x.log"), ENOENT);
}

TEST_F(FilesTest, ExistsDeleteAndListByExtension) {
  for (const char* name : {"675.ZAP", "12.zap", ".ZAP", "notes.txt", "ZAP", "old.ZAP.bak"}) std::ofstream(dir_ + "/" + name) << "x";
  fs::create_directory(dir_ + "/folder.ZAP");

  std::vector<std::string> names = ListFiles(dir_, ".ZAP");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".ZAP", "12.zap", "675.ZAP"}));
  EXPECT_TRUE(ListFiles(dir_ + "/missing", ".ZAP").empty());

  EXPECT_TRUE(FileExists(dir_ + "/675.ZAP"));
  EXPECT_FALSE(FileExists(dir_ + "/folder.ZAP"));
  EXPECT_TRUE(DeleteFile(dir_ + "/675.ZAP"));
  EXPECT_FALSE(FileExists(dir_ + "/675.ZAP"));
  EXPECT_FALSE(DeleteFile(dir_ + "/675.ZAP"));
}

}  // namespace
