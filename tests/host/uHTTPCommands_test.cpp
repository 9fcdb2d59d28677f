// The split of a console line into a command word and its argument, and the commands
// given through the control channel.

#include "host/uHTTPCommands.h"

#include <gtest/gtest.h>

TEST(SplitCommand, CutsAtTheFirstBlank) {
  struct TCase {
    const char* name;
    std::string line, word, argument;
  };
  const TCase cases[] = {
      {"word and argument", "uu ivanov", "uu", "ivanov"},
      {"the argument keeps its blanks", "uu ivan ov ", "uu", "ivan ov "},
      {"an empty argument", "uu ", "uu", ""},
      {"a second blank starts the argument", "unlock  user", "unlock", " user"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto split = SplitCommand(c.line);
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->first, c.word);
    EXPECT_EQ(split->second, c.argument);
  }
  const char* const bad[] = {
      "uu",         // no blank
      " uu x",      // the blank comes first
      "",
      "uu\tivanov",  // a tab is no blank
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(SplitCommand(line).has_value());
  }
}

TEST(ExecuteControlCommand, AnswersWithTheConsoleOutputUntilACommandEndsTheLoop) {
  // Typed as UTF-8, answered as the UTF-8 the console would print; nothing is printed.
  const auto text = [](const std::string& line) {
    const std::optional<TControlReply> reply = ExecuteControlCommand(line);
    EXPECT_TRUE(reply && !reply->Failed) << line;
    return reply ? reply->Text : "(none)";
  };
  EXPECT_EQ(text("v"), " Версия 2.25\n");
  EXPECT_EQ(text("  "), "");
  // A command that throws has failed; its error is what it printed.
  const std::optional<TControlReply> failed = ExecuteControlCommand("import");
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->Failed);  // "import" alone is no command of any kind: a wrong command
  const std::optional<TControlReply> refused = ExecuteControlCommand("import goods");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->Failed);
  EXPECT_NE(refused->Text.find("import <вид> <файл>"), std::string::npos) << refused->Text;
  EXPECT_EQ(text("halt"), "");  // no captured orders: nothing to print
  // The loop has ended: no further line is carried out, from the channel or the console.
  EXPECT_FALSE(ExecuteControlCommand("v").has_value());
}
