// Thin RAII helpers over the SQLite C API, shared by the index and by callers
// that run statements of their own on a VaultDb's connection.
//
// Every engine failure becomes a Database error with the connection's message.
// A Statement finalises itself when destroyed; a Transaction rolls back when
// destroyed without commit(). Neither is thread-safe; use them on the thread
// that uses the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brenik/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace brenik::vault::sql {

// The Database error for a failed call on conn that returned rc.
BrenikError error_from(sqlite3* conn, int rc);

// Runs one or more statements that take no parameters and return no rows.
Status exec(sqlite3* conn, const char* sql);

class Statement {
 public:
  static Result<Statement> prepare(sqlite3* conn, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in "?1".
  Status bind(int index, std::string_view text);
  Status bind(int index, std::int64_t value);
  Status bind(int index, const std::optional<std::string>& text);  // absent binds NULL

  // true when a row is ready, false when the statement is done.
  Result<bool> step();
  // step() until done, for statements that return no rows.
  Status run();
  // Ready for another step() with new bindings.
  void reset();

  // Columns are numbered from 0. Reading a column of another type fails with
  // "Invalid column type {} at index: {}, name: {}".
  Result<std::int64_t> column_int64(int index);
  Result<std::string> column_text(int index);
  Result<std::optional<std::string>> column_optional_text(int index);

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  Statement(sqlite3* conn, sqlite3_stmt* stmt) : conn_(conn), stmt_(stmt) {}
  sqlite3* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when destroyed uncommitted.
class Transaction {
 public:
  static Result<Transaction> begin_immediate(sqlite3* conn);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(sqlite3* conn) : conn_(conn) {}
  sqlite3* conn_ = nullptr;
};

}  // namespace brenik::vault::sql
