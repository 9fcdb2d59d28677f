// The operator's console of the real server binary: commands, their exact output, the
// wrong-command rule, "clear log", and the commands that stop the server.

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "e2e/support/ServerProcess.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view Prompt = " > ";

// A started server whose console shows its first prompt.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.StartAndWait());
    ASSERT_TRUE(server_.WaitForOutput(Prompt));
  }

  // Types a line and returns what the server printed before its next prompt.
  std::string Command(const std::string& line) {
    const std::size_t mark = server_.OutputSize();
    server_.Send(line);
    if (!server_.WaitForOutput(Prompt, 10s, mark)) return "<no prompt after " + line + ">";
    const std::string output = server_.Output();
    return output.substr(mark, output.find(Prompt, mark) - mark);
  }

  ServerProcess server_;
};

}  // namespace

TEST_F(ConsoleTest, HelpTextIsExact) {
  const std::string help =
      " \n"
      " help, h                - список команд\n"
      " \n"
      " version, v             - версия сервера\n"
      " \n"
      " client version, cv     - минимальная версия МП, совместимая с сервером\n"
      " \n"
      " exit                   - завершить работу сервера\n"
      " \n"
      " halt                   - освободить все захваченные заказы и завершить работу сервера\n"
      " \n"
      " count locked, cl       - количество захваченных заказов\n"
      " \n"
      " list locked, ll        - список захваченных заказов\n"
      " \n"
      " unlock all, ua         - освободить все захваченные заказы\n"
      " \n"
      " unlock user <login>,   - освободить заказы, захваченные указанным логином\n"
      " uu <login>\n"
      " \n"
      " list users, lu         - список логинов\n"
      " \n"
      " list connected, lc     - список подключенных логинов\n"
      " \n"
      " request count, rc      - текущее количество обрабатываемых запросов от МП\n"
      " \n"
      " max request count, mrc - макс. количество одновременно обрабатываемых запросов от МП\n"
      " \n"
      " clear log              - очистить журнал работы сервера\n"
      " \n";
  EXPECT_EQ(Command("help"), help);
  EXPECT_EQ(Command("h"), help);
}

TEST_F(ConsoleTest, CommandsPrintTheirAnswers) {
  struct TCase {
    const char* line;
    const char* output;
  };
  const TCase cases[] = {
      {"version", " Версия 2.25\n"},
      {"v", " Версия 2.25\n"},
      {"client version", " Мин. версия МП 2.57\n"},
      {"cv", " Мин. версия МП 2.57\n"},
      {"list zap files", " Список пуст\n"},
      {"lzf", " Список пуст\n"},
      {"", ""},     // a blank line prints nothing
      {"   ", ""},  // nor does a line of blanks
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.line + "\"");
    EXPECT_EQ(Command(c.line), c.output);
  }
}

TEST_F(ConsoleTest, WrongCommandsAreNamedAsTyped) {
  const char* const wrong[] = {
      " exit",           // blanks make another line
      "exit ",
      "Exit",            // case counts
      "uu",              // an argument command without its argument
      "unlock user",     // "user" without a login
      "help me",         // no command takes an argument this way
      "\tv",             // a tab is no blank
  };
  for (const char* line : wrong) {
    SCOPED_TRACE(std::string("\"") + line + "\"");
    EXPECT_EQ(WithoutStamps(Command(line)), std::string(" Неверная команда ") + line + "\n");
  }
  EXPECT_TRUE(server_.Running());
  EXPECT_EQ(server_.Log().find("Неверная команда"), std::string::npos);  // never logged
}

TEST_F(ConsoleTest, ListZapFilesShowsOrderFiles) {
  for (const char* name : {"675.ZAP", "676.zap", ".ZAP", "заказ.ZAP", "notes.txt"})
    std::ofstream(server_.Dir() + "/" + name) << "x";
  std::filesystem::create_directory(server_.Dir() + "/folder.ZAP");  // not a file

  const std::string output = Command("lzf");
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(output.substr(start, end - start));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.back(), " Всего файлов: 4");
  lines.pop_back();
  std::sort(lines.begin(), lines.end());  // in the file system's order
  EXPECT_EQ(lines, (std::vector<std::string>{" .ZAP", " 675.ZAP", " 676.zap", " заказ.ZAP"}));
}

TEST_F(ConsoleTest, ClearLogLeavesThreeLines) {
  EXPECT_EQ(Command("clear log"), "");
  const std::vector<std::string> log = server_.LogMessages();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "Лог-файл " + server_.LogPath() + " cоздан заново.");
  EXPECT_EQ(log[1].size(), std::string("====== 12.12.26 13:39:26 ======").size());
  EXPECT_EQ(log[1].substr(0, 7), "====== ");
  EXPECT_EQ(log[2], "Журнал очищен");
}

TEST(ConsoleStop, ExitAndHaltStopTheServer) {
  for (const char* command : {"exit", "halt"}) {
    SCOPED_TRACE(command);
    ServerProcess server;
    ASSERT_TRUE(server.StartAndWait());
    // Nothing after the stopping command is read.
    server.SendRaw(std::string(command) + "\nversion\n");
    EXPECT_EQ(server.WaitExit(), 0);
    EXPECT_EQ(server.Output().find("Версия"), std::string::npos);
    const std::vector<std::string> log = server.LogMessages();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], std::string("Выполнена команда ") + command);
    EXPECT_EQ(log.back(), "Работа HTTP сервера завершена");
  }
}
