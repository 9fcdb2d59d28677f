#include "support/Database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePage1251.h"
#include "testing/TempDir.h"

namespace {

// A fresh folder of its own, removed with everything in it at the end.
class DatabaseTest : public ::testing::Test {
 protected:
  std::string File() const { return folder_.File("test.db"); }

  std::int64_t Count(TDatabase& db, const std::string& table) {
    TTransaction transaction(db);
    TStatement count = transaction.Prepare("SELECT count(*) FROM " + table);
    count.Step();
    return count.Integer(0);
  }

  TTempDir folder_{"mp-database-test"};
};

const std::vector<std::string> TwoSteps = {
    "CREATE TABLE a (x INTEGER);",
    "CREATE TABLE b (y TEXT);",
};

TEST_F(DatabaseTest, MigrationRunsEachStepOnceAndRemembersTheVersion) {
  TDatabase db;
  db.Open(File());
  {
    TTransaction transaction(db);
    EXPECT_EQ(MigrateSchema(transaction, {TwoSteps[0]}), 0);  // a new file
    transaction.Commit();
  }
  {
    TTransaction transaction(db);
    EXPECT_EQ(MigrateSchema(transaction, TwoSteps), 1);  // only the second step runs
    transaction.Commit();
  }
  db.Close();
  db.Open(File());
  TTransaction transaction(db);
  EXPECT_EQ(MigrateSchema(transaction, TwoSteps), 2);
}

TEST_F(DatabaseTest, FileOfANewerSchemaIsRefusedUnchanged) {
  TDatabase db;
  db.Open(File());
  {
    TTransaction transaction(db);
    MigrateSchema(transaction, TwoSteps);
    transaction.Commit();
  }
  TTransaction transaction(db);
  try {
    MigrateSchema(transaction, {TwoSteps[0]});
    FAIL() << "a newer file was taken";
  } catch (const TDatabaseError& e) {
    EXPECT_EQ(AnsiToUtf8(e.what()), "версия базы данных 2 новее версии сервера 1");
  }
}

// A transaction that is not committed leaves nothing behind, also after a failing
// statement; the next transaction works on the file as it was.
TEST_F(DatabaseTest, UncommittedTransactionIsRolledBack) {
  TDatabase db;
  db.Open(File());
  {
    TTransaction transaction(db);
    transaction.Execute("CREATE TABLE t (x INTEGER NOT NULL)");
    transaction.Commit();
  }
  {
    TTransaction transaction(db);
    transaction.Execute("INSERT INTO t VALUES (1)");
  }
  try {
    TTransaction transaction(db);
    transaction.Execute("INSERT INTO t VALUES (2)");
    transaction.Execute("INSERT INTO t VALUES (NULL)");
    transaction.Commit();
    FAIL() << "a NULL went into a NOT NULL column";
  } catch (const TDatabaseError&) {
  }
  EXPECT_EQ(Count(db, "t"), 0);
}

// Foreign keys are enforced: removing a parent removes the rows that follow it.
TEST_F(DatabaseTest, ForeignKeysAreOn) {
  TDatabase db;
  db.Open(File());
  TTransaction transaction(db);
  transaction.Execute(
      "CREATE TABLE p (id INTEGER PRIMARY KEY);"
      "CREATE TABLE c (p INTEGER NOT NULL REFERENCES p (id) ON DELETE CASCADE);"
      "INSERT INTO p VALUES (1); INSERT INTO c VALUES (1); DELETE FROM p;");
  TStatement count = transaction.Prepare("SELECT count(*) FROM c");
  count.Step();
  EXPECT_EQ(count.Integer(0), 0);
  EXPECT_THROW(transaction.Execute("INSERT INTO c VALUES (7)"), TDatabaseError);
}

TEST_F(DatabaseTest, TextsAndIntegersComeBackAsBound) {
  TDatabase db;
  db.Open(File());
  TTransaction transaction(db);
  transaction.Execute("CREATE TABLE t (s TEXT, n INTEGER)");
  const std::string text("a\0b\xD0\x96", 5);  // an embedded NUL survives
  transaction.Prepare("INSERT INTO t VALUES (?, ?)").Bind(1, text).Bind(2, std::int64_t{1} << 40).Run();
  TStatement read = transaction.Prepare("SELECT s, n FROM t");
  ASSERT_TRUE(read.Step());
  EXPECT_EQ(read.Text(0), text);
  EXPECT_EQ(read.Integer(1), std::int64_t{1} << 40);
  EXPECT_FALSE(read.Step());
}

TEST_F(DatabaseTest, FilesThatCannotBeOpenedAreErrors) {
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"a folder", folder_.Path()},
      {"in a missing folder", folder_.File("missing/test.db")},
      {"not a database", folder_.File("text.db")},
  };
  {
    FILE* text = fopen(folder_.File("text.db").c_str(), "w");
    fputs("this is no database file, just some text long enough to be read as a header....",
          text);
    fclose(text);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDatabase db;
    EXPECT_THROW(db.Open(c.path), TDatabaseError);
    EXPECT_THROW(TTransaction{db}, TDatabaseError);  // it stays closed
  }
}

// A transaction given a wait fails when the locks are not had within it: the file's write
// lock held by another connection, or the database's own lock held by another thread.
TEST_F(DatabaseTest, TransactionFailsWhenItsWaitPasses) {
  using namespace std::chrono_literals;
  TDatabase db;
  db.Open(File());
  TDatabase other;
  other.Open(File());
  {
    TTransaction holder(other);
    EXPECT_THROW(TTransaction(db, 20ms), TDatabaseError) << "the file is locked";
  }
  {
    TTransaction holder(db);
    std::thread([&] { EXPECT_THROW(TTransaction(db, 20ms), TDatabaseError); }).join();
  }
  TTransaction(db, 20ms).Commit();  // both free again
}

// EndWaitsBy cuts the default 5 s wait short: a transaction already waiting for the lock
// another thread holds, and a later one waiting for the file's lock another connection
// holds, both give up by the end it sets; a free database is still had after it.
TEST_F(DatabaseTest, EndWaitsByCutsRunningAndLaterWaitsShort) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  TDatabase db;
  db.Open(File());
  TDatabase other;
  other.Open(File());
  const Clock::time_point start = Clock::now();
  std::optional<TTransaction> holder(std::in_place, db);
  std::thread waiter([&] { EXPECT_THROW(TTransaction{db}, TDatabaseError); });
  std::this_thread::sleep_for(50ms);
  db.EndWaitsBy(Clock::now() + 50ms);
  waiter.join();
  holder.reset();
  {
    TTransaction fileLock(other);
    EXPECT_THROW(TTransaction{db}, TDatabaseError);
  }
  EXPECT_LT(Clock::now() - start, 4s) << "a wait ran its full 5 s";
  TTransaction(db).Commit();
}

TEST_F(DatabaseTest, ClosedDatabaseRefusesTransactions) {
  TDatabase db;
  db.Open(File());
  db.Close();
  EXPECT_THROW(TTransaction{db}, TDatabaseError);
}

}  // namespace
