/*
 * Checks BrenikError, an error value whose factory functions each set one ErrorKind and whose
 * display() puts a label for that kind in front of the message. The tests compare display texts
 * kind by kind and require kind_name to give the seven kinds distinct names. They also check that
 * errors built from an errno or an SQLite result code keep that number beside a readable message.
 */
#include "brenik/error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>

namespace brenik {
namespace {

TEST(BrenikErrorTest, DisplayTextsByKind) {
  struct Case {
    BrenikError error;
    const char* display;
  };
  const Case cases[] = {
      {BrenikError::io_message("HOME not set"), "IO error: HOME not set"},
      {BrenikError::database_message("nul byte found in provided data at position: 3"),
       "Database error: nul byte found in provided data at position: 3"},
      {BrenikError::parse("bad"), "Parse error: bad"},
      {BrenikError::not_found("a/b.html"), "Note not found: a/b.html"},
      {BrenikError::already_exists("x.html"), "Note already exists: x.html"},
      {BrenikError::invalid_vault(""), "Invalid vault path: "},
      {BrenikError::conflict("a.html"), "Note changed elsewhere: a.html"},
  };
  // display() is the kind's label, a colon, a space and the message as given; an empty message, as
  // for invalid_vault, leaves the trailing space.
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

TEST(BrenikErrorTest, EveryKindHasItsOwnName) {
  const ErrorKind kinds[] = {ErrorKind::Io,       ErrorKind::Database,      ErrorKind::Parse,
                             ErrorKind::NotFound, ErrorKind::AlreadyExists, ErrorKind::InvalidVault,
                             ErrorKind::Conflict};
  std::set<std::string_view> names;
  for (ErrorKind k : kinds) names.insert(kind_name(k));
  // A set keeps one copy of each distinct name, so its size equals the number of kinds only if no
  // two kinds share a name.
  EXPECT_EQ(names.size(), std::size(kinds));
  EXPECT_EQ(kind_name(ErrorKind::AlreadyExists), "already_exists");
}

TEST(BrenikErrorTest, IoFromErrnoCarriesSystemTextAndNumber) {
  const BrenikError e = BrenikError::io(ENOENT);
  EXPECT_EQ(e.kind(), ErrorKind::Io);
  EXPECT_EQ(e.os_error(), ENOENT);
  // The text is strerror's wording for the code, followed by the raw number in parentheses, here
  // ENOENT as 2.
  EXPECT_EQ(e.display(), std::string("IO error: ") + std::strerror(ENOENT) + " (os error 2)");
}

TEST(BrenikErrorTest, DatabaseKeepsEngineMessageOrDescribesTheCode) {
  const BrenikError locked = BrenikError::database(SQLITE_BUSY, "database is locked");
  EXPECT_EQ(locked.display(), "Database error: database is locked");
  EXPECT_EQ(locked.result_code(), SQLITE_BUSY);

  // With an empty engine message, message() falls back to the numeric code and SQLite's
  // description of it; 11 is SQLITE_CORRUPT.
  const BrenikError bare = BrenikError::database(SQLITE_CORRUPT, "");
  EXPECT_EQ(bare.message(), std::string("Error code 11: ") + sqlite3_errstr(SQLITE_CORRUPT));
}

}  // namespace
}  // namespace brenik
