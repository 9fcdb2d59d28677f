// The shop's own accounts and the export of the saved orders, through the real server with
// a data folder: what the console answers, what the files and the database hold.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/support/ServerProcess.h"
#include "testing/TestData.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The console prompt. Command takes everything printed before its next appearance as the answer to
// a line.
constexpr std::string_view Prompt = " > ";

// Reads raw bytes, so UTF-8 text and line ends compare exactly as stored.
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
    // The data folder sits inside the server's directory, so the password scan over that directory
    // covers the database too.
    folder_ = server_.Dir() + "/data";
    Start();
  }
  void TearDown() override {
    // A test that stopped the server and failed to start it again leaves nothing to halt. The
    // variable is removed so it does not reach later tests in the same process.
    if (server_.Running()) Stop();
    unsetenv("MP_DATA_DIR");
  }

  void Start() {
    // Set again before every start, restarts included, so each start uses the same folder and sees
    // what the previous one stored.
    setenv("MP_DATA_DIR", folder_.c_str(), 1);
    ASSERT_TRUE(server_.StartAndWait());
    ASSERT_TRUE(server_.WaitForOutput(Prompt));
  }
  void Stop() {
    server_.Send("halt");
    // Halting from the console must end the process with exit code 0.
    EXPECT_EQ(server_.WaitExit(), 0);
  }

  // Types a line and returns what the server printed before its next prompt, without the
  // date-time stamps.
  std::string Command(const std::string& line) {
    // The output size before sending marks where this command's output begins, so an earlier
    // prompt is never taken for its end.
    const std::size_t mark = server_.OutputSize();
    server_.Send(line);
    // After 60 s without a prompt, the result is a text no expectation matches, so the test fails
    // instead of hanging.
    if (!server_.WaitForOutput(Prompt, 60s, mark)) return "<no prompt after " + line + ">";
    const std::string output = server_.Output();
    // The output is cut at the first prompt after the mark, and stamps are removed so lines
    // compare exactly.
    return WithoutStamps(output.substr(mark, output.find(Prompt, mark) - mark));
  }

  // Relative paths typed at the console resolve against this directory, as the export into
  // "out/orders.json" shows.
  fs::path InDir(const std::string& name) const { return fs::path(server_.Dir()) / name; }

  void WriteFile(const std::string& name, const std::string& content) const {
    std::ofstream(InDir(name), std::ios::binary) << content;
  }

  // Whether a log message (without its stamp) equals message.
  bool Logged(const std::string& message) const {
    // Whole messages are compared, not substrings.
    for (const std::string& line : server_.LogMessages())
      if (line == message) return true;
    return false;
  }

  ServerProcess server_;
  std::string folder_;
};

// The exported file must equal the body of GET orders byte for byte. A second export after
// deleting order 674 must replace the file with the new list.
TEST_F(OwnDataTest, ExportWritesTheOrderListInOneStep) {
  const std::string token = server_.Login("grigoryev");
  fs::create_directory(InDir("out"));
  EXPECT_EQ(Command("export orders out/orders.json"),
            " Заказы выгружены в файл out/orders.json\n");
  const std::string listed = server_.Get(token, "orders").body;
  EXPECT_EQ(ReadFile(InDir("out/orders.json")), listed);
  struct stat status {};
  ASSERT_EQ(::stat(InDir("out/orders.json").c_str(), &status), 0);
  // Only the permission bits are compared: 0640 is read-write for the owner and read for the
  // group.
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_EQ(server_.Post(token, "order/delete?filename=674&date=").status, 200);
  EXPECT_EQ(Command("export orders out/orders.json"),
            " Заказы выгружены в файл out/orders.json\n");
  EXPECT_EQ(ReadFile(InDir("out/orders.json")), server_.Get(token, "orders").body);
  EXPECT_NE(ReadFile(InDir("out/orders.json")), listed);
  // The folder holds exactly one entry, so writing left nothing beside orders.json.
  EXPECT_EQ(std::distance(fs::directory_iterator(InDir("out")), {}), 1);  // no .tmp left
  EXPECT_TRUE(Logged("Заказы выгружены в файл out/orders.json"));
}

// Each refused export answers with the line it refused or the system's reason, and leaves the file
// system as it was.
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
  // No folder is created for a missing path, the directory is not replaced, and no taken.tmp is
  // left behind.
  EXPECT_FALSE(fs::exists(InDir("missing")));
  EXPECT_TRUE(fs::is_directory(InDir("taken")));
  EXPECT_TRUE(fs::is_empty(InDir("taken")));
  EXPECT_FALSE(fs::exists(InDir("taken.tmp")));
}

// The shop's accounts: zakharova stays, ivanova (an administrator) and petrov are new; the
// other demonstration accounts are gone.
const std::string AccountsFile = R"({"accounts":[
  {"login":"zakharova","password":"240915","name":"Захарова Е.Н.","id":"012400000016","type":3},
  {"login":"ivanova","password":"Весна-2026","name":"Иванова Мария Петровна","id":"012400000101","type":4},
  {"login":"petrov","password":"Пароль-7","name":"Петров П.П.","id":"012400000102","type":3}
]})";
// The new administrator's password in the query of a login.
const std::string IvanovaPassword = "%D0%92%D0%B5%D1%81%D0%BD%D0%B0-2026";

TEST_F(OwnDataTest, ImportedAccountsLogInAndOutliveARestart) {
  // The sample file is imported first, and its orlov account must log in. The shop's file then
  // replaces all accounts, so orlov and the other demonstration accounts are dropped.
  const std::string sample = (TestsDir().parent_path() / "docs/samples/accounts.json").string();
  EXPECT_EQ(Command("import accounts " + sample), " Импорт accounts из " + sample + ": записей 3\n");
  EXPECT_NE(server_.Login("orlov", "Luk-1618"), "");
  WriteFile("accounts.json", AccountsFile);
  EXPECT_EQ(Command("import accounts accounts.json"),
            " Импорт accounts из accounts.json: записей 3\n");
  EXPECT_TRUE(Logged("Импорт accounts из accounts.json: записей 3"));
  // The same checks run once right after the import and once after a restart, so the imported
  // accounts must be stored in the data folder.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "imported" : "after a restart");
    // The login is sent in capitals and still matches ivanova. The UTF-8 password arrives
    // percent-encoded.
    const THttpAnswer login = server_.Request(
        "GET", "/api/v1/login?login=IVANOVA&password=" + IvanovaPassword, {{"Version", "2.57"}});
    ASSERT_EQ(login.status, 200);
    EXPECT_NE(login.body.find(R"(","fio":"Иванова Мария Петровна","id":"012400000101","type":4})"),
              std::string::npos)
        << login.body;
    EXPECT_NE(server_.Login("zakharova"), "");
    EXPECT_EQ(server_.Login("stepanova"), "");  // removed
    // zakharova's password under ivanova's login is refused with 403, so each password is checked
    // against its own account.
    EXPECT_EQ(server_.Request("GET", "/api/v1/login?login=ivanova&password=240915",
                              {{"Version", "2.57"}}).status, 403);
    // The list is in login order, not file order, with "+" only for the type 4 account.
    EXPECT_EQ(Command("lu"),
              " ivanova\tИванова Мария Петровна\t+\n"
              " petrov\tПетров П.П.\t\n"
              " zakharova\tЗахарова Е.Н.\t\n");
    if (start == 0) {
      Stop();
      Start();
    }
  }
}

// grigoryev holds order 675 by opening it. The new accounts lack grigoryev, so the import ends his
// session with 403 and releases 675. zakharova keeps her session and order 676.
TEST_F(OwnDataTest, RemovedManagersSessionEndsAndTheirOrdersAreReleased) {
  const std::string grigoryev = server_.Login("grigoryev");
  const std::string zakharova = server_.Login("zakharova");
  ASSERT_EQ(server_.Get(grigoryev, "order?filename=675").status, 200);  // captured
  ASSERT_EQ(server_.Get(zakharova, "order?filename=676").status, 200);
  WriteFile("accounts.json", AccountsFile);
  EXPECT_EQ(Command("import accounts accounts.json"),
            " Импорт accounts из accounts.json: записей 3\n");
  EXPECT_EQ(server_.Get(grigoryev, "orders").status, 403);
  EXPECT_EQ(server_.Get(zakharova, "orders").status, 200);
  EXPECT_TRUE(Logged("Удален логин grigoryev, освобождены заказы 675"));
  EXPECT_TRUE(Logged("Удален логин stepanova"));
  const std::string locked = Command("ll");
  EXPECT_EQ(locked.find(" 675 c "), std::string::npos) << locked;
  EXPECT_NE(locked.find(" zakharova\n"), std::string::npos) << locked;
  // Only zakharova is still connected.
  EXPECT_EQ(Command("lc"), " zakharova\tЗахарова Е.Н.\t\n Подсоединенных логинов: 1\n");
  // The released order is free for a manager who stays.
  const THttpAnswer opened = server_.Get(server_.Login("petrov", "%D0%9F%D0%B0%D1%80%D0%BE%D0%BB%D1%8C-7"),
                                         "order?filename=675");
  // petrov, new in the file, opens 675, and the body has no "locked", so the order was really
  // freed.
  EXPECT_EQ(opened.status, 200);
  EXPECT_EQ(opened.body.find("locked"), std::string::npos) << opened.body;
}

TEST_F(OwnDataTest, BadAccountsFileIsRefusedWithItsLineAndChangesNothing) {
  // The type 5 on the file's third line fails the whole import, naming that line and field.
  // zakharova's row before it is not applied: her old password still works and "1" does not.
  WriteFile("accounts.json", R"({"accounts":[
  {"login":"zakharova","password":"1","name":"","id":"1","type":3},
  {"login":"petrov","password":"2","name":"","id":"2","type":5}
]})");
  const struct {
    const char* name;
    std::string line, output;
  } cases[] = {
      {"a fault in the file", "import accounts accounts.json",
       " Импорт accounts из accounts.json не выполнен: строка 3, поле \"type\": тип "
       "пользователя может быть только 3 или 4\n"},
      {"no such file", "import accounts missing.json",
       " Импорт accounts из missing.json не выполнен: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the start is compared, because the answer for a missing file ends with the system's
    // reason.
    EXPECT_EQ(Command(c.line).substr(0, c.output.size()), c.output);
  }
  EXPECT_NE(server_.Login("stepanova"), "");
  EXPECT_EQ(server_.Login("zakharova", "1"), "");
  // After a restart the stored accounts are still the old ones.
  Stop();
  Start();
  EXPECT_NE(server_.Login("grigoryev"), "");
}

// After the import, the source file is removed, so any plain password left can only come from what
// the server wrote.
TEST_F(OwnDataTest, NoPlainPasswordInTheDataFolderOrTheLog) {
  WriteFile("accounts.json", AccountsFile);
  ASSERT_EQ(Command("import accounts accounts.json"),
            " Импорт accounts из accounts.json: записей 3\n");
  fs::remove(InDir("accounts.json"));
  // ivanova still logs in with the file gone, and her password fails for petrov.
  EXPECT_EQ(server_.Request("GET", "/api/v1/login?login=ivanova&password=" + IvanovaPassword,
                            {{"Version", "2.57"}}).status, 200);
  EXPECT_EQ(server_.Request("GET", "/api/v1/login?login=petrov&password=" + IvanovaPassword,
                            {{"Version", "2.57"}}).status, 403);
  Stop();
  // The password in every form the server has held it in, and the demonstration ones.
  const std::string forms[] = {"Весна-2026", "\xC2\xE5\xF1\xED\xE0-2026" /* 1251 */,
                               "\x82\xA5\xE1\xAD\xA0-2026" /* 866 */, "-2026", "vesna",
                               "Пароль-7", "\xCF\xE0\xF0\xEE\xEB\xFC-7"};
  for (const auto& entry : fs::recursive_directory_iterator(server_.Dir())) {
    // Every regular file is searched, including the database and the log; only the file named
    // mpserver is skipped.
    if (!entry.is_regular_file() || entry.path().filename() == "mpserver") continue;
    const std::string content = ReadFile(entry.path());
    for (const std::string& form : forms)
      EXPECT_EQ(content.find(form), std::string::npos) << entry.path() << " holds " << form;
  }
  // The database must exist in the data folder, so the search above covered the stored accounts
  // and not an empty folder.
  EXPECT_TRUE(fs::exists(folder_ + "/mpserver.db"));
}

}  // namespace
