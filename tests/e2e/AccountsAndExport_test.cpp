// The shop's own accounts and the export of the saved orders, through the real server with
// a data folder: what the console answers, what the files and the database hold.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/support/ServerProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view Prompt = " > ";

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The server with a data folder inside its directory, started and at its prompt.
class OwnDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = server_.Dir() + "/data";
    Start();
  }
  void TearDown() override {
    if (server_.Running()) Stop();
    unsetenv("MP_DATA_DIR");
  }

  void Start() {
    setenv("MP_DATA_DIR", folder_.c_str(), 1);
    ASSERT_TRUE(server_.StartAndWait());
    ASSERT_TRUE(server_.WaitForOutput(Prompt));
  }
  void Stop() {
    server_.Send("halt");
    EXPECT_EQ(server_.WaitExit(), 0);
  }

  // Types a line and returns what the server printed before its next prompt, without the
  // date-time stamps.
  std::string Command(const std::string& line) {
    const std::size_t mark = server_.OutputSize();
    server_.Send(line);
    if (!server_.WaitForOutput(Prompt, 60s, mark)) return "<no prompt after " + line + ">";
    const std::string output = server_.Output();
    return WithoutStamps(output.substr(mark, output.find(Prompt, mark) - mark));
  }

  fs::path InDir(const std::string& name) const { return fs::path(server_.Dir()) / name; }

  ServerProcess server_;
  std::string folder_;
};

TEST_F(OwnDataTest, ExportWritesTheOrderListInOneStep) {
  const std::string token = server_.Login("grigoryev");
  fs::create_directory(InDir("out"));
  EXPECT_EQ(Command("export orders out/orders.json"),
            " Заказы выгружены в файл out/orders.json\n");
  const std::string listed = server_.Get(token, "orders").body;
  EXPECT_EQ(ReadFile(InDir("out/orders.json")), listed);
  struct stat status {};
  ASSERT_EQ(::stat(InDir("out/orders.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_EQ(server_.Post(token, "order/delete?filename=674&date=").status, 200);
  EXPECT_EQ(Command("export orders out/orders.json"),
            " Заказы выгружены в файл out/orders.json\n");
  EXPECT_EQ(ReadFile(InDir("out/orders.json")), server_.Get(token, "orders").body);
  EXPECT_NE(ReadFile(InDir("out/orders.json")), listed);
  EXPECT_EQ(std::distance(fs::directory_iterator(InDir("out")), {}), 1);  // no .tmp left
  bool logged = false;
  for (const std::string& message : server_.LogMessages())
    logged = logged || message == "Заказы выгружены в файл out/orders.json";
  EXPECT_TRUE(logged);
}

TEST_F(OwnDataTest, ExportThatCannotWriteSaysWhyAndChangesNothing) {
  fs::create_directory(InDir("taken"));
  const struct {
    const char* name;
    std::string line, output;
  } cases[] = {
      {"missing folder", "export orders missing/orders.json",
       " Не удалось выгрузить заказы в файл missing/orders.json: Cannot write file "
       "\"missing/orders.json\": No such file or directory\n"},
      {"a directory in the file's place", "export orders taken",
       " Не удалось выгрузить заказы в файл taken: Cannot write file \"taken\": Is a "
       "directory\n"},
      {"no file", "export orders", " Неверная команда export orders\n"},
      {"another kind", "export buyers b.json", " Неверная команда export buyers b.json\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Command(c.line), c.output);
  }
  EXPECT_FALSE(fs::exists(InDir("missing")));
  EXPECT_TRUE(fs::is_directory(InDir("taken")));
  EXPECT_TRUE(fs::is_empty(InDir("taken")));
  EXPECT_FALSE(fs::exists(InDir("taken.tmp")));
}

}  // namespace
