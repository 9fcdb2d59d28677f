#include "platform/Files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
  EXPECT_EQ(first->Write("one\r\n"), 0);

  TAppendFile second;  // any other opener is refused while the first holds the file
  EXPECT_EQ(second.Open(path), FileLocked);
  EXPECT_EQ(second.Create(path), FileLocked);
  EXPECT_NE(second.Write("lost"), 0);
  first.reset();  // closing releases the file

  ASSERT_EQ(second.Open(path), 0);
  EXPECT_EQ(second.Write("two\r\n"), 0);
  EXPECT_EQ(Content(path), "one\r\ntwo\r\n");
}

TEST_F(FilesTest, CreateKeepsAnExistingFileAndErrorsAreErrno) {
  std::string path = dir_ + "/x.log";
  std::ofstream(path) << "kept\n";
  {
    TAppendFile file;
    ASSERT_EQ(file.Create(path), 0);
    EXPECT_EQ(file.Write("added\n"), 0);
  }
  EXPECT_EQ(Content(path), "kept\nadded\n");
  TAppendFile file;
  EXPECT_EQ(file.Create(dir_ + "/missing/x.log"), ENOENT);
}

// Only a regular file is written, and opening never waits: a FIFO nobody reads would
// block a plain open for good.
TEST_F(FilesTest, AppendFileRefusesWhatIsNoRegularFile) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct TCase { const char* name; std::string path; int open, create; };
  const TCase cases[] = {
      {"FIFO nobody reads", fifo, ENXIO, ENXIO},
      {"device", "/dev/null", FileNotRegular, FileNotRegular},
      {"directory", dir_, EISDIR, EISDIR},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TAppendFile file;
    EXPECT_EQ(file.Open(c.path), c.open);
    EXPECT_EQ(file.Create(c.path), c.create);
    EXPECT_FALSE(file.IsOpen());
  }
  // With a reader the FIFO opens, and is still refused.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  TAppendFile file;
  EXPECT_EQ(file.Open(fifo), FileNotRegular);
  close(reader);
}

// A write that does not fit (here past the file size limit, as on a full disk) leaves
// nothing of itself behind, so the next write does not continue a cut line.
TEST_F(FilesTest, WriteIsWholeOrNothing) {
  std::string path = dir_ + "/x.log";
  TAppendFile file;
  ASSERT_EQ(file.Create(path), 0);
  ASSERT_EQ(file.Write("one\r\n"), 0);

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int error = file.Write("a line too long for the room left\r\n");
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(Content(path), "one\r\n");
  EXPECT_EQ(file.Write("two\r\n"), 0);
  EXPECT_EQ(Content(path), "one\r\ntwo\r\n");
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

// A file of a folder is read whole only when it is a regular file within the limit; what
// else stands under the name is told apart, and nothing waits (a FIFO nobody writes).
TEST_F(FilesTest, ReadFolderFileReadsOnlyARegularFileWithinTheLimit) {
  std::ofstream(dir_ + "/four") << "1234";
  std::ofstream(dir_ + "/five") << "12345";
  fs::create_symlink("four", dir_ + "/link");
  fs::create_directory(dir_ + "/folder");
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  TFileDescriptor folder;
  ASSERT_EQ(OpenFolder(dir_, folder), 0);
  struct TCase { const char* name; TFileReadResult result; std::string bytes; };
  const TCase cases[] = {
      {"four", TFileReadResult::Read, "1234"},      // exactly the limit
      {"five", TFileReadResult::TooLarge, ""},      // one byte past it
      {"link", TFileReadResult::NotRegular, ""},    // never followed
      {"folder", TFileReadResult::NotRegular, ""},
      {"fifo", TFileReadResult::NotRegular, ""},
      {"missing", TFileReadResult::Failed, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TFolderFile file = ReadFolderFile(folder.Get(), c.name, 4);
    EXPECT_EQ(file.result, c.result);
    EXPECT_EQ(file.bytes, c.bytes);
  }
  EXPECT_EQ(ReadFolderFile(folder.Get(), "missing", 4).error, ENOENT);

  std::vector<TFolderEntry> entries;
  ASSERT_EQ(ListFolder(folder.Get(), entries), 0);
  std::vector<std::string> regular;
  for (const TFolderEntry& entry : entries)
    if (entry.regularFile) regular.push_back(entry.name);
  std::sort(regular.begin(), regular.end());
  EXPECT_EQ(entries.size(), 5u);
  EXPECT_EQ(regular, (std::vector<std::string>{"five", "four"}));

  EXPECT_EQ(WriteFolderFile(folder.Get(), "new", "abc"), 0);
  EXPECT_EQ(Content(dir_ + "/new"), "abc");
  EXPECT_EQ(WriteFolderFile(folder.Get(), "new", "xyz"), EEXIST);  // never over a file
  EXPECT_EQ(Content(dir_ + "/new"), "abc");
  TFileDescriptor none;
  EXPECT_EQ(OpenFolder(dir_ + "/four", none), ENOTDIR);
}

}  // namespace
