/*
 * Wraps the SQLite C API for the vault: statements that bind values and read typed columns,
 * transactions that roll back when destroyed uncommitted, and the mapping of engine return codes
 * to BrenikError. Every failing call here turns its code into an error through error_from.
 * Full-disk and I/O codes become I/O errors carrying an errno, and other codes become database
 * errors. guard_shared_memory swaps the unix file layer's mmap once, so that shared writable
 * mappings get their disk space reserved. Transaction::atomic nests as a savepoint when the
 * connection already has a transaction open.
 */
#include "brenik/vault/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <utility>

namespace brenik::vault::sql {
namespace {

// Names a column's storage class for column_type's mismatch message; any code not listed reads as
// "Null".
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// The engine's "copy this value" destructor, spelled without its macro's C cast.
sqlite3_destructor_type transient() {
  // The engine takes this value to mean it must copy the bytes before the bind returns, so the
  // bound text need not outlive the call.
  return reinterpret_cast<sqlite3_destructor_type>(static_cast<std::intptr_t>(-1));
}

using MmapCall = void* (*)(void*, size_t, int, int, int, off_t);
MmapCall g_mmap = nullptr;  // the engine's own, set once before any connection

// The engine's mmap, for its shared-memory index (and the database's own
// mapping, which is read-only): a shared writable mapping gets its space
// first, so no page of it is a hole the disk cannot fill later.
void* allocating_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  // Only shared writable mappings of a real descriptor get space reserved; read-only, private and
  // anonymous (fd -1) mappings go straight through.
  if ((prot & PROT_WRITE) != 0 && (flags & MAP_SHARED) != 0 && fd >= 0) {
    int rc;
    do {
      // Mode 0 allocates every block of [offset, offset + length), so a full disk shows up here as
      // a failed mapping rather than later, inside a store; EINTR is retried.
      rc = ::fallocate(fd, 0, offset, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    // File systems without fallocate have no holes to fear from it.
    if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return MAP_FAILED;
  }
  return g_mmap(addr, length, prot, flags, fd, offset);
}

BrenikError disk_error(sqlite3* conn, int rc, std::string message) {
  // An extended code keeps its primary code in the low byte: SQLITE_IOERR_WRITE (778) masks to
  // SQLITE_IOERR (10).
  const int primary = rc & 0xff;
  const int sys = conn != nullptr ? sqlite3_system_errno(conn) : 0;
  // A full database always reports ENOSPC, whatever errno the engine saw.
  if (primary == SQLITE_FULL) return BrenikError::io_message(std::move(message), ENOSPC);
  if (sys != 0) message = fmt::format("{} ({})", message, std::strerror(sys));
  // Without a system errno the error still carries EIO, so it is always an I/O error with a
  // nonzero code.
  return BrenikError::io_message(std::move(message), sys != 0 ? sys : EIO);
}

}  // namespace

void guard_shared_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
    // Without a system-call table (version below 3 or no getter), nothing is patched and mappings
    // keep the engine's behaviour.
    if (unix_vfs == nullptr || unix_vfs->iVersion < 3 || unix_vfs->xGetSystemCall == nullptr) return;
    // The table of system calls is shared by every unix file layer of the engine.
    g_mmap = reinterpret_cast<MmapCall>(unix_vfs->xGetSystemCall(unix_vfs, "mmap"));
    if (g_mmap == nullptr) return;
    unix_vfs->xSetSystemCall(unix_vfs, "mmap", reinterpret_cast<sqlite3_syscall_ptr>(allocating_mmap));
  });
}

// Example: when rc is SQLITE_IOERR_FSYNC but the connection last recorded SQLITE_BUSY, own is
// false, so the text comes from sqlite3_errstr and the connection's errno is not read.
BrenikError error_from(sqlite3* conn, int rc) {
  // The connection's message belongs to this failure only when its code agrees;
  // otherwise the engine reported none for it.
  const bool own = conn != nullptr && (sqlite3_errcode(conn) & 0xff) == (rc & 0xff);
  const int primary = rc & 0xff;
  if (primary == SQLITE_FULL || primary == SQLITE_IOERR) {
    return disk_error(own ? conn : nullptr, rc, own ? sqlite3_errmsg(conn) : sqlite3_errstr(rc));
  }
  // A code that does not match gets an empty message rather than a stale one from another failure.
  if (!own) return BrenikError::database(rc, "");
  return BrenikError::database(rc, sqlite3_errmsg(conn));
}

// sqlite3_exec runs each statement in the text in turn, unlike Statement::prepare, which refuses a
// second one.
Status exec(sqlite3* conn, const char* sql) {
  int rc = sqlite3_exec(conn, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(error_from(conn, rc));
  return {};
}

Result<Statement> Statement::prepare(sqlite3* conn, std::string_view sql) {
  return prepare_with(conn, sql, 0);
}

Result<Statement> Statement::prepare_persistent(sqlite3* conn, std::string_view sql) {
  return prepare_with(conn, sql, SQLITE_PREPARE_PERSISTENT);
}

Result<Statement> Statement::prepare_with(sqlite3* conn, std::string_view sql, unsigned flags) {
  // The engine's length parameter is an int; longer text is refused here rather than being cut
  // short by the cast.
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
    return fail(BrenikError::database(SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)));
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // tail points just past the first statement. For text holding only white space or comments, stmt
  // stays null, and step then reports no rows.
  int rc = sqlite3_prepare_v3(conn, sql.data(), static_cast<int>(sql.size()), flags, &stmt, &tail);
  if (rc != SQLITE_OK) return fail(error_from(conn, rc));
  Statement result(conn, stmt);
  // A second statement in the text would be silently ignored; refuse it.
  std::string_view rest = sql.substr(static_cast<std::size_t>(tail - sql.data()));
  // Trailing white space and semicolons pass. Anything else is prepared again: "SELECT 1; -- done"
  // leaves extra null and passes, while "SELECT 1; SELECT 2" fails.
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    sqlite3_stmt* extra = nullptr;
    int rc2 = sqlite3_prepare_v2(conn, rest.data(), static_cast<int>(rest.size()), &extra, nullptr);
    if (rc2 != SQLITE_OK || extra != nullptr) {
      // The error return destroys result, which finalizes the first statement as well.
      sqlite3_finalize(extra);
      return fail(BrenikError::database_message("Multiple statements provided"));
    }
  }
  return result;
}

Statement::Statement(Statement&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

// The statement held before is finalized before the other's is taken over; the self check keeps a
// self-move from finalizing the statement it keeps.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    conn_ = std::exchange(other.conn_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Status Statement::bind(int index, std::string_view text) {
  // An empty view may have no data pointer, which the engine would bind as NULL.
  const char* data = text.data() != nullptr ? text.data() : "";
  int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), transient(), SQLITE_UTF8);
  if (rc != SQLITE_OK) return fail(error_from(conn_, rc));
  return {};
}

Status Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return fail(error_from(conn_, rc));
  return {};
}

Status Statement::bind(int index, const std::optional<std::string>& text) {
  if (text) return bind(index, std::string_view(*text));
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return fail(error_from(conn_, rc));
  return {};
}

Result<bool> Statement::step() {
  // A null statement comes from text with nothing to run.
  if (stmt_ == nullptr) return false;  // empty text: nothing to run
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error_from(conn_, rc));
}

// The loop steps until done and drops rows. It resets on both the error and the success path, so
// the statement is never left mid-run and can be stepped again.
Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) {
      reset();
      return fail(std::move(row.error()));
    }
    if (!*row) break;
  }
  reset();
  return {};
}

void Statement::reset() { sqlite3_reset(stmt_); }

Result<int> Statement::column_type(int index, int wanted, bool null_ok) {
  // The index is checked before sqlite3_column_type is asked about it.
  if (index < 0 || index >= sqlite3_column_count(stmt_)) {
    return fail(BrenikError::database_message(fmt::format("Invalid column index: {}", index)));
  }
  int type = sqlite3_column_type(stmt_, index);
  // The type is returned so that column_optional_text can tell NULL from TEXT.
  if (type == wanted || (null_ok && type == SQLITE_NULL)) return type;
  const char* name = sqlite3_column_name(stmt_, index);
  return fail(BrenikError::database_message(fmt::format("Invalid column type {} at index: {}, name: {}",
                                                        type_name(type), index, name ? name : "")));
}

Result<std::int64_t> Statement::column_int64(int index) {
  auto type = column_type(index, SQLITE_INTEGER, false);
  if (!type) return fail(std::move(type.error()));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<double> Statement::column_double(int index) {
  auto type = column_type(index, SQLITE_FLOAT, false);
  if (!type) return fail(std::move(type.error()));
  return sqlite3_column_double(stmt_, index);
}

Result<std::string> Statement::column_text(int index) {
  auto type = column_type(index, SQLITE_TEXT, false);
  if (!type) return fail(std::move(type.error()));
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  // A TEXT column yields a null pointer only when memory runs out, so that is the error reported.
  if (text == nullptr) return fail(BrenikError::database(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM)));
  // The byte count is taken after the text is fetched, so it matches those bytes; embedded NULs
  // are kept.
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  return std::string(reinterpret_cast<const char*>(text), size);
}

Result<std::optional<std::string>> Statement::column_optional_text(int index) {
  auto type = column_type(index, SQLITE_TEXT, true);
  if (!type) return fail(std::move(type.error()));
  if (*type == SQLITE_NULL) return std::optional<std::string>();
  auto text = column_text(index);
  if (!text) return fail(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<Transaction> Transaction::begin_immediate(sqlite3* conn) {
  // IMMEDIATE takes the write lock at once, so a busy database fails here rather than at the first
  // write.
  if (auto s = exec(conn, "BEGIN IMMEDIATE"); !s) return fail(std::move(s.error()));
  return Transaction(conn, false);
}

Result<Transaction> Transaction::begin_read(sqlite3* conn) {
  if (auto s = exec(conn, "BEGIN"); !s) return fail(std::move(s.error()));
  return Transaction(conn, false);
}

Result<Transaction> Transaction::atomic(sqlite3* conn) {
  // Autocommit on means no transaction is open, so one is begun; otherwise a savepoint nests
  // inside the caller's.
  if (sqlite3_get_autocommit(conn) != 0) return begin_immediate(conn);
  if (auto s = exec(conn, "SAVEPOINT brenik_atomic"); !s) return fail(std::move(s.error()));
  return Transaction(conn, true);
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), savepoint_(other.savepoint_) {}

// A transaction that was never committed rolls back here. The autocommit check skips ROLLBACK once
// the engine has already ended the transaction.
Transaction::~Transaction() {
  if (conn_ == nullptr) return;
  if (savepoint_) {
    // Fails harmlessly when an error already rolled back the caller's transaction.
    sqlite3_exec(conn_, "ROLLBACK TO brenik_atomic; RELEASE brenik_atomic", nullptr, nullptr, nullptr);
  } else if (sqlite3_get_autocommit(conn_) == 0) {
    sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Status Transaction::commit() {
  if (auto s = exec(conn_, savepoint_ ? "RELEASE brenik_atomic" : "COMMIT"); !s) {
    return fail(std::move(s.error()));
  }
  // A cleared connection tells the destructor there is nothing to roll back; a failed commit keeps
  // it set, so destruction still rolls back.
  conn_ = nullptr;
  return {};
}

}  // namespace brenik::vault::sql
