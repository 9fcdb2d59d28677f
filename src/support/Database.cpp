#include "support/Database.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <new>
#include <thread>
#include <utility>

#include "platform/CodePage1251.h"

namespace {

// How long a statement of a connection without a transaction's own time (the checkpoint
// thread's) waits for a lock that another connection holds on the file.
constexpr int BusyTimeoutMs = 5000;

[[noreturn]] void Fail(sqlite3* db, std::string_view what) {
  throw TDatabaseError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

void Check(sqlite3* db, int code, std::string_view what) {
  if (code != SQLITE_OK) Fail(db, what);
}

// Opens a connection to the file at path with the given open flags and the busy time-out.
sqlite3* OpenConnection(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);  // closing a handle that failed to open is how SQLite frees it
    throw TDatabaseError(Utf8ToAnsi(path) + ": " + message);
  }
  sqlite3_busy_timeout(db, BusyTimeoutMs);
  return db;
}

void ExecuteOn(sqlite3* db, std::string_view sql) {
  const std::string text(sql);
  Check(db, sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), "SQL");
}

// How far the log grows (in pages) before the checkpoint thread copies it into the file.
constexpr int CheckpointFrames = 1000;

}  // namespace

// ---- The checkpoint thread ----

// Woken by a commit that leaves the log at CheckpointFrames pages or more, it runs a
// passive checkpoint on a connection of its own: transactions go on meanwhile, and the
// next one after a complete checkpoint starts the log from its beginning again.
struct TDatabase::TCheckpointer {
  explicit TCheckpointer(const std::string& path)
      : db(OpenConnection(path, SQLITE_OPEN_READWRITE)) {
    thread = std::thread(&TCheckpointer::Run, this);
  }
  ~TCheckpointer() {
    {
      std::lock_guard<std::mutex> guard(CheckpointLock);
      stop = true;
    }
    wake.notify_one();
    thread.join();
    sqlite3_close_v2(db);
  }

  // The main connection's hook after every commit.
  static int OnCommit(void* self, sqlite3*, const char*, int frames) {
    if (frames >= CheckpointFrames) {
      auto* checkpointer = static_cast<TCheckpointer*>(self);
      {
        std::lock_guard<std::mutex> guard(checkpointer->CheckpointLock);
        checkpointer->due = true;
      }
      checkpointer->wake.notify_one();
    }
    return SQLITE_OK;
  }

  void Run() {
    std::unique_lock<std::mutex> hold(CheckpointLock);
    while (true) {
      wake.wait(hold, [this] { return due || stop; });
      if (stop) return;
      due = false;
      hold.unlock();
      // A failure (a full disk, say) leaves the log as it is; the next commit tries again.
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      hold.lock();
    }
  }

  sqlite3* db;  // used by the thread only, after construction
  std::mutex CheckpointLock;
  std::condition_variable wake;
  bool due = false;   // guarded by CheckpointLock
  bool stop = false;  // guarded by CheckpointLock
  std::thread thread;
};

// ---- TTimedLock ----

void TTimedLock::lock() {
  std::unique_lock<std::mutex> state(stateLock_);
  freed_.wait(state, [this] { return !held_; });
  held_ = true;
}

bool TTimedLock::try_lock_until(TTime deadline) {
  std::unique_lock<std::mutex> state(stateLock_);
  while (held_) {
    // Woken by an unlock or by EndWaitsBy, which may have brought the end forward.
    const TTime end = std::min(deadline, waitsEnd_);
    if (std::chrono::steady_clock::now() >= end) return false;
    freed_.wait_until(state, end);
  }
  held_ = true;
  return true;
}

void TTimedLock::unlock() {
  {
    std::lock_guard<std::mutex> state(stateLock_);
    held_ = false;
  }
  freed_.notify_one();
}

void TTimedLock::EndWaitsBy(TTime deadline) {
  {
    std::lock_guard<std::mutex> state(stateLock_);
    waitsEnd_ = std::min(waitsEnd_, deadline);
  }
  freed_.notify_all();
}

TTimedLock::TTime TTimedLock::Bounded(TTime deadline) {
  std::lock_guard<std::mutex> state(stateLock_);
  return std::min(deadline, waitsEnd_);
}

// ---- TDatabase ----

TDatabase::TDatabase() = default;

TDatabase::~TDatabase() { Close(); }

void TDatabase::Open(const std::string& path, bool create) {
  std::lock_guard<TTimedLock> guard(databaseLock_);
  if (db_ != nullptr) throw TDatabaseError("the database is already open");
  sqlite3* db = OpenConnection(path, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0));
  try {
    if (sqlite3_db_readonly(db, "main") == 1) throw TDatabaseError(Utf8ToAnsi(path) + ": read-only");
    // The first statement reads the file's header: garbage fails here, a damaged page at
    // the check.
    ExecuteOn(db, "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;");
    sqlite3_stmt* check = nullptr;
    Check(db, sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr), path);
    const int checked = sqlite3_step(check);
    const std::string verdict = checked == SQLITE_ROW
        ? reinterpret_cast<const char*>(sqlite3_column_text(check, 0)) : sqlite3_errmsg(db);
    sqlite3_finalize(check);
    if (verdict != "ok") throw TDatabaseError(Utf8ToAnsi(path) + ": " + verdict);
    sqlite3_stmt* statement = nullptr;
    Check(db, sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &statement, nullptr),
          path);
    const bool wal = sqlite3_step(statement) == SQLITE_ROW &&
                     sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                                     "wal") == 0;
    sqlite3_finalize(statement);
    if (!wal) throw TDatabaseError(Utf8ToAnsi(path) + ": no write-ahead log");
    checkpointer_ = std::make_unique<TCheckpointer>(path);
    sqlite3_wal_hook(db, &TCheckpointer::OnCommit, checkpointer_.get());  // no automatic ones
  } catch (...) {
    sqlite3_close_v2(db);
    throw;
  }
  db_ = db;
}

void TDatabase::Close() {
  std::lock_guard<TTimedLock> guard(databaseLock_);
  for (const auto& [sql, statement] : idle_) sqlite3_finalize(statement);
  idle_.clear();
  checkpointer_.reset();  // first, so that the main connection, closing last, empties the log
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

void TDatabase::EndWaitsBy(std::chrono::steady_clock::time_point deadline) {
  databaseLock_.EndWaitsBy(deadline);
}

// ---- TTransaction ----

TTransaction::TTransaction(TDatabase& database, std::chrono::milliseconds wait)
    : hold_(database.databaseLock_, std::defer_lock), database_(database) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  if (!hold_.try_lock_until(deadline)) throw TDatabaseError("SQL: the database is busy");
  if (database_.db_ == nullptr) throw TDatabaseError("the database is closed");
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      database_.databaseLock_.Bounded(deadline) - std::chrono::steady_clock::now());
  sqlite3_busy_timeout(database_.db_, static_cast<int>(std::max<std::int64_t>(left.count(), 1)));
  ExecuteOn(database_.db_, "BEGIN IMMEDIATE");
}

TTransaction::~TTransaction() {
  // Still open: not committed (after a failed COMMIT SQLite may have ended it itself).
  if (sqlite3_get_autocommit(database_.db_) == 0)
    sqlite3_exec(database_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void TTransaction::Execute(std::string_view sql) { ExecuteOn(database_.db_, sql); }

TStatement TTransaction::Prepare(std::string_view sql) { return TStatement(database_, sql); }

void TTransaction::Commit() {
  ExecuteOn(database_.db_, "COMMIT");
}

// ---- TStatement ----

// Requires (all members): databaseLock_ held, by the transaction the statement belongs to.
TStatement::TStatement(TDatabase& database, std::string_view sql)
    : database_(&database), sql_(sql) {
  const auto idle = database.idle_.find(sql);
  if (idle != database.idle_.end()) {
    statement_ = idle->second;
    database.idle_.erase(idle);
    return;
  }
  sqlite3* db = database.db_;
  Check(db, sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr),
        "SQL");
}

TStatement::TStatement(TStatement&& other) noexcept
    : database_(other.database_),
      sql_(std::move(other.sql_)),
      statement_(std::exchange(other.statement_, nullptr)) {}

TStatement::~TStatement() {
  if (statement_ == nullptr) return;
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  try {
    database_->idle_.emplace(std::move(sql_), statement_);
  } catch (const std::bad_alloc&) {
    sqlite3_finalize(statement_);  // not kept: prepared anew next time
  }
}

TStatement& TStatement::Bind(int index, std::string_view text) {
  Check(database_->db_, sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8),
        "bind");
  return *this;
}

TStatement& TStatement::Bind(int index, std::int64_t value) {
  Check(database_->db_, sqlite3_bind_int64(statement_, index, value), "bind");
  return *this;
}

bool TStatement::Step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  Fail(database_->db_, "step");
}

void TStatement::Run() {
  Step();
  Reset();
}

void TStatement::Reset() { sqlite3_reset(statement_); }

std::string TStatement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

std::int64_t TStatement::Integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

// ---- Schema ----

int MigrateSchema(TTransaction& transaction, const std::vector<std::string>& migrations) {
  TStatement exists = transaction.Prepare(
      "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'schema_version'");
  int version = 0;
  if (exists.Step()) {
    TStatement read = transaction.Prepare("SELECT version FROM schema_version");
    if (!read.Step()) throw TDatabaseError("schema_version holds no version");
    version = static_cast<int>(read.Integer(0));
  } else {
    transaction.Execute("CREATE TABLE schema_version (version INTEGER NOT NULL);"
                        "INSERT INTO schema_version VALUES (0);");
  }
  const int latest = static_cast<int>(migrations.size());
  if (version > latest)
    throw TDatabaseError("версия базы данных "_cp + std::to_string(version) +
                         " новее версии сервера "_cp + std::to_string(latest));
  for (int step = version; step < latest; ++step) transaction.Execute(migrations[step]);
  transaction.Prepare("UPDATE schema_version SET version = ?")
      .Bind(1, static_cast<std::int64_t>(latest))
      .Run();
  return version;
}
