#pragma once
// support/Database.h: one SQLite database file, reached only through transactions.
//
// TDatabase is a connection to one file, opened with a write-ahead log (WAL), foreign
// keys enforced and synchronous=NORMAL: a committed transaction survives the end of the
// process however it comes (kill -9 included), and a crash never leaves a transaction
// half-written. (A power cut may take back the last commits that the system had not yet
// written out; the file stays whole.) A commit only appends to the log; copying the log
// into the file (a checkpoint, which waits for the disk) is left to a thread of the
// database's own, with a connection of its own, once the log has grown by
// CheckpointFrames pages, so no transaction waits for it.
// Everything is done inside a TTransaction, which holds the database's lock (databaseLock_)
// from its BEGIN to its COMMIT or ROLLBACK: transactions of several threads run one after
// the other and never mix their statements. A transaction waits for that lock, and then
// for the file's write lock that another connection (another process) may hold, for at
// most the time its caller gives (DefaultTransactionWait unless said otherwise), and
// fails when it passes; EndWaitsBy cuts every wait, the running ones included, short at
// one deadline (the stop uses it). Any lock may be held when a transaction
// starts; no other lock of the server is taken while it runs (only the checkpoint
// thread's own, briefly, to wake it).
// Failures throw TDatabaseError with SQLite's message. A transaction that is not
// committed is rolled back when it ends, so a failed change leaves the file as it was.
//
// MigrateSchema brings a file's schema to the server's version, one numbered step at a
// time, remembering the version in the table schema_version.
//
// Text columns hold UTF-8; the callers convert their code page 1251 texts at the border.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

constexpr std::chrono::milliseconds DefaultTransactionWait{5000};

// An exclusive lock whose waiter may give up at a deadline (for std::lock_guard and
// std::unique_lock). Built from a mutex and a condition variable, whose waits the thread
// checker follows (it does not follow the timed wait of std::timed_mutex).
class TTimedLock {
 public:
  using TTime = std::chrono::steady_clock::time_point;

  void lock();
  // False (and not taken) when the lock is not had by deadline, or by the latest wait
  // end that EndWaitsBy has set, whichever comes first.
  bool try_lock_until(TTime deadline);
  void unlock();
  // From now on no timed wait lasts past deadline; the waiters of the moment give up by
  // it too. An earlier end set before stays.
  void EndWaitsBy(TTime deadline);
  // deadline, or the wait end EndWaitsBy has set when that comes first.
  TTime Bounded(TTime deadline);

 private:
  std::mutex stateLock_;
  std::condition_variable freed_;
  bool held_ = false;                  // guarded by stateLock_
  TTime waitsEnd_ = TTime::max();      // guarded by stateLock_
};

class TDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TDatabase {
 public:
  TDatabase();  // closed
  ~TDatabase();
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  // Opens the file at path (creating it when it is missing and create is set) and sets
  // WAL, foreign keys and the synchronous level. Throws TDatabaseError when it cannot, or
  // when the file is no SQLite database (garbage, or damaged as far as a quick check sees).
  void Open(const std::string& path, bool create = true);
  // Closes the file (a closed database stays closed: a later transaction throws). Waits for
  // a transaction that is running.
  void Close();
  // From now on no transaction waits past deadline, for the database's lock nor for
  // another process's write lock, and those waiting now give up by it too: the stop
  // sets it, so that neither the stop nor the requests it lets finish sit out the waits
  // of a busy database. Safe from any thread, whether the database is open or not.
  void EndWaitsBy(std::chrono::steady_clock::time_point deadline);

 private:
  friend class TTransaction;
  friend class TStatement;

  TTimedLock databaseLock_;  // held by a transaction from its start to its end
  sqlite3* db_ = nullptr;   // guarded by databaseLock_
  // Prepared statements not in use, by their SQL, kept for the next transaction that
  // runs the same SQL; guarded by databaseLock_.
  std::multimap<std::string, sqlite3_stmt*, std::less<>> idle_;
  // The checkpoint thread and its connection, while the database is open (see the .cpp).
  struct TCheckpointer;
  std::unique_ptr<TCheckpointer> checkpointer_;  // guarded by databaseLock_
};

class TStatement;

// One transaction: BEGIN IMMEDIATE on construction (so a writer never has to upgrade its
// lock later), COMMIT by Commit(), ROLLBACK when destroyed uncommitted. Construction
// throws TDatabaseError when the locks are not had within wait.
class TTransaction {
 public:
  explicit TTransaction(TDatabase& database,
                        std::chrono::milliseconds wait = DefaultTransactionWait);
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;

  // Runs sql (one or more statements, no parameters, rows ignored).
  void Execute(std::string_view sql);
  // One statement for binding and stepping; it must not outlive the transaction. A
  // statement's compiled form is kept for later transactions with the same SQL.
  TStatement Prepare(std::string_view sql);
  // Commits; throws TDatabaseError (the transaction is then rolled back) when it fails.
  void Commit();

 private:
  std::unique_lock<TTimedLock> hold_;
  TDatabase& database_;
};

class TStatement {
 public:
  TStatement(TStatement&& other) noexcept;
  TStatement& operator=(TStatement&&) = delete;
  ~TStatement();

  // Binds parameter index (1 is the first "?") to a text or an integer.
  TStatement& Bind(int index, std::string_view text);
  TStatement& Bind(int index, std::int64_t value);
  // Runs to the next row: true when there is one, false when the statement is done.
  bool Step();
  // Step() for a statement that gives no rows, then Reset() for the next binding.
  void Run();
  // Makes the statement ready to run again (bindings stay unless rebound).
  void Reset();

  // Columns of the current row, 0 first.
  std::string Text(int column) const;
  std::int64_t Integer(int column) const;

 private:
  friend class TTransaction;
  TStatement(TDatabase& database, std::string_view sql);

  TDatabase* database_;
  std::string sql_;
  sqlite3_stmt* statement_ = nullptr;
};

// Brings the schema to version migrations.size(): migrations[i] is the SQL that makes a
// file of version i one of version i + 1, and a file without the table schema_version has
// version 0. Runs inside transaction, which the caller commits. Returns the version the
// file had. Throws TDatabaseError when the file's version is newer than the server's.
int MigrateSchema(TTransaction& transaction, const std::vector<std::string>& migrations);
