/*
 * Tests the SQLite wrapper (exec, Statement, error_from, BrenikError and Transaction) against real
 * in-memory databases. The SqlTest fixture opens a fresh connection for each test and creates one
 * table t. Its count helper reads results back through Statement itself. The tests cover the
 * compile options the linked library must carry, how engine result codes map to ErrorKind values
 * and messages, how values round-trip through binding and typed column reads, and how a
 * Transaction rolls back on destruction unless committed. They also check that a Transaction nests
 * as a savepoint when the connection is already inside a transaction.
 */
#include "brenik/vault/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <string>

namespace brenik::vault::sql {
namespace {

// An in-memory connection, closed at the end of each test.
class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ":memory:" gives each test a private empty database that disappears on close, so no test
    // sees another's rows. A fatal failure in SetUp keeps the test body from running.
    ASSERT_EQ(sqlite3_open_v2(":memory:", &conn_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    // Every fixture test starts from this empty table, so the rows a test inserts are the only
    // rows count sees.
    ASSERT_TRUE(exec(conn_, "CREATE TABLE t (a TEXT, b INTEGER)"));
  }
  // close_v2 rather than close: if a Statement still lives, the connection becomes a zombie and is
  // freed when that statement is finalized, instead of the close failing with SQLITE_BUSY.
  void TearDown() override { sqlite3_close_v2(conn_); }

  // value_or(false) and value_or(-1) turn a failed step or read into a reported failure plus a -1
  // count instead of unwrapping an error. EXPECT is used because ASSERT cannot return from a
  // function that returns a value.
  std::int64_t count(const char* table) {
    // The table name is spliced into the SQL text because identifiers cannot be bound. Callers
    // pass only the literal "t".
    auto stmt = Statement::prepare(conn_, std::string("SELECT count(*) FROM ") + table);
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->column_int64(0).value_or(-1);
  }

  sqlite3* conn_ = nullptr;
};

// Fails when the library loaded at run time does not match the header or lacks any option listed
// below.
TEST(SqliteLibrary, IsRecentAndBuiltWithTheIndexOptions) {
  // The integer form of the version allows a numeric minimum. The readable string is printed on
  // failure.
  EXPECT_GE(sqlite3_libversion_number(), 3048000) << sqlite3_libversion();
  // A mismatch means the program links against a different SQLite than its headers describe.
  EXPECT_STREQ(sqlite3_libversion(), SQLITE_VERSION) << "header and library differ";
  // sqlite3_compileoption_used takes the name without its SQLITE_ prefix and returns 1 only if the
  // option was set at build time.
  for (const char* option : {"ENABLE_FTS5", "ENABLE_SNAPSHOT", "DEFAULT_WAL_SYNCHRONOUS=1", "DQS=0", "DEFAULT_MEMSTATUS=0"}) {
    EXPECT_EQ(sqlite3_compileoption_used(option), 1) << option;
  }
  // Multi-thread mode per connection needs a thread-safe build.
  EXPECT_NE(sqlite3_threadsafe(), 0);

  sqlite3* conn = nullptr;
  // A separate connection, because this is a plain TEST with no fixture.
  ASSERT_EQ(sqlite3_open(":memory:", &conn), SQLITE_OK);
  // Proves the FTS5 module actually works, beyond its option name being listed.
  EXPECT_TRUE(exec(conn, "CREATE VIRTUAL TABLE f USING fts5(x)"));
  // With DQS=0 a double-quoted word is an identifier, never a string.
  EXPECT_FALSE(exec(conn, "SELECT \"no such column\""));
  sqlite3_close(conn);
}

// A disk that is full or fails is the input/output error it is; the
// engine's other failures stay database errors.
TEST_F(SqlTest, AFullOrFailingDiskIsAnIoError) {
  // With only two pages allowed, the 100000-byte blob cannot fit, so SQLite reports SQLITE_FULL
  // without any real disk filling up.
  ASSERT_TRUE(exec(conn_, "PRAGMA max_page_count = 2"));
  auto full = exec(conn_, "INSERT INTO t (a) VALUES (randomblob(100000))");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind(), ErrorKind::Io);
  // SQLITE_FULL is mapped to ENOSPC, so callers can treat it like the operating system's full-disk
  // error.
  EXPECT_EQ(full.error().os_error(), ENOSPC);
  // The message is the engine's own text for the failure.
  EXPECT_EQ(full.error().message(), "database or disk is full");

  // An extended code with no connection: the kind comes from its IOERR family, and the message is
  // the bare code description. The SQLITE_BUSY case in the next test instead gets an "Error code
  // 5: " prefix.
  const BrenikError io = error_from(nullptr, SQLITE_IOERR_SHMMAP);
  EXPECT_EQ(io.kind(), ErrorKind::Io);
  EXPECT_EQ(io.message(), "disk I/O error");

  // A missing table has nothing to do with storage, so it stays a Database error.
  auto other = exec(conn_, "SELECT * FROM no_such_table");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind(), ErrorKind::Database);
}

// Inserts text, empty text, NULL and text with an embedded NUL byte, then an extra row bound from
// a bare string_view. It reads them back in rowid order and checks each value arrives intact.
TEST_F(SqlTest, BindsAndReadsEachType) {
  auto insert = Statement::prepare(conn_, "INSERT INTO t (a, b) VALUES (?1, ?2)");
  ASSERT_TRUE(insert);
  // a is optional, so one bind call covers both text and NULL.
  struct Row {
    std::optional<std::string> a;
    std::int64_t b;
  };
  // An empty view carries no data pointer; it must still bind '' rather than NULL.
  const Row rows[] = {{"x", 1}, {std::string(std::string_view{}), 2}, {std::nullopt, 3},
                      {std::string("nul\0inside", 10), -4}};
  for (const Row& row : rows) {
    // The loop reuses one prepared statement and relies on run leaving it ready to bind again. The
    // fourth row is built with length 10, so it holds a NUL byte; an equal read-back shows that
    // bind and column_optional_text use the byte length rather than stopping at the terminator.
    ASSERT_TRUE(insert->bind(1, row.a));
    ASSERT_TRUE(insert->bind(2, row.b));
    ASSERT_TRUE(insert->run());
  }
  // A default string_view, whose data pointer is null, bound directly rather than through
  // optional.
  ASSERT_TRUE(insert->bind(1, std::string_view{}));
  ASSERT_TRUE(insert->run());

  auto select = Statement::prepare(conn_, "SELECT a, b FROM t ORDER BY rowid");
  ASSERT_TRUE(select);
  for (const Row& row : rows) {
    ASSERT_TRUE(select->step().value_or(false));
    EXPECT_EQ(select->column_optional_text(0).value(), row.a);
    EXPECT_EQ(select->column_int64(1).value(), row.b);
  }
  // column_text refuses NULL, so reading this fifth row successfully proves '' was stored.
  ASSERT_TRUE(select->step().value_or(false));
  EXPECT_EQ(select->column_text(0).value(), "");
  // value_or(true) makes an error fail this check too. step yields false once the rows run out.
  EXPECT_EQ(select->step().value_or(true), false);
}

// Each typed getter must refuse a value of another storage class, or an index past the last
// column, instead of converting it the way raw sqlite3_column_* calls would.
TEST_F(SqlTest, WrongColumnTypeOrIndexIsADatabaseError) {
  ASSERT_TRUE(exec(conn_, "INSERT INTO t (a, b) VALUES (NULL, 7)"));
  auto select = Statement::prepare(conn_, "SELECT a, b FROM t");
  ASSERT_TRUE(select);
  ASSERT_TRUE(select->step().value_or(false));
  struct Case {
    Result<std::string> got;
    const char* message;
  };
  // Collapses results of different value types into one Result<std::string>, so every case fits
  // one table; only the error is compared.
  auto as_text = [](auto r) -> Result<std::string> {
    if (!r) return fail(r.error());
    return std::string("ok");
  };
  // The message names the storage class, the index and the column name. column_optional_text
  // accepts NULL but still refuses an integer, and index 2 is past the two selected columns.
  const Case cases[] = {
      {as_text(select->column_text(0)), "Invalid column type Null at index: 0, name: a"},
      {as_text(select->column_text(1)), "Invalid column type Integer at index: 1, name: b"},
      {as_text(select->column_int64(0)), "Invalid column type Null at index: 0, name: a"},
      {as_text(select->column_double(1)), "Invalid column type Integer at index: 1, name: b"},
      {as_text(select->column_optional_text(1)), "Invalid column type Integer at index: 1, name: b"},
      {as_text(select->column_text(2)), "Invalid column index: 2"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got) << c.message;
    EXPECT_EQ(c.got.error().kind(), ErrorKind::Database);
    EXPECT_EQ(c.got.error().message(), c.message);
  }
}

// display() prefixes "Database error: " to the engine's message, while result_code keeps SQLite's
// primary code.
TEST_F(SqlTest, EngineFailuresCarryTheEngineMessage) {
  auto bad = Statement::prepare(conn_, "SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Database error: near \"SELEC\": syntax error");
  EXPECT_EQ(bad.error().result_code(), SQLITE_ERROR);

  // prepare accepts a single statement. A second statement after the first is refused, but a
  // trailing semicolon followed only by white space is allowed.
  auto two = Statement::prepare(conn_, "SELECT 1; SELECT 2");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message(), "Multiple statements provided");
  EXPECT_TRUE(Statement::prepare(conn_, "SELECT 1;  \n"));

  auto stmt = Statement::prepare(conn_, "SELECT ?1");
  ASSERT_TRUE(stmt);
  // Only ?1 exists, so index 2 gives SQLite's SQLITE_RANGE description.
  auto out_of_range = stmt->bind(2, std::int64_t{1});
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().message(), "column index out of range");

  // A failure the connection holds no message for gets the code's description.
  EXPECT_EQ(error_from(nullptr, SQLITE_BUSY).message(), "Error code 5: database is locked");
}

// The first block lets tx go out of scope uncommitted, so its destructor must roll back. The
// second block commits explicitly, and its destructor must leave that commit alone.
TEST_F(SqlTest, TransactionRollsBackUnlessCommitted) {
  {
    auto tx = Transaction::begin_immediate(conn_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(exec(conn_, "INSERT INTO t (a) VALUES ('dropped')"));
  }
  EXPECT_EQ(count("t"), 0);
  // Nonzero autocommit shows the rollback also ended the transaction rather than leaving it open.
  EXPECT_NE(sqlite3_get_autocommit(conn_), 0);
  {
    auto tx = Transaction::begin_immediate(conn_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(exec(conn_, "INSERT INTO t (a) VALUES ('kept')"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(count("t"), 1);
}

// BEGIN is issued as raw SQL, outside the wrapper, so atomic can only learn of the open
// transaction from the connection itself.
TEST_F(SqlTest, AtomicNestsAsASavepointInsideTheCallersTransaction) {
  ASSERT_TRUE(exec(conn_, "BEGIN"));
  ASSERT_TRUE(exec(conn_, "INSERT INTO t (a) VALUES ('outer')"));
  {
    // Dropped uncommitted, this rolls back to its savepoint and undoes only the inner insert.
    auto inner = Transaction::atomic(conn_);
    ASSERT_TRUE(inner);
    ASSERT_TRUE(exec(conn_, "INSERT INTO t (a) VALUES ('inner, dropped')"));
  }
  // The caller's transaction is still open and keeps its own work.
  EXPECT_EQ(sqlite3_get_autocommit(conn_), 0);
  EXPECT_EQ(count("t"), 1);
  {
    auto inner = Transaction::atomic(conn_);
    ASSERT_TRUE(inner);
    ASSERT_TRUE(exec(conn_, "INSERT INTO t (a) VALUES ('inner, released')"));
    ASSERT_TRUE(inner->commit());
  }
  EXPECT_EQ(sqlite3_get_autocommit(conn_), 0);
  // Rolling back the outer transaction also discards the released inner row, so the count falls
  // from 2 to 0.
  ASSERT_TRUE(exec(conn_, "ROLLBACK"));
  EXPECT_EQ(count("t"), 0) << "a released savepoint belongs to the caller's transaction";

  // Outside a transaction, atomic is a transaction of its own.
  {
    // With autocommit on, atomic opens a real transaction, so autocommit reads 0 while it lives.
    auto tx = Transaction::atomic(conn_);
    ASSERT_TRUE(tx);
    EXPECT_EQ(sqlite3_get_autocommit(conn_), 0);
    ASSERT_TRUE(exec(conn_, "INSERT INTO t (a) VALUES ('own')"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_NE(sqlite3_get_autocommit(conn_), 0);
  EXPECT_EQ(count("t"), 1);
}

}  // namespace
}  // namespace brenik::vault::sql
