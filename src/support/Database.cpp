#include "support/Database.h"

#include <sqlite3.h>

#include <utility>

#include "platform/CodePage1251.h"

namespace {

// How long a statement waits for a lock that another connection (a reader such as the
// sqlite3 tool) holds on the file.
constexpr int BusyTimeoutMs = 5000;

[[noreturn]] void Fail(sqlite3* db, std::string_view what) {
  throw TDatabaseError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

void Check(sqlite3* db, int code, std::string_view what) {
  if (code != SQLITE_OK) Fail(db, what);
}

void ExecuteOn(sqlite3* db, std::string_view sql) {
  const std::string text(sql);
  Check(db, sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), "SQL");
}

}  // namespace

// ---- TDatabase ----

TDatabase::~TDatabase() { Close(); }

void TDatabase::Open(const std::string& path) {
  std::lock_guard<std::mutex> guard(DatabaseLock);
  if (db_ != nullptr) throw TDatabaseError("the database is already open");
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   nullptr);
  try {
    Check(db, code, path);
    if (sqlite3_db_readonly(db, "main") == 1) throw TDatabaseError(path + ": read-only");
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    ExecuteOn(db, "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;");
    sqlite3_stmt* statement = nullptr;
    Check(db, sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &statement, nullptr),
          path);
    const bool wal = sqlite3_step(statement) == SQLITE_ROW &&
                     sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                                     "wal") == 0;
    sqlite3_finalize(statement);
    if (!wal) Fail(db, path + ": no write-ahead log");
  } catch (...) {
    sqlite3_close_v2(db);  // closing a handle that failed to open is how SQLite frees it
    throw;
  }
  db_ = db;
}

void TDatabase::Close() {
  std::lock_guard<std::mutex> guard(DatabaseLock);
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

// ---- TTransaction ----

TTransaction::TTransaction(TDatabase& database) : hold_(database.DatabaseLock), db_(database.db_) {
  if (db_ == nullptr) throw TDatabaseError("the database is closed");
  ExecuteOn(db_, "BEGIN IMMEDIATE");
  open_ = true;
}

TTransaction::~TTransaction() {
  // After a failed COMMIT SQLite may already have ended the transaction itself.
  if (open_ && sqlite3_get_autocommit(db_) == 0)
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void TTransaction::Execute(std::string_view sql) { ExecuteOn(db_, sql); }

TStatement TTransaction::Prepare(std::string_view sql) { return TStatement(db_, sql); }

void TTransaction::Commit() {
  ExecuteOn(db_, "COMMIT");
  open_ = false;
}

// ---- TStatement ----

TStatement::TStatement(sqlite3* db, std::string_view sql) : db_(db) {
  Check(db_, sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr),
        "SQL");
}

TStatement::TStatement(TStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

TStatement::~TStatement() { sqlite3_finalize(statement_); }

TStatement& TStatement::Bind(int index, std::string_view text) {
  Check(db_, sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8),
        "bind");
  return *this;
}

TStatement& TStatement::Bind(int index, std::int64_t value) {
  Check(db_, sqlite3_bind_int64(statement_, index, value), "bind");
  return *this;
}

bool TStatement::Step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  Fail(db_, "step");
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
