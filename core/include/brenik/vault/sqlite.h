// Thin RAII helpers over the SQLite C API, shared by the index and by callers
// that run statements of their own on a VaultDb's connection.
//
// Every engine failure becomes a Database error with the connection's message.
// A Statement finalises itself when destroyed; a Transaction rolls back when
// destroyed without commit(). Neither is thread-safe; use them on the thread
// that uses the connection, and destroy them before the connection's VaultDb.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brenik/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace brenik::vault::sql {

// The Database error for a failed call on conn that returned rc: the engine's
// message for the connection, or "Error code {}: {}" when there is none. A
// full disk or a failing one (SQLITE_FULL, SQLITE_IOERR) is the Io error it
// is: the engine's message, with the system's reason where it kept one, and
// ENOSPC or the system's errno.
BrenikError error_from(sqlite3* conn, int rc);

// Makes the engine allocate the disk space of its shared-memory index before
// it maps it. The engine grows that file by writing one byte per 4 KiB page,
// which on a file system with smaller blocks leaves holes; the first touch of
// a hole on a full disk ends the process with SIGBUS. With the guard, each
// shared writable mapping is allocated whole first (fallocate), and a disk
// that cannot hold it fails the statement with an Io error instead. Call it
// before the first connection is opened; later calls do nothing. Process-wide.
void guard_shared_memory();

// Runs one or more statements that take no parameters; rows are discarded.
Status exec(sqlite3* conn, const char* sql);

class Statement {
 public:
  static Result<Statement> prepare(sqlite3* conn, std::string_view sql);
  // For statements run many times on one connection (kept in a cache).
  static Result<Statement> prepare_persistent(sqlite3* conn, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in "?1". Text is copied by the engine.
  Status bind(int index, std::string_view text);
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, std::int64_t value);
  Status bind(int index, const std::optional<std::string>& text);  // absent binds NULL

  // true when a row is ready, false when the statement is done.
  Result<bool> step();
  // step() until done, for statements that return no rows; then reset().
  Status run();
  // Ready for another step(); bindings are kept until bound again. Ends the
  // statement's read of the database, so a half-read statement holds no lock.
  void reset();

  // Columns are numbered from 0. Reading a column of another type fails with
  // "Invalid column type {} at index: {}, name: {}".
  Result<std::int64_t> column_int64(int index);
  Result<double> column_double(int index);
  Result<std::string> column_text(int index);
  Result<std::optional<std::string>> column_optional_text(int index);

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  Statement(sqlite3* conn, sqlite3_stmt* stmt) : conn_(conn), stmt_(stmt) {}
  static Result<Statement> prepare_with(sqlite3* conn, std::string_view sql, unsigned flags);
  Result<int> column_type(int index, int wanted, bool null_ok);
  sqlite3* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// One unit of work on a connection, rolled back when destroyed uncommitted.
// begin_immediate always opens a transaction (failing inside an open one);
// atomic opens one when none is open and a savepoint inside a caller's
// transaction, so it nests. begin_read opens a deferred one, for reads that
// must all see one moment of the database: the first read fixes it.
class Transaction {
 public:
  static Result<Transaction> begin_immediate(sqlite3* conn);
  static Result<Transaction> begin_read(sqlite3* conn);
  static Result<Transaction> atomic(sqlite3* conn);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // COMMIT (or RELEASE of the savepoint). On failure the work is still open
  // and is rolled back when the Transaction is destroyed.
  Status commit();

 private:
  Transaction(sqlite3* conn, bool savepoint) : conn_(conn), savepoint_(savepoint) {}
  sqlite3* conn_ = nullptr;
  bool savepoint_ = false;
};

}  // namespace brenik::vault::sql
