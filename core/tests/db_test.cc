/*
 * Exercises the vault index end to end: opening, migrating and healing the SQLite file under
 * .brenik, upserting notes with links and cover fields, renaming and removing folders by prefix,
 * file stamps, staged bulk writes, full-text search and concurrent connections. The DbTest fixture
 * gives each test a fresh temporary vault, and put wraps upserts that must succeed. Helpers such
 * as rows, links_of and note_paths read tables directly or through list_notes, so results compare
 * as plain strings. Some tests build reduced schemas by hand with raw sqlite3 to check that
 * opening extends them.
 */
#include "brenik/vault/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "brenik/vault/sqlite.h"
#include "temp_dir.h"

namespace brenik::vault {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// Fills only the fields the upserts read, and extra stays default. created and modified default to
// the same instant, so notes differ in time only where a test says so.
NoteMeta meta(std::string title, std::string created = "2024-01-01T00:00:00+00:00",
              std::string modified = "2024-01-01T00:00:00+00:00", std::vector<std::string> tags = {}) {
  NoteMeta m;
  m.version = "1";
  m.title = std::move(title);
  m.created = std::move(created);
  m.modified = std::move(modified);
  m.tags = std::move(tags);
  return m;
}

// Runs a query and returns its rows, each column as text ("NULL" for null).
std::vector<std::vector<std::string>> rows(sqlite3* conn, const std::string& query) {
  // A failed prepare is recorded as an expectation failure rather than stopping the test. The loop
  // below then sees no rows, and sqlite3_finalize on the null statement does nothing.
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(conn, query.c_str(), -1, &stmt, nullptr), SQLITE_OK)
      << query << ": " << sqlite3_errmsg(conn);
  std::vector<std::vector<std::string>> out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // The text is fetched before the byte count so that the count refers to the text conversion.
      // A SQL NULL gives a null pointer and becomes the literal "NULL".
      const unsigned char* text = sqlite3_column_text(stmt, i);
      auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      row.push_back(text ? std::string(reinterpret_cast<const char*>(text), size) : "NULL");
    }
    out.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return out;
}

// Every schema object with its SQL, sorted by name, as one string, so a reopen can be shown to
// change nothing by comparing two dumps.
std::string schema_of(sqlite3* conn) {
  std::string all;
  for (auto& row : rows(conn, "SELECT type, name, coalesce(sql, '') FROM sqlite_master ORDER BY name")) {
    all += fmt::format("{} {} {}\n", row[0], row[1], row[2]);
  }
  return all;
}

// Filters by source in C++ rather than in SQL, so sources are compared byte for byte. The set
// hides row order and duplicates.
std::set<std::string> links_of(sqlite3* conn, const std::string& source) {
  std::set<std::string> out;
  for (auto& row : rows(conn, "SELECT source_path, target_name FROM links")) {
    if (row[0] == source) out.insert(row[1]);
  }
  return out;
}

// The notes as list_notes gives them (a failure fails the test).
std::vector<NoteRecord> notes_of(VaultDb& db) {
  // A failed listing is reported but yields an empty vector, so the calling test can go on with
  // its other checks.
  auto notes = db.list_notes();
  if (!notes) ADD_FAILURE() << notes.error().display();
  return notes.value_or(std::vector<NoteRecord>{});
}

// Sorted so that comparisons do not depend on list_notes' newest-modified-first order.
std::vector<std::string> note_paths(VaultDb& db) {
  std::vector<std::string> paths;
  for (auto& note : notes_of(db)) paths.push_back(note.path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

void expect_fts_consistent(VaultDb& db) {
  // The FTS5 integrity-check command fails when the full-text index disagrees with the notes
  // content. The rank value 1 asks it to check against the external content table as well.
  auto s = sql::exec(db.conn(), "INSERT INTO notes_fts(notes_fts, rank) VALUES('integrity-check', 1)");
  EXPECT_TRUE(s) << (s ? "" : s.error().display());
}

// Every test gets its own TempDir as vault root, so no test sees another's index.
class DbTest : public ::testing::Test {
 protected:
  VaultDb open() {
    auto db = VaultDb::open(dir_.path().string());
    if (!db) ADD_FAILURE() << db.error().display();
    return std::move(*db);
  }
  // An ASSERT in a void helper returns only from put, not from the test. A failed upsert is
  // recorded and the calling test continues.
  void put(VaultDb& db, const std::string& path, const std::string& title, std::vector<std::string> links = {},
           const std::string& body = "", NoteCover cover = {}) {
    auto s = db.upsert_note(path, meta(title), body, links, cover);
    ASSERT_TRUE(s) << s.error().display();
  }
  // Every open() in one test uses this folder, and so the same index file.
  TempDir dir_;
};

// --- opening and schema ------------------------------------------------------

TEST_F(DbTest, FreshOpenCreatesTheWholeSchemaAndReopeningChangesNothing) {
  fs::path vault = dir_.path() / "missing" / "vault";  // the vault folder too is created
  auto db = VaultDb::open(vault.string());
  ASSERT_TRUE(db) << db.error().display();
  // The index file sits at .brenik/index.db under the vault root.
  EXPECT_TRUE(fs::is_regular_file(vault / ".brenik" / "index.db"));

  std::set<std::string> names;
  // SQLite's own sqlite_ objects and the notes_fts_ shadow tables FTS5 makes are left out. The set
  // names only the declared schema, notes_fts itself included.
  for (auto& row : rows(db->conn(), "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                                    "AND name NOT LIKE 'notes_fts_%'")) {
    names.insert(row[0]);
  }
  // Six file_stamps triggers, for insert, update and delete on both notes and links, are what drop
  // stamps in the stamp tests further down.
  EXPECT_EQ(names, (std::set<std::string>{"table notes", "table notes_fts", "table links", "trigger notes_ai",
                                          "trigger notes_ad", "trigger notes_au", "index idx_links_target",
                                          "index idx_notes_file_name", "table file_stamps",
                                          "trigger file_stamps_notes_ai", "trigger file_stamps_notes_au",
                                          "trigger file_stamps_notes_ad", "trigger file_stamps_links_ai",
                                          "trigger file_stamps_links_au", "trigger file_stamps_links_ad"}));
  // Write-ahead logging lets another connection read committed data while a writer works, as the
  // reader and concurrency tests below rely on.
  EXPECT_EQ(rows(db->conn(), "PRAGMA journal_mode")[0][0], "wal");
  EXPECT_EQ(rows(db->conn(), "PRAGMA user_version")[0][0], "0");
  EXPECT_EQ(rows(db->conn(), "PRAGMA temp_store")[0][0], "2") << "temporary data in memory";
  // The cover columns come last, where columns added to an existing table end up, so a fresh table
  // and an extended one agree.
  EXPECT_EQ(rows(db->conn(), "SELECT group_concat(name, ',') FROM pragma_table_info('notes')")[0][0],
            "id,path,title,created,modified,tags,body_text,accent,cover_image,subtitle");

  ASSERT_TRUE(db->upsert_note("n.html", meta("N"), "body", {"x"}, {}));
  // A note with a link is written before the reopen, so the schema dump is compared on a used
  // index and the row and its backlink must survive.
  std::string before = schema_of(db->conn());
  *db = std::move(*VaultDb::open(vault.string()));  // closes the first connection
  EXPECT_EQ(schema_of(db->conn()), before);
  EXPECT_EQ(note_paths(*db), std::vector<std::string>{"n.html"});
  EXPECT_EQ(db->get_backlinks("x").value(), std::vector<std::string>{"n.html"});
}

TEST_F(DbTest, AnOldIndexGainsTheCoverColumnsAndKeepsItsRows) {
  fs::create_directories(dir_.path() / ".brenik");
  sqlite3* raw = nullptr;
  // The reduced schema is written through a raw connection, so VaultDb::open meets it exactly as
  // written here, with one row already in it.
  ASSERT_EQ(sqlite3_open((dir_.path() / ".brenik" / "index.db").c_str(), &raw), SQLITE_OK);
  // The whole schema of the time, only without the cover columns.
  ASSERT_TRUE(sql::exec(raw, R"sql(
    CREATE TABLE notes (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE,
      title TEXT NOT NULL, created TEXT NOT NULL DEFAULT '', modified TEXT NOT NULL DEFAULT '',
      tags TEXT NOT NULL DEFAULT '', body_text TEXT NOT NULL DEFAULT '');
    CREATE VIRTUAL TABLE notes_fts USING fts5(title, body_text, tags, content='notes', content_rowid='id');
    CREATE TRIGGER notes_ai AFTER INSERT ON notes BEGIN
      INSERT INTO notes_fts(rowid, title, body_text, tags) VALUES (new.id, new.title, new.body_text, new.tags);
    END;
    CREATE TRIGGER notes_ad AFTER DELETE ON notes BEGIN
      INSERT INTO notes_fts(notes_fts, rowid, title, body_text, tags)
      VALUES ('delete', old.id, old.title, old.body_text, old.tags);
    END;
    CREATE TRIGGER notes_au AFTER UPDATE ON notes BEGIN
      INSERT INTO notes_fts(notes_fts, rowid, title, body_text, tags)
      VALUES ('delete', old.id, old.title, old.body_text, old.tags);
      INSERT INTO notes_fts(rowid, title, body_text, tags) VALUES (new.id, new.title, new.body_text, new.tags);
    END;
    CREATE TABLE links (id INTEGER PRIMARY KEY AUTOINCREMENT, source_path TEXT NOT NULL,
      target_name TEXT NOT NULL, UNIQUE(source_path, target_name));
    CREATE INDEX idx_links_target ON links(target_name);
    INSERT INTO notes (path, title, body_text) VALUES ('old.html', 'Old', 'kept words');
  )sql"));
  // Closed before VaultDb opens the file, so no other connection holds it while the columns are
  // added.
  sqlite3_close(raw);

  VaultDb db = open();
  auto notes = db.list_notes().value();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].path, "old.html");
  // Rows from before the cover columns read back as nullopt in all three, that is SQL NULL, not
  // empty text.
  EXPECT_EQ(notes[0].accent, std::nullopt);
  EXPECT_EQ(notes[0].cover_image, std::nullopt);
  EXPECT_EQ(notes[0].subtitle, std::nullopt);
  auto s = db.upsert_note("old.html", meta("Old"), "kept words", {}, {"#112233", "c.png", "Sub"});
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(db.list_notes().value()[0].subtitle, "Sub");
  // The full-text index filled by the hand-written triggers still finds the kept body after the
  // upsert rewrote the row.
  EXPECT_EQ(db.search("kept").value().size(), 1u);
  expect_fts_consistent(db);
}

TEST_F(DbTest, OpenFailures) {
  // Three ways to fail: the root is a plain file, the index is 4096 bytes of garbage, and the root
  // string holds a zero byte.
  fs::path file = dir_.path() / "plain-file";
  std::ofstream(file) << "x";
  fs::path bad_index = dir_.path() / "bad";
  fs::create_directories(bad_index / ".brenik");
  std::ofstream(bad_index / ".brenik" / "index.db") << std::string(4096, 'x');
  // The two-argument constructor keeps the zero byte that a C string would end at. The expected
  // message below gives its position in the path.
  std::string with_nul = (dir_.path() / "nul").string() + std::string("\0x", 2);

  struct Case {
    std::string root;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {file.string(), ErrorKind::Io, "Not a directory (os error 20)"},
      {bad_index.string(), ErrorKind::Database, "file is not a database"},
      {with_nul, ErrorKind::Database,
       fmt::format("nul byte found in provided data at position: {}", with_nul.find('\0'))},
  };
  // Each cause is pinned by kind and by exact message: Io for the plain file, Database for the
  // other two.
  for (const Case& c : cases) {
    auto db = VaultDb::open(c.root);
    ASSERT_FALSE(db) << c.root;
    EXPECT_EQ(db.error().kind(), c.kind) << c.root;
    EXPECT_EQ(db.error().message(), c.message) << c.root;
  }
  // The zero byte was refused before anything touched the file system.
  EXPECT_FALSE(fs::exists(dir_.path() / "nul"));
}

TEST_F(DbTest, ARelativeRootThatLooksLikeAUriIsAFolder) {
  // The working directory is restored right after the open, before any assertion, so a failure
  // cannot leave later tests running inside the temporary folder.
  fs::path saved = fs::current_path();
  fs::current_path(dir_.path());
  // Read as a URI, this would name a memory database (or fail on the unknown mode).
  auto db = VaultDb::open("file:v?mode=memory");
  fs::current_path(saved);
  ASSERT_TRUE(db) << db.error().display();
  // The whole string, colon and question mark included, was taken as a relative folder name.
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "file:v?mode=memory" / ".brenik" / "index.db"));
}

// A `.brenik` that is not a real folder is refused before anything is written.
TEST_F(DbTest, ABrenikThatIsNoFolderIsRefused) {
  // target must still be empty and gone must still not exist afterwards, showing the open created
  // nothing through either link.
  fs::create_directories(dir_.path() / "target");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"link", [&](const fs::path& v) { fs::create_directory_symlink(dir_.path() / "target", v / ".brenik"); }},
      {"dangling link", [&](const fs::path& v) { fs::create_directory_symlink(dir_.path() / "gone", v / ".brenik"); }},
      {"file", [](const fs::path& v) { std::ofstream(v / ".brenik") << "x"; }},
  };
  for (const Case& c : cases) {
    const fs::path vault = dir_.path() / c.name;
    fs::create_directories(vault);
    c.make(vault);
    // Both the writing and the reading use of the index refuse the same three layouts.
    for (IndexUse use : {IndexUse::Write, IndexUse::Read}) {
      auto db = VaultDb::open(vault.string(), use);
      ASSERT_FALSE(db) << c.name;
      EXPECT_EQ(db.error().kind(), ErrorKind::InvalidVault) << c.name;
    }
  }
  EXPECT_TRUE(fs::is_empty(dir_.path() / "target"));
  EXPECT_FALSE(fs::exists(dir_.path() / "gone"));
}

// A damaged index is moved aside whole and a fresh one is filled by the
// rebuild; a sound one is left alone.
TEST_F(DbTest, OpenHealingSetsADamagedIndexAsideAndRebuilds) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
    bool damaged;
  } cases[] = {
      {"sound", [](const fs::path&) {}, false},
      {"garbage", [](const fs::path& db) { std::ofstream(db, std::ios::trunc) << std::string(8192, 'g'); }, true},
      {"cut in half", [](const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 2); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own vault with 80 notes of 700 bytes, so the index spans many pages and
    // halving it cuts stored data.
    const fs::path vault = dir_.path() / c.name;
    {
      auto db = VaultDb::open(vault.string());
      ASSERT_TRUE(db);
      for (int i = 0; i < 80; ++i) {
        ASSERT_TRUE(db->upsert_note(fmt::format("n{}.html", i), meta("N"), std::string(700, 'x'), {"t"}, {}));
      }
    }
    // The block above has closed its connection, so the damage lands on a file no connection
    // holds.
    const fs::path index = vault / ".brenik" / "index.db";
    c.damage(index);
    std::ofstream(index.string() + "-shm") << "";  // a companion travels with it
    int rebuilt = 0;
    // open_healing calls the rebuild only when it set the index aside. The counter shows it ran
    // once for each damaged case and never for the sound one.
    auto healed = VaultDb::open_healing(vault.string(), IndexUse::Write, [&](VaultDb& db) -> Status {
      ++rebuilt;
      return db.upsert_note("fresh.html", meta("Fresh"), "", {}, {});
    });
    ASSERT_TRUE(healed) << healed.error().display();
    std::vector<std::string> aside;
    // Set-aside files keep the name index.db with a .damaged- suffix, and anything else in .brenik
    // is ignored.
    for (const auto& e : fs::directory_iterator(vault / ".brenik")) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("index.db.damaged-")) aside.push_back(name);
    }
    std::sort(aside.begin(), aside.end());
    if (!c.damaged) {
      EXPECT_EQ(rebuilt, 0);
      EXPECT_TRUE(aside.empty());
      EXPECT_EQ(notes_of(*healed).size(), 80u);
      continue;
    }
    EXPECT_EQ(rebuilt, 1);
    // The companion goes with it where it is still there (SQLite removes a
    // shared-memory file itself when it closed the damaged index cleanly).
    ASSERT_GE(aside.size(), 1u);
    ASSERT_LE(aside.size(), 2u);
    // Sorted, the set-aside companion is the index's set-aside name plus "-shm", so both carry the
    // same suffix.
    if (aside.size() == 2) {
      EXPECT_EQ(aside[0] + "-shm", aside[1]);
    }
    // Only the rebuild's note is there: none of the 80 notes came back from the damaged file.
    EXPECT_EQ(note_paths(*healed), std::vector<std::string>{"fresh.html"});
    expect_fts_consistent(*healed);
  }
}

// --- upserts, links, removal -------------------------------------------------

TEST_F(DbTest, UpsertKeepsIdAndCreatedAndTakesEverythingElse) {
  // The first write has an accent and subtitle but no image, and the second reverses that. Each
  // cover column is checked for being replaced, newly set or cleared to null.
  VaultDb db = open();
  ASSERT_TRUE(db.upsert_note("n.html", meta("First", "2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00+00:00", {"a"}),
                             "one", {}, {"#000000", std::nullopt, "s"}));
  auto first = db.list_notes().value().at(0);
  ASSERT_TRUE(db.upsert_note("n.html",
                             meta("Second", "2030-01-01T00:00:00+00:00", "2024-02-02T00:00:00+00:00", {"b", "c"}),
                             "two", {}, {"#ffffff", "img.png", std::nullopt}));
  auto notes = db.list_notes().value();
  ASSERT_EQ(notes.size(), 1u);
  const NoteRecord& n = notes[0];
  EXPECT_EQ(n.id, first.id);
  // created keeps the first write's value although the second passed 2030. Every other column
  // follows the second write.
  EXPECT_EQ(n.created, "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(n.title, "Second");
  EXPECT_EQ(n.modified, "2024-02-02T00:00:00+00:00");
  // Tags are stored joined by commas in the order given.
  EXPECT_EQ(n.tags, "b,c");
  EXPECT_EQ(n.body_text, "two");
  EXPECT_EQ(n.accent, "#ffffff");
  EXPECT_EQ(n.cover_image, "img.png");
  EXPECT_EQ(n.subtitle, std::nullopt);
  EXPECT_EQ(db.search("one").value().size(), 0u) << "the full-text row follows the update";
  EXPECT_EQ(db.search("two").value().size(), 1u);
}

TEST_F(DbTest, ListIsNewestModifiedFirst) {
  VaultDb db = open();
  // a.html's modified time carries a fractional second and is the latest, so it must still come
  // first.
  for (auto [path, modified] : {std::pair{"b.html", "2024-05-01T00:00:00+00:00"},
                                std::pair{"a.html", "2024-06-01T00:00:00.5+00:00"},
                                std::pair{"c.html", "2023-01-01T00:00:00+00:00"}}) {
    ASSERT_TRUE(db.upsert_note(path, meta(path, "", modified), "", {}, {}));
  }
  std::vector<std::string> order;
  for (auto& n : notes_of(db)) order.push_back(n.path);
  EXPECT_EQ(order, (std::vector<std::string>{"a.html", "b.html", "c.html"}));
}

// The queries of listings and statistics, on one small vault with every
// shape they must tell apart.
TEST_F(DbTest, ListingsAndStatistics) {
  VaultDb db = open();
  // at(day) gives midnight on that day of January 2024. Every note is created on day 1 and
  // modified on its own day.
  auto at = [](int day) { return fmt::format("2024-01-{:02}T00:00:00+00:00", day); };
  struct Note {
    std::string path;
    int day;
    std::vector<std::string> tags;
    std::vector<std::string> links;
  } notes[] = {
      {"a.html", 5, {"x", "y"}, {"b"}},        // links out
      {"b.html", 4, {"y"}, {}},                // linked to only
      {"self.html", 3, {"z", "x"}, {"self"}},  // links to itself
      {"lone.html", 3, {"q\"uote"}, {}},       // an orphan, with a tag no JSON array holds
      {"d/deep.html", 2, {}, {"gone"}},        // a broken link
      {"quiet.html", 1, {}, {}},               // an orphan
  };
  for (const Note& n : notes) {
    ASSERT_TRUE(db.upsert_note(n.path, meta("T " + n.path, at(1), at(n.day), n.tags), "body", n.links, {}));
  }

  std::vector<std::string> listed;
  ASSERT_TRUE(db.for_each_listed([&](const ListedNote& n) -> Status {
    // substr(8, 2) takes the day digits, for example "05" from "2024-01-05T00:00:00+00:00".
    listed.push_back(n.path + "|" + n.modified.substr(8, 2) + "|" + n.tags);
    return {};
  }));
  std::vector<std::string> expected;
  for (const auto& r : notes_of(db)) expected.push_back(r.path + "|" + r.modified.substr(8, 2) + "|" + r.tags);
  EXPECT_EQ(listed, expected);  // the order of list_notes, ties included

  auto stats = db.stats();
  ASSERT_TRUE(stats) << stats.error().display();
  // Three links are stored (a to b, self to itself, deep to gone) and only gone has no note. The
  // distinct tags are x, y, z and the quoted one.
  EXPECT_EQ(stats->notes, 6);
  EXPECT_EQ(stats->links, 3);
  EXPECT_EQ(stats->broken, 1);
  EXPECT_EQ(stats->tags, 4);  // counted without JSON because of the quote

  auto tags = db.tag_counts();
  ASSERT_TRUE(tags) << tags.error().display();
  std::vector<std::string> counted;
  for (const auto& t : *tags) counted.push_back(fmt::format("{}={}", t.tag, t.count));
  // Equal counts in the order first met: a's x, then a's y; self's z, then lone's quote.
  EXPECT_EQ(counted, (std::vector<std::string>{"x=2", "y=2", "z=1", "q\"uote=1"}));

  // Only lone and quiet have no links in either direction. a and deep link out, b is linked to,
  // and self links to itself.
  std::vector<std::string> orphans;
  ASSERT_TRUE(db.for_each_orphan([&](const std::string& path) -> Status {
    orphans.push_back(path);
    return {};
  }));
  EXPECT_EQ(orphans, (std::vector<std::string>{"lone.html", "quiet.html"}));

  auto one = db.get_note("b.html");
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->title, "T b.html");
  EXPECT_EQ((*one)->tags, "y");
  // An unknown path is a successful lookup that holds no note, not an error.
  auto none = db.get_note("nowhere.html");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(db.count_notes().value_or(-1), 6);

  // The optional out-parameter receives the row as stored: b keeps its id and the created time of
  // its first write.
  NoteRecord stored;
  ASSERT_TRUE(db.upsert_note("b.html", meta("New", at(9), at(9)), "fresh", {}, {}, &stored));
  EXPECT_EQ(stored.id, (*one)->id);
  EXPECT_EQ(stored.created, at(1));  // the first one stays
  EXPECT_EQ(stored.title, "New");

  // Emptied only inside a transaction, the full-text index with the rows.
  EXPECT_FALSE(db.clear());
  {
    // begin_immediate takes the write lock at once. clear succeeds inside it, and the commit makes
    // the emptied tables visible.
    auto tx = sql::Transaction::begin_immediate(db.conn());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.clear());
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(db.count_notes().value_or(-1), 0);
  EXPECT_TRUE(rows(db.conn(), "SELECT * FROM links").empty());
  expect_fts_consistent(db);
  // Writing and searching after the clear shows the full-text index is filled again by its
  // triggers.
  put(db, "again.html", "Again", {}, "word");
  EXPECT_EQ(db.search("word").value_or(std::vector<SearchResult>{}).size(), 1u);
  ASSERT_TRUE(db.remove_note("again.html"));  // the delete trigger is back
  expect_fts_consistent(db);
}

TEST_F(DbTest, LinksAreReplacedAndDeduplicated) {
  VaultDb db = open();
  // The duplicate target "a" in one upsert is stored once. Each later upsert replaces the whole
  // list, and an empty list leaves no rows.
  put(db, "n.html", "N", {"a", "b", "a"});
  EXPECT_EQ(links_of(db.conn(), "n.html"), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(rows(db.conn(), "SELECT count(*) FROM links")[0][0], "2");
  put(db, "n.html", "N", {"c"});
  EXPECT_EQ(links_of(db.conn(), "n.html"), (std::set<std::string>{"c"}));
  put(db, "n.html", "N", {});
  EXPECT_EQ(rows(db.conn(), "SELECT count(*) FROM links")[0][0], "0");
}

TEST_F(DbTest, BrokenLinksAndBacklinks) {
  VaultDb db = open();
  put(db, "x.html", "X");
  put(db, "dir/y", "Y without extension");
  // src links by bare name, by a path without extension, by full file name, to a missing note, and
  // to an upper-case X that matches nothing.
  put(db, "src.html", "Src", {"x", "dir/y", "x.html", "gone", "X"});
  put(db, "other.html", "Other", {"gone"});

  auto broken = db.get_broken_links().value();
  std::set<std::pair<std::string, std::string>> got;
  for (auto& b : broken) got.insert({b.source_path, b.target_name});
  // "x" matches x.html, "dir/y" matches the path itself, "x.html" matches exactly;
  // targets compare case-sensitively.
  EXPECT_EQ(got, (std::set<std::pair<std::string, std::string>>{
                     {"src.html", "gone"}, {"src.html", "X"}, {"other.html", "gone"}}));

  auto back = db.get_backlinks("gone").value();
  std::sort(back.begin(), back.end());
  EXPECT_EQ(back, (std::vector<std::string>{"other.html", "src.html"}));
  EXPECT_TRUE(db.get_backlinks("GONE").value().empty());

  // Removing a linked note keeps the links pointing at it, which become broken.
  ASSERT_TRUE(db.remove_note("x.html"));
  EXPECT_EQ(note_paths(db), (std::vector<std::string>{"dir/y", "other.html", "src.html"}));
  EXPECT_EQ(db.get_backlinks("x").value(), std::vector<std::string>{"src.html"});
  EXPECT_EQ(db.get_broken_links().value().size(), 5u);
  // Its own outgoing links go with it.
  ASSERT_TRUE(db.remove_note("other.html"));
  EXPECT_EQ(db.get_backlinks("gone").value(), std::vector<std::string>{"src.html"});
}

// Backlinks follow the broken-link rule: a target with ".html" is a link to
// the note, and a note linked both ways is listed once.
TEST_F(DbTest, BacklinksFindTargetsWrittenWithHtml) {
  VaultDb db = open();
  put(db, "plan.html", "Plan");
  put(db, "solo.html", "Solo");
  put(db, "lone.html", "Lone");
  // deeper's three targets resolve to nothing: a doubled extension, a different letter case, and a
  // folder plan.html is not in.
  put(db, "bare.html", "Bare", {"plan"});
  put(db, "ext.html", "Ext", {"plan.html", "solo.html"});
  put(db, "both.html", "Both", {"plan", "plan.html"});
  put(db, "deeper.html", "Deeper", {"plan.html.html", "Plan.html", "x/plan.html"});
  auto back = db.get_backlinks("plan").value();
  std::sort(back.begin(), back.end());
  // both.html links to plan both ways but is listed once.
  EXPECT_EQ(back, (std::vector<std::string>{"bare.html", "both.html", "ext.html"}));
  EXPECT_EQ(db.get_backlinks("solo").value(), std::vector<std::string>{"ext.html"});
  EXPECT_EQ(db.get_broken_links().value().size(), 3u);  // only deeper's three
  // solo is linked as solo.html: no orphan. lone is.
  std::vector<std::string> orphans;
  ASSERT_TRUE(db.for_each_orphan([&](const std::string& p) {
    orphans.push_back(p);
    return Status{};
  }));
  EXPECT_EQ(orphans, std::vector<std::string>{"lone.html"});
}

TEST_F(DbTest, NotesByFileName) {
  VaultDb db = open();
  // The paths mix ASCII case, depth, names that only contain "plan", and names beginning with
  // non-ASCII letters in both cases.
  for (const char* path : {"Plan.html", "a/b/plan.html", "a/PLAN.html", "plan/x.html", "a/xplan.html",
                           "a/plans.html", "\xC3\x84rger.html", "b/\xC3\xA4rger.html", "\xC3\x96ther.html",
                           "Stra\xC3\x9F" "e.html", "b/stra\xC3\x9F" "e.html", "stra\xC3\x9F" "en.html"}) {
    put(db, path, path);
  }
  struct Case {
    const char* name;
    std::set<std::string> paths;
  } cases[] = {
      // ASCII letters in any case, at any depth, and nothing that only holds the name.
      {"plan.html", {"Plan.html", "a/b/plan.html", "a/PLAN.html"}},
      {"PLAN.HTML", {"Plan.html", "a/b/plan.html", "a/PLAN.html"}},
      {"x.html", {"plan/x.html"}},
      {"lan.html", {}},
      // Other letters in the same case are found as they are.
      {"\xC3\x84rger.html", {"\xC3\x84rger.html"}},
      {"STRA\xC3\x9F" "E.html", {"Stra\xC3\x9F" "e.html", "b/stra\xC3\x9F" "e.html"}},
      // Otherwise every name as long, beginning with the same ASCII letters, for the caller to compare.
      {"\xC3\xB6THER.html",
       {"\xC3\x84rger.html", "b/\xC3\xA4rger.html", "\xC3\x96ther.html", "a/xplan.html", "a/plans.html"}},
      {"stra\xE1\xBA\x9E" "e.html", {"Stra\xC3\x9F" "e.html", "b/stra\xC3\x9F" "e.html"}},
  };
  for (const auto& c : cases) {
    // Compared as sets, so only which paths come back is checked, not their order.
    auto named = db.notes_named(c.name);
    ASSERT_TRUE(named) << named.error().display();
    EXPECT_EQ(std::set<std::string>(named->begin(), named->end()), c.paths) << c.name;
  }
  // Renamed folders and removed notes follow.
  ASSERT_TRUE(db.rename_directory_prefix("a", "z"));
  ASSERT_TRUE(db.remove_note("Plan.html"));
  auto named = db.notes_named("plan.html");
  ASSERT_TRUE(named);
  EXPECT_EQ(std::set<std::string>(named->begin(), named->end()), (std::set<std::string>{"z/b/plan.html", "z/PLAN.html"}));
}

TEST_F(DbTest, AFailedUpsertChangesNothing) {
  VaultDb db = open();
  put(db, "n.html", "Before", {"old"}, "before");
  // A link the engine refuses, part-way through the links.
  ASSERT_TRUE(sql::exec(db.conn(),
                        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON links WHEN new.target_name = 'boom' "
                        "BEGIN SELECT RAISE(ABORT, 'refused link'); END"));
  // "boom" comes after "new", so the refusal arrives part-way through the link inserts, and the
  // whole upsert must be undone.
  auto s = db.upsert_note("n.html", meta("After"), "after", {"new", "boom"}, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "Database error: refused link");
  EXPECT_EQ(db.list_notes().value().at(0).title, "Before");
  EXPECT_EQ(links_of(db.conn(), "n.html"), std::set<std::string>{"old"});
  // sqlite3_get_autocommit returns nonzero only when no transaction is open on the connection.
  EXPECT_NE(sqlite3_get_autocommit(db.conn()), 0) << "no transaction left open";

  // Inside a caller's transaction only the upsert's own part is undone.
  ASSERT_TRUE(sql::exec(db.conn(), "BEGIN"));
  // kept.html, written in the caller's transaction before the failing upsert, must survive the
  // commit beside the unchanged n.html.
  put(db, "kept.html", "Kept");
  ASSERT_FALSE(db.upsert_note("n.html", meta("After"), "after", {"boom"}, {}));
  EXPECT_EQ(sqlite3_get_autocommit(db.conn()), 0) << "the caller's transaction is still open";
  ASSERT_TRUE(sql::exec(db.conn(), "COMMIT"));
  EXPECT_EQ(note_paths(db), (std::vector<std::string>{"kept.html", "n.html"}));
  EXPECT_EQ(db.list_notes().value().at(0).title, "Before");
  expect_fts_consistent(db);
}

TEST_F(DbTest, UpsertInsideACallersTransactionRollsBackWithIt) {
  VaultDb db = open();
  ASSERT_TRUE(sql::exec(db.conn(), "BEGIN IMMEDIATE"));
  // A plain upsert inside the caller's BEGIN IMMEDIATE joins it, so the rollback takes both the
  // note and its link.
  put(db, "a.html", "A", {"b"});
  ASSERT_TRUE(sql::exec(db.conn(), "ROLLBACK"));
  EXPECT_TRUE(db.list_notes().value().empty());
  EXPECT_TRUE(db.get_backlinks("b").value().empty());
}

TEST_F(DbTest, BulkUpsertWritesInsideTheCallersTransactionOnly) {
  VaultDb db = open();
  // This call opens no transaction of its own. Without the caller's it fails with a Database error
  // and writes nothing.
  auto outside = db.upsert_note_in_transaction("a.html", meta("A"), "", {"b"}, {});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind(), ErrorKind::Database);
  EXPECT_TRUE(db.list_notes().value().empty());

  ASSERT_TRUE(sql::exec(db.conn(), "BEGIN IMMEDIATE"));
  // Two writes to a.html in one transaction: the second replaces title, body and links, so b
  // disappears and the duplicate c is held once.
  ASSERT_TRUE(db.upsert_note_in_transaction("a.html", meta("A"), "alpha", {"b", "b", "c"}, {}));
  ASSERT_TRUE(db.upsert_note_in_transaction("a.html", meta("A2"), "beta", {"c"}, {}));
  ASSERT_TRUE(sql::exec(db.conn(), "COMMIT"));
  const auto notes = db.list_notes().value();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "A2");
  EXPECT_EQ(db.get_backlinks("c").value(), std::vector<std::string>{"a.html"});
  EXPECT_TRUE(db.get_backlinks("b").value().empty());
  EXPECT_EQ(db.search("beta").value().size(), 1u);
  expect_fts_consistent(db);

  ASSERT_TRUE(sql::exec(db.conn(), "BEGIN IMMEDIATE"));
  ASSERT_TRUE(db.upsert_note_in_transaction("d.html", meta("D"), "", {}, {}));
  // The rolled-back d.html leaves only a.html.
  ASSERT_TRUE(sql::exec(db.conn(), "ROLLBACK"));
  EXPECT_EQ(db.list_notes().value().size(), 1u);
}

// --- folder prefixes ---------------------------------------------------------

struct PrefixCase {
  // Each case renames old_prefix to new_prefix over paths and gives the sorted result for both
  // match modes.
  std::string old_prefix;
  std::string new_prefix;
  std::vector<std::string> paths;
  std::vector<std::string> exact;   // paths after the rename, sorted
  std::vector<std::string> folded;  // same, ASCII letters compared without case
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The prefix must be followed by a slash: a/ and its subfolders move, while ab/, a.html and a bare
// "a" stay. A/ moves only when folded, as the renamed A/x.html. The next three cases show that _,
// % and backslash are matched literally, never as LIKE wildcards or escapes.
const PrefixCase kPrefixCases[] = {
    {"a", "b",
     {"a/n.html", "a/c/d.html", "A/n.html", "ab/n.html", "a.html", "a"},
     {"b/n.html", "b/c/d.html", "A/n.html", "ab/n.html", "a.html", "a"},
     {"b/n.html", "b/c/d.html", "b/x.html", "ab/n.html", "a.html", "a"}},
    {"a_b", "z", {"axb/n.html", "a_b/n.html"}, {"axb/n.html", "z/n.html"}, {"axb/n.html", "z/n.html"}},
    {"50%", "z", {"50x/n.html", "50%/n.html", "50%x/n.html"}, {"50x/n.html", "z/n.html", "50%x/n.html"},
     {"50x/n.html", "z/n.html", "50%x/n.html"}},
    {"d\\", "z",
     {"d\\/n.html", "d/n.html", "d\\\\/n.html", "d_/n.html"},
     {"z/n.html", "d/n.html", "d\\\\/n.html", "d_/n.html"},
     {"z/n.html", "d/n.html", "d\\\\/n.html", "d_/n.html"}},
    // Only ASCII letters fold; other characters compare exactly in both modes.
    {"Caf\xc3\xa9", "z",
     {"caf\xc3\xa9/n.html", "CAF\xc3\xa9/n.html", "caf\xc3\x89/n.html"},
     {"caf\xc3\xa9/n.html", "CAF\xc3\xa9/n.html", "caf\xc3\x89/n.html"},
     {"z/n.html", "z/x.html", "caf\xc3\x89/n.html"}},
    // A folder moved into its own subfolder is rewritten once.
    {"a", "a/b", {"a/n.html", "a/b/m.html"}, {"a/b/n.html", "a/b/b/m.html"}, {"a/b/n.html", "a/b/b/m.html"}},
    // Bytes that are no UTF-8 survive the rewrite unchanged.
    {"q", "r", {"q/\x80\xff.html"}, {"r/\x80\xff.html"}, {"r/\x80\xff.html"}},
    // Odd prefixes match only what they say: a zero byte is not the end of the
    // text, and the empty prefix names the folder "" (paths beginning with "/").
    {std::string("n\0", 2), "z", {"n/x.html", std::string("n\0/x.html", 9)}, {"n/x.html", "z/x.html"},
     {"n/x.html", "z/x.html"}},
    {"", "z", {"x/n.html", "/abs.html"}, {"x/n.html", "z/abs.html"}, {"x/n.html", "z/abs.html"}},
};

TEST_F(DbTest, RenameDirectoryPrefixInBothMatchModes) {
  for (PrefixMatch mode : {PrefixMatch::ExactCase, PrefixMatch::AsciiCaseInsensitive}) {
    for (const PrefixCase& c : kPrefixCases) {
      SCOPED_TRACE(fmt::format("{} -> {} ({})", c.old_prefix, c.new_prefix,
                               mode == PrefixMatch::ExactCase ? "exact" : "folded"));
      // Every case reopens the same index and empties both tables first, so each starts from
      // nothing.
      VaultDb db = open();
      ASSERT_TRUE(sql::exec(db.conn(), "DELETE FROM notes; DELETE FROM links"));
      // Folded renames can bring two paths together; keep the fixtures distinct.
      std::vector<std::string> paths = c.paths;
      for (std::string& p : paths) {
        // Folding would bring the upper-case variants onto their lower-case twins. As x.html they
        // can move without two notes meeting on one path.
        if (mode == PrefixMatch::AsciiCaseInsensitive && (p == "A/n.html" || p == "CAF\xc3\xa9/n.html")) {
          p = p.substr(0, p.find('/')) + "/x.html";
        }
        // No target ends in ".html", so each names one note of its own.
        put(db, p, "T", {"target-in-" + p + "/t"}, "words");
      }
      ASSERT_TRUE(db.rename_directory_prefix(c.old_prefix, c.new_prefix, mode));
      const auto& want = mode == PrefixMatch::ExactCase ? c.exact : c.folded;
      EXPECT_EQ(note_paths(db), sorted(want));
      // Links follow their source notes; their targets stay as they were.
      std::vector<std::string> sources;
      for (auto& row : rows(db.conn(), "SELECT source_path, target_name FROM links")) sources.push_back(row[0]);
      EXPECT_EQ(sorted(sources), sorted(want));
      // Every distinct target still has exactly one backlink, so link targets were left as written
      // while sources moved.
      for (const std::string& p : paths) EXPECT_EQ(db.get_backlinks("target-in-" + p + "/t").value().size(), 1u);
      expect_fts_consistent(db);
    }
  }
}

TEST_F(DbTest, RemoveNotesUnderPrefixInBothMatchModes) {
  // Exact "a" removes a/ and its subfolder but not A/, while folded removes A/ too. "a_b" and "%"
  // match only folders of that literal name, and no folder is named %.
  struct Case {
    PrefixMatch mode;
    std::string prefix;
    std::vector<std::string> left;
  } cases[] = {
      {PrefixMatch::ExactCase, "a", {"A/y.html", "a.html", "a_b/z.html", "ab/x.html"}},
      {PrefixMatch::AsciiCaseInsensitive, "a", {"a.html", "a_b/z.html", "ab/x.html"}},
      {PrefixMatch::ExactCase, "a_b", {"A/y.html", "a.html", "a/c/d.html", "a/x.html", "ab/x.html"}},
      {PrefixMatch::AsciiCaseInsensitive, "%", {"A/y.html", "a.html", "a/c/d.html", "a/x.html", "a_b/z.html",
                                                "ab/x.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    VaultDb db = open();
    ASSERT_TRUE(sql::exec(db.conn(), "DELETE FROM notes; DELETE FROM links"));
    for (const char* p : {"a/x.html", "a/c/d.html", "A/y.html", "a.html", "ab/x.html", "a_b/z.html"}) {
      put(db, p, "T", {"a/x"});
    }
    ASSERT_TRUE(db.remove_notes_under_prefix(c.prefix, c.mode));
    EXPECT_EQ(note_paths(db), c.left);
    std::vector<std::string> sources;
    for (auto& row : rows(db.conn(), "SELECT source_path FROM links")) sources.push_back(row[0]);
    EXPECT_EQ(sorted(sources), c.left);
    // Links into the removed folder from outside stay, now broken.
    EXPECT_EQ(db.get_backlinks("a/x").value().size(), c.left.size());
    expect_fts_consistent(db);
  }
}

TEST_F(DbTest, RenameOntoAnExistingPathFailsAndLeavesBothTables) {
  VaultDb db = open();
  put(db, "a/n.html", "From", {"t"});
  put(db, "b/n.html", "In the way");
  // b/n.html is in the way of a/n.html's new path, so the rename fails as a whole and both notes
  // and a's link stay.
  auto s = db.rename_directory_prefix("a", "b", PrefixMatch::ExactCase);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), ErrorKind::Database);
  EXPECT_EQ(note_paths(db), (std::vector<std::string>{"a/n.html", "b/n.html"}));
  EXPECT_EQ(links_of(db.conn(), "a/n.html"), std::set<std::string>{"t"});
}

// --- file stamps ---------------------------------------------------------------

FileStamp stamp_for(const std::string& path) {
  // Fixed numbers make each stamp predictable, so a stamp read back can be compared whole with
  // stamp_for of its own path.
  FileStamp s;
  s.path = path;
  s.device = 1;
  s.inode = 2;
  s.size = 3;
  s.modified_ns = 4;
  s.changed_ns = 5;
  s.derivation = 7;
  s.note = NoteSummary{0, path, "T", "2024-01-01T00:00:00+00:00", "2024-01-02T00:00:00+00:00", "a,b", "start",
                       2, "#112233", std::nullopt, "Sub"};
  return s;
}

// A failed listing is only an expectation failure and yields an empty set.
std::set<std::string> stamped_paths(VaultDb& db) {
  std::set<std::string> out;
  auto stamps = db.list_file_stamps();
  EXPECT_TRUE(stamps);
  if (stamps) {
    for (const auto& s : *stamps) out.insert(s.path);
  }
  return out;
}

// A stamp stands for its row as it is: whatever writes the row or its links,
// through any statement, drops the stamp of that note and no other.
TEST_F(DbTest, AnyWriteOfARowOrItsLinksDropsItsStamp) {
  struct Case {
    const char* what;
    std::function<void(VaultDb&)> write;
    std::set<std::string> left;
  };
  const Case cases[] = {
      {"nothing", [](VaultDb&) {}, {"d/a.html", "d/b.html", "e/c.html"}},
      {"the same row written again", [&](VaultDb& db) { put(db, "d/a.html", "A", {"x"}); },
       {"d/b.html", "e/c.html"}},
      {"removed", [](VaultDb& db) { ASSERT_TRUE(db.remove_note("d/b.html")); }, {"d/a.html", "e/c.html"}},
      {"its folder renamed", [](VaultDb& db) { ASSERT_TRUE(db.rename_directory_prefix("d", "g")); }, {"e/c.html"}},
      {"its folder removed", [](VaultDb& db) { ASSERT_TRUE(db.remove_notes_under_prefix("e")); },
       {"d/a.html", "d/b.html"}},
      {"a column changed by another program",
       [](VaultDb& db) { ASSERT_TRUE(sql::exec(db.conn(), "UPDATE notes SET title = 'X' WHERE path = 'e/c.html'")); },
       {"d/a.html", "d/b.html"}},
      {"a link added by another program",
       [](VaultDb& db) {
         // A raw insert into links, outside VaultDb, still drops d/b.html's stamp: the database's
         // own triggers do the dropping.
         ASSERT_TRUE(sql::exec(db.conn(), "INSERT INTO links (source_path, target_name) VALUES ('d/b.html', 'y')"));
       },
       {"d/a.html", "e/c.html"}},
      {"a link removed by another program",
       [](VaultDb& db) { ASSERT_TRUE(sql::exec(db.conn(), "DELETE FROM links WHERE source_path = 'd/a.html'")); },
       {"d/b.html", "e/c.html"}},
      {"everything cleared for a rebuild",
       [](VaultDb& db) {
         // clear inside a transaction drops every stamp with the rows.
         auto tx = sql::Transaction::begin_immediate(db.conn());
         ASSERT_TRUE(tx && db.clear() && tx->commit());
       },
       {}},
  };
  // Each case starts from three stamped notes in a fresh TempDir, applies one write and lists the
  // stamps that remain.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto db = VaultDb::open(dir.path().string()).value();
    put(db, "d/a.html", "A", {"x"});
    put(db, "d/b.html", "B");
    put(db, "e/c.html", "C", {"x"});
    for (const char* path : {"d/a.html", "d/b.html", "e/c.html"}) ASSERT_TRUE(db.put_file_stamp(stamp_for(path)));
    c.write(db);
    EXPECT_EQ(stamped_paths(db), c.left);
  }
  // The triggers a rebuild sets aside come back with it.
  TempDir dir;
  auto db = VaultDb::open(dir.path().string()).value();
  {
    auto tx = sql::Transaction::begin_immediate(db.conn());
    ASSERT_TRUE(tx && db.clear() && tx->commit());
  }
  // After a clear, a new stamp must still fall when its note is removed.
  put(db, "a.html", "A", {"x"});
  ASSERT_TRUE(db.put_file_stamp(stamp_for("a.html")));
  ASSERT_TRUE(db.remove_note("a.html"));
  EXPECT_TRUE(stamped_paths(db).empty());
}

TEST_F(DbTest, AStampKeepsItsSummaryAndAnEarlierStampHasNone) {
  VaultDb db = open();
  put(db, "a.html", "A");
  put(db, "b.html", "B");
  const FileStamp a = stamp_for("a.html");
  ASSERT_TRUE(db.put_file_stamp(a));
  // As the versions before summaries wrote them.
  ASSERT_TRUE(sql::exec(db.conn(), "INSERT INTO file_stamps (path, device, inode, size, modified_ns, changed_ns, "
                                   "row_digest) VALUES ('b.html', 1, 2, 3, 4, 5, 12345)"));
  // b.html's stamp was inserted with only the stat columns and row_digest. It reads back with
  // derivation 0 and an empty summary, but its own size.
  auto stamps = db.list_file_stamps().value();
  std::sort(stamps.begin(), stamps.end(), [](const auto& x, const auto& y) { return x.path < y.path; });
  ASSERT_EQ(stamps.size(), 2u);
  // The stamp written through put_file_stamp reads back equal in every field, summary included.
  EXPECT_EQ(stamps[0], a);
  EXPECT_EQ(stamps[1].derivation, 0);
  EXPECT_EQ(stamps[1].note, NoteSummary{});
  EXPECT_EQ(stamps[1].size, 3);
}

TEST_F(DbTest, StampsMadeBeforeSummariesGainTheirColumns) {
  fs::create_directories(dir_.path() / ".brenik");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((dir_.path() / ".brenik" / "index.db").c_str(), &raw), SQLITE_OK);
  // A file_stamps table without the summary columns must be extended on open. Its row reads with
  // derivation 0, and new stamps can be written beside it.
  ASSERT_TRUE(sql::exec(raw, R"sql(
    CREATE TABLE file_stamps (path TEXT PRIMARY KEY, device INTEGER NOT NULL, inode INTEGER NOT NULL,
      size INTEGER NOT NULL, modified_ns INTEGER NOT NULL, changed_ns INTEGER NOT NULL,
      row_digest INTEGER NOT NULL) WITHOUT ROWID;
    INSERT INTO file_stamps VALUES ('a.html', 1, 2, 3, 4, 5, 99);
  )sql"));
  sqlite3_close(raw);
  VaultDb db = open();
  auto stamps = db.list_file_stamps().value();
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_EQ(stamps[0].derivation, 0);
  ASSERT_TRUE(db.put_file_stamp(stamp_for("b.html")));
  EXPECT_EQ(stamped_paths(db), (std::set<std::string>{"a.html", "b.html"}));
}

// The rows' paths and the stamps come in path order, bytes compared as
// unsigned numbers (as std::string compares them), and a range of stamps runs
// from its first path up to, not including, the next range's first.
TEST_F(DbTest, PathsAndStampsComeInPathOrderAndStampsByRange) {
  VaultDb db = open();
  // Put in no order; "é" begins with a byte above 0x7f, which sorts after every ASCII one.
  for (const std::string path : {"b/x.html", "\xc3\xa9t\xc3\xa9.html", "a.html", "b.html", "B.html", "b/a b.html"}) {
    put(db, path, "T");
    ASSERT_TRUE(db.put_file_stamp(stamp_for(path)));
  }
  // Byte order: "B" (0x42) comes before lower-case letters, "b.html" before "b/..." since '.'
  // (0x2e) is below '/' (0x2f), and the name led by 0xc3 comes last.
  const std::vector<std::string> all = {"B.html", "a.html", "b.html", "b/a b.html", "b/x.html",
                                        "\xc3\xa9t\xc3\xa9.html"};
  std::vector<std::string> rows;
  // Each path arrives as an rvalue with its row id, which is ignored here.
  ASSERT_TRUE(db.for_each_note_path([&](std::int64_t, std::string&& path) -> Status {
    rows.push_back(std::move(path));
    return {};
  }));
  EXPECT_EQ(rows, all);

  struct Case {
    std::string from;
    std::optional<std::string> to;
    std::vector<std::string> want;
  };
  // from is inclusive and to is exclusive. A missing to runs to the end, and a range between two
  // stored paths, "b/y" to "c", holds nothing.
  const Case cases[] = {
      {"", std::nullopt, all},
      {"", "b.html", {"B.html", "a.html"}},
      {"b.html", "b/x.html", {"b.html", "b/a b.html"}},
      {"b/x.html", std::nullopt, {"b/x.html", "\xc3\xa9t\xc3\xa9.html"}},
      {"b/y", "c", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " to " + c.to.value_or("the end"));
    std::vector<std::string> got;
    ASSERT_TRUE(db.for_each_file_stamp_between(c.from, c.to, [&](FileStamp&& s) -> Status {
      // Every stamp in a range equals what stamp_for wrote for its path.
      EXPECT_EQ(s, stamp_for(s.path));
      got.push_back(s.path);
      return {};
    }));
    EXPECT_EQ(got, c.want);
  }
}

// A folder's stamps are the files directly in it, in path order, whatever
// sorts beside its subfolders ("-" and "." come before "/", "0" after it).
TEST_F(DbTest, AFoldersStampsAreItsOwnFilesInPathOrder) {
  VaultDb db = open();
  for (const std::string path : {"a/b/c.html", "a0.html", "a.html", "a-b.html", "a/x.html", "a/b.html", "a/b0/d.html",
                                 "a/b-c.html", "a/c.html", "a/c/e/f.html", "b/g.html", "z.html"}) {
    ASSERT_TRUE(db.put_file_stamp(stamp_for(path)));
  }
  // For folder a, a/b.html and a/b-c.html count, but a/b/c.html and a/b0/d.html lie in subfolders.
  // The root lists slash-free paths only, in byte order where '-' and '.' precede '0'. a/c holds
  // only a deeper file.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {"a-b.html", "a.html", "a0.html", "z.html"}},
      {"a", {"a/b-c.html", "a/b.html", "a/c.html", "a/x.html"}},
      {"a/b", {"a/b/c.html"}},
      {"a/c", {}},
      {"nowhere", {}},
  };
  for (const auto& [folder, want] : cases) {
    SCOPED_TRACE(folder);
    auto got = db.list_file_stamps_in(folder);
    ASSERT_TRUE(got) << got.error().display();
    std::vector<std::string> paths;
    for (const auto& stamp : *got) {
      const FileStamp put = stamp_for(stamp.path);
      // The five stat fields of each listed stamp must match what stamp_for put.
      EXPECT_EQ(std::tie(stamp.device, stamp.inode, stamp.size, stamp.modified_ns, stamp.changed_ns),
                std::tie(put.device, put.inode, put.size, put.modified_ns, put.changed_ns));
      paths.push_back(stamp.path);
    }
    EXPECT_EQ(paths, want);
  }
}

// A reader beside the writer reads every commit, never what the writer has
// not committed yet, and cannot write.
// Everything a bulk write leaves in the index, ids included.
std::vector<std::vector<std::string>> index_dump(VaultDb& db) {
  std::vector<std::vector<std::string>> all;
  // The two full-text queries add rank order and a title-column match, so both write paths must
  // leave identical full-text rows, not just identical tables.
  for (const char* query :
       {"SELECT * FROM notes ORDER BY id", "SELECT * FROM links ORDER BY id", "SELECT path FROM file_stamps ORDER BY path",
        "SELECT rowid, rank FROM notes_fts WHERE notes_fts MATCH 'river OR second' ORDER BY rank, rowid",
        "SELECT rowid FROM notes_fts WHERE notes_fts MATCH 'title:staged' ORDER BY rowid"}) {
    for (auto& row : rows(db.conn(), query)) all.push_back(std::move(row));
    // A separator row after each query keeps one query's rows from passing as another's.
    all.push_back({"--"});
  }
  return all;
}

// Staged notes end as the same upserts one after another would leave them:
// new rows take the same ids in the same order, rows already there keep id
// and created, a note staged twice keeps its second staging (links too), and
// stamps of the notes written are dropped.
TEST_F(DbTest, StagedNotesAreWrittenAsUpsertsOneAfterAnother) {
  struct Note {
    std::string path, title, body;
    std::vector<std::string> links;
    NoteCover cover;
  };
  const std::vector<Note> first = {
      {"d/a.html", "Staged A", "a river", {"b", "c", "b"}, {"#111111", std::nullopt, "sub"}},
      {"d/b.html", "Staged B", "second river", {}, {}},
      {"kept.html", "Kept again", "kept changed", {"x"}, {"#222222", "p.png", std::nullopt}},
      {"d/a.html", "Staged A twice", "a river again", {"z"}, {}},
  };
  const std::vector<Note> second = {{"e/c.html", "Staged C", "third", {"d/a"}, {}},
                                    {"d/b.html", "Staged B new", "second", {"y"}, {}}};
  // The same sequence either way: two notes written and stamped outside any transaction, then two
  // batches in one immediate transaction, through stage_note with write_staged_notes or through
  // direct upserts.
  auto fill = [&](VaultDb& db, bool staged) {
    put(db, "kept.html", "Kept", {"old"}, "kept");
    put(db, "other.html", "Other", {"kept"}, "river");
    ASSERT_TRUE(db.put_file_stamp(stamp_for("kept.html")));
    ASSERT_TRUE(db.put_file_stamp(stamp_for("other.html")));
    auto tx = sql::Transaction::begin_immediate(db.conn());
    ASSERT_TRUE(tx);
    for (const auto* stage : {&first, &second}) {
      for (const auto& n : *stage) {
        // created varies with body length mod 9, so "a river" (7 bytes) gets 2024-05-07.
        // kept.html's original 2024-01-01 shows whether an existing row kept its created time.
        const NoteMeta m = meta(n.title, "2024-05-0" + std::to_string(n.body.size() % 9) + "T00:00:00+00:00");
        auto s = staged ? db.stage_note(n.path, m, n.body, n.links, n.cover)
                        : db.upsert_note_in_transaction(n.path, m, n.body, n.links, n.cover);
        ASSERT_TRUE(s) << s.error().display();
      }
      // The stage holds notes until write_staged_notes empties it. The second batch shows staging
      // after a write starts clean.
      if (staged) {
        EXPECT_GT(db.staged_notes(), 0u);
        ASSERT_TRUE(db.write_staged_notes());
        EXPECT_EQ(db.staged_notes(), 0u);
      }
    }
    ASSERT_TRUE(tx->commit());
  };
  VaultDb one_by_one = open();
  fill(one_by_one, false);
  TempDir other;
  VaultDb staged = VaultDb::open(other.path().string()).value();
  fill(staged, true);
  // The dumps include ids, so new rows must have received the same ids in the same order.
  EXPECT_EQ(index_dump(staged), index_dump(one_by_one));
  // kept.html was rewritten by a staged note, so only other.html keeps its stamp.
  EXPECT_EQ(stamped_paths(staged), std::set<std::string>{"other.html"});
  EXPECT_EQ(links_of(staged.conn(), "d/a.html"), std::set<std::string>{"z"});
  expect_fts_consistent(staged);
}

TEST_F(DbTest, TheStageBelongsToTheTransaction) {
  VaultDb db = open();
  put(db, "n.html", "Before", {"old"}, "before");
  // Staging needs an open transaction, as upsert_note_in_transaction does.
  auto outside = db.stage_note("a.html", meta("A"), "", {}, {});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind(), ErrorKind::Database);
  EXPECT_TRUE(db.write_staged_notes()) << "nothing staged, nothing to write";

  // A rollback takes the stage with it.
  ASSERT_TRUE(sql::exec(db.conn(), "BEGIN IMMEDIATE"));
  ASSERT_TRUE(db.stage_note("a.html", meta("A"), "", {"b"}, {}));
  // A ROLLBACK run as raw SQL also empties the stage, so a.html and its link to b never appear.
  ASSERT_TRUE(sql::exec(db.conn(), "ROLLBACK"));
  EXPECT_EQ(db.staged_notes(), 0u);
  ASSERT_TRUE(sql::exec(db.conn(), "BEGIN IMMEDIATE"));
  ASSERT_TRUE(db.stage_note("c.html", meta("C"), "", {}, {}));
  ASSERT_TRUE(db.write_staged_notes());
  ASSERT_TRUE(sql::exec(db.conn(), "COMMIT"));
  EXPECT_EQ(note_paths(db), (std::vector<std::string>{"c.html", "n.html"}));
  EXPECT_TRUE(db.get_backlinks("b").value().empty());

  // A write the engine refuses is reported; rolled back, nothing of it stays.
  ASSERT_TRUE(sql::exec(db.conn(),
                        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON links WHEN new.target_name = 'boom' "
                        "BEGIN SELECT RAISE(ABORT, 'refused link'); END"));
  ASSERT_TRUE(sql::exec(db.conn(), "BEGIN IMMEDIATE"));
  ASSERT_TRUE(db.stage_note("n.html", meta("After"), "after", {"new", "boom"}, {}));
  // The refusal surfaces from write_staged_notes, not from stage_note. The caller's ROLLBACK then
  // undoes the staged n.html.
  auto refused = db.write_staged_notes();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Database error: refused link");
  ASSERT_TRUE(sql::exec(db.conn(), "ROLLBACK"));
  EXPECT_EQ(db.get_note("n.html").value()->title, "Before");
  EXPECT_EQ(links_of(db.conn(), "n.html"), std::set<std::string>{"old"});
  expect_fts_consistent(db);
}

TEST_F(DbTest, AReaderBesideTheWriterSeesCommitsAndWritesNothing) {
  VaultDb db = open();
  put(db, "a.html", "A");
  // A second handle on the same index that reads committed state while the writer keeps going.
  auto reader = db.open_reader();
  ASSERT_TRUE(reader) << reader.error().display();
  put(db, "b.html", "B");
  EXPECT_EQ(note_paths(*reader), (std::vector<std::string>{"a.html", "b.html"}));
  {
    auto tx = sql::Transaction::begin_immediate(db.conn());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.upsert_note_in_transaction("c.html", meta("C"), "", {}, {}));
    // c.html is written but not yet committed, so the reader still sees two notes.
    EXPECT_EQ(note_paths(*reader), (std::vector<std::string>{"a.html", "b.html"}));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(note_paths(*reader), (std::vector<std::string>{"a.html", "b.html", "c.html"}));
  // The reader's connection refuses writes with a Database error, and no stamp reaches the index.
  auto refused = reader->put_file_stamp(stamp_for("a.html"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Database);
  EXPECT_TRUE(stamped_paths(db).empty());
  put(db, "d.html", "D");  // the writer goes on
  EXPECT_EQ(note_paths(db).size(), 4u);
}

// A writer that holds the index for long stretches, freeing it only for a
// moment between them, does not keep another connection's write out until
// it stops.
TEST_F(DbTest, AWriteWaitingForTheIndexGoesInAtTheWritersShortPauses) {
  // holder takes the write lock for 300 ms at a time with 3 ms gaps, and waiter's upsert starts 50
  // ms in. Had it waited for the holder to stop, rounds would reach 6. Finishing earlier shows it
  // got in during a gap.
  VaultDb holder = open();
  VaultDb waiter = open();
  std::atomic<bool> written = false;
  int rounds = 0;
  std::jthread holding([&] {
    constexpr int kRounds = 6;
    // written stops the holder once the waiter's note is in, so rounds counts only the stretches
    // the waiter lived through.
    for (; rounds < kRounds && !written; ++rounds) {
      {
        auto tx = sql::Transaction::begin_immediate(holder.conn());
        ASSERT_TRUE(tx);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(tx->commit());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the first stretch
  put(waiter, "a.html", "A");
  written = true;
  holding.join();
  EXPECT_LT(rounds, 6) << "the write went in only once the holder stopped";
  EXPECT_EQ(note_paths(holder), std::vector<std::string>{"a.html"});
}

// --- search -------------------------------------------------------------------

TEST_F(DbTest, SearchHitsAndSnippets) {
  VaultDb db = open();
  std::string long_body;
  // Sixty words in the body, so the title-only hit's snippet is cut and ends with "...".
  for (int i = 0; i < 60; ++i) long_body += fmt::format("word{} ", i);
  put(db, "title-only.html", "Zebra crossing", {}, long_body);
  put(db, "body.html", "Plain", {}, "the quick zebra jumps");
  put(db, "tagged.html", "Tagged", {}, "nothing here");
  // A second upsert adds the tag okapi, which the search below finds.
  ASSERT_TRUE(db.upsert_note("tagged.html", meta("Tagged", "", "", {"okapi"}), "nothing here", {}, {}));

  auto hits = db.search("zebra").value();
  ASSERT_EQ(hits.size(), 2u);
  for (auto& hit : hits) {
    if (hit.path == "body.html") {
      EXPECT_EQ(hit.snippet, "the quick <mark>zebra</mark> jumps");
      EXPECT_EQ(hit.title, "Plain");
    } else {
      EXPECT_EQ(hit.path, "title-only.html");
      // Taken from the body whatever column matched: its start, nothing marked.
      EXPECT_EQ(hit.snippet.find("<mark>"), std::string::npos);
      EXPECT_TRUE(hit.snippet.starts_with("word0 word1")) << hit.snippet;
      EXPECT_TRUE(hit.snippet.ends_with("...")) << hit.snippet;
    }
  }
  EXPECT_EQ(db.search("okapi").value().at(0).path, "tagged.html");
  // Phrase and prefix queries reach FTS5 in its own syntax.
  EXPECT_EQ(db.search("\"quick zebra\"").value().size(), 1u);
  EXPECT_EQ(db.search("zeb*").value().size(), 2u);
  EXPECT_TRUE(db.search("absent").value().empty());
}

TEST_F(DbTest, SearchReturnsAtMostFiftyBestFirst) {
  VaultDb db = open();
  // One transaction around the sixty upserts, each of which joins it.
  ASSERT_TRUE(sql::exec(db.conn(), "BEGIN"));
  for (int i = 0; i < 60; ++i) {
    // Note 7 says "common" most often, so it ranks first.
    std::string body = i == 7 ? "common common common common" : fmt::format("common filler text number {}", i);
    put(db, fmt::format("n{}.html", i), "T", {}, body);
  }
  ASSERT_TRUE(sql::exec(db.conn(), "COMMIT"));
  auto hits = db.search("common").value();
  // Sixty notes match, and fifty come back.
  EXPECT_EQ(hits.size(), 50u);
  EXPECT_EQ(hits.at(0).path, "n7.html");
}

TEST_F(DbTest, MalformedQueriesAreDatabaseErrors) {
  VaultDb db = open();
  put(db, "n.html", "N", {}, "text");
  // Each query is a syntax or column error in FTS5, reported as ErrorKind::Database with the
  // engine's message.
  for (const char* query : {"\"", "AND", "(text", "text NEAR(", "nosuchcolumn: text"}) {
    auto hits = db.search(query);
    ASSERT_FALSE(hits) << query;
    EXPECT_EQ(hits.error().kind(), ErrorKind::Database) << query;
    EXPECT_FALSE(hits.error().message().empty()) << query;
  }
  auto hits = db.search("AND");
  EXPECT_TRUE(hits.error().message().starts_with("fts5: syntax error near")) << hits.error().message();
  // The statement is usable after a failure.
  EXPECT_EQ(db.search("text").value().size(), 1u);
}

// --- mixed use, the lent connection, concurrency -------------------------------

TEST_F(DbTest, FullTextIndexStaysConsistentThroughMixedOperations) {
  VaultDb db = open();
  for (int i = 0; i < 40; ++i) {
    // Forty notes spread over folders f0 to f3 by i % 4, each with its own word uniqueN and a link
    // to the next note.
    put(db, fmt::format("f{}/n{}.html", i % 4, i), fmt::format("Title {}", i), {fmt::format("f0/n{}", i + 1)},
        fmt::format("body unique{} shared", i));
  }
  // Every third note is rewritten and loses its unique word.
  for (int i = 0; i < 40; i += 3) put(db, fmt::format("f{}/n{}.html", i % 4, i), "Retitled", {}, "rewritten");
  // Every seventh note from n1 is removed.
  for (int i = 1; i < 40; i += 7) ASSERT_TRUE(db.remove_note(fmt::format("f{}/n{}.html", i % 4, i)));
  ASSERT_TRUE(db.rename_directory_prefix("f1", "g/f1"));
  ASSERT_TRUE(db.remove_notes_under_prefix("f2"));
  // "F3" matches nothing in exact case. The folded rename then moves f3 to h.
  ASSERT_TRUE(db.rename_directory_prefix("F3", "nothing", PrefixMatch::ExactCase));
  ASSERT_TRUE(db.rename_directory_prefix("F3", "h", PrefixMatch::AsciiCaseInsensitive));
  expect_fts_consistent(db);

  // Every remaining note is found by its own word and by nothing it lost.
  for (auto& note : notes_of(db)) {
    // The number after the last 'n' in the path. Folder names f, g and h hold no n, and neither
    // does ".html".
    auto n = std::stoi(note.path.substr(note.path.rfind('n') + 1));
    auto hits = db.search(fmt::format("unique{}", n)).value();
    bool rewritten = note.body_text == "rewritten";
    ASSERT_EQ(hits.size(), rewritten ? 0u : 1u) << note.path;
    if (!rewritten) {
      EXPECT_EQ(hits[0].path, note.path);
    }
  }
  EXPECT_TRUE(db.search("f2").value().empty());
}

TEST_F(DbTest, CallersReadThroughTheLentConnection) {
  VaultDb db = open();
  ASSERT_TRUE(db.upsert_note("a.html", meta("A", "", "", {"x", "y"}), "", {}, {}));
  ASSERT_TRUE(db.upsert_note("b.html", meta("B", "", "", {"y"}), "", {}, {}));
  // conn_read lends the connection to the callback and returns its Result, errors included.
  auto tags = db.conn_read([](sqlite3* conn) -> Result<std::int64_t> {
    auto stmt = sql::Statement::prepare(conn, "SELECT count(DISTINCT tags) FROM notes");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    return stmt->column_int64(0);
  });
  // Two distinct tag strings: "x,y" and "y".
  EXPECT_EQ(tags.value(), 2);
  auto failed = db.conn_read([](sqlite3* conn) -> Result<int> {
    auto stmt = sql::Statement::prepare(conn, "SELECT nope FROM notes");
    if (!stmt) return fail(stmt.error());
    return 0;
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Database error: no such column: nope");
}

TEST_F(DbTest, AMovedHandleWorksAndDroppingTheLastClosesTheConnection) {
  // Whether the WAL file exists shows whether some connection to the index is still open.
  fs::path wal = dir_.path() / ".brenik" / "index.db-wal";
  VaultDb db = open();
  put(db, "n.html", "N");
  VaultDb moved = std::move(db);
  put(moved, "m.html", "M");
  EXPECT_EQ(note_paths(moved), (std::vector<std::string>{"m.html", "n.html"}));
  EXPECT_TRUE(fs::exists(wal));
  {
    // A statement prepared on the handle's connection outlives the handle inside this block.
    auto held = sql::Statement::prepare(moved.conn(), "SELECT count(*) FROM notes");
    ASSERT_TRUE(held);
    { VaultDb gone = std::move(moved); }
    // A caller's statement may outlive the handle; the connection waits for it.
    EXPECT_TRUE(fs::exists(wal));
  }
  // The last connection to close checkpoints and removes the log: nothing of
  // the handle (its cached statements included) kept the connection open.
  EXPECT_FALSE(fs::exists(wal));
}

TEST_F(DbTest, TwoConnectionsWritingAtOnceLoseNothing) {
  constexpr int kRounds = 150;
  const std::vector<std::vector<std::string>> link_sets = {
      {"a1", "a2", "a3", "a4", "a5"},
      {"b1", "b2", "b3", "b4", "b5"},
  };
  { VaultDb init = open(); }
  std::atomic<bool> writing{true};
  std::atomic<int> mixed{0};
  // Each writer opens its own connection and alternates: rewrite shared.html with its five links,
  // then add a note of its own linking to shared.
  auto writer = [&](int w) {
    auto db = VaultDb::open(dir_.path().string());
    ASSERT_TRUE(db);
    for (int i = 0; i < kRounds; ++i) {
      auto s = db->upsert_note("shared.html", meta(fmt::format("from {}", w)), "shared", link_sets[size_t(w)], {});
      ASSERT_TRUE(s) << s.error().display();
      s = db->upsert_note(fmt::format("w{}/n{}.html", w, i), meta("own"), "own words", {"shared"}, {});
      ASSERT_TRUE(s) << s.error().display();
    }
  };
  // A reader on a third connection sees the shared note's links as one writer
  // left them, never a mix of both lists, a part of one, or none once written.
  auto reader = [&] {
    auto db = VaultDb::open(dir_.path().string());
    ASSERT_TRUE(db);
    bool written = false;
    // whole means exactly one writer's five links. An empty set is tolerated only before the first
    // whole one is seen, and anything else counts as mixed.
    while (writing) {
      auto seen = links_of(db->conn(), "shared.html");
      bool whole = seen == std::set<std::string>(link_sets[0].begin(), link_sets[0].end()) ||
                   seen == std::set<std::string>(link_sets[1].begin(), link_sets[1].end());
      if (whole) written = true;
      if (!whole && (written || !seen.empty())) ++mixed;
    }
  };
  std::thread r(reader);
  std::thread w0(writer, 0), w1(writer, 1);
  w0.join();
  w1.join();
  writing = false;
  r.join();

  VaultDb db = open();
  // 150 notes from each writer plus shared.html.
  EXPECT_EQ(db.list_notes().value().size(), 2u * kRounds + 1);
  EXPECT_EQ(db.get_backlinks("shared").value().size(), 2u * kRounds);
  std::string title;
  for (auto& n : notes_of(db)) {
    if (n.path == "shared.html") title = n.title;
  }
  // The surviving title tells which writer wrote shared.html last, and its links must be that
  // writer's.
  const auto& last = link_sets[title == "from 0" ? 0 : 1];
  EXPECT_EQ(links_of(db.conn(), "shared.html"), std::set<std::string>(last.begin(), last.end()))
      << "the links are those of the last writer";
  EXPECT_EQ(mixed.load(), 0);
  expect_fts_consistent(db);
}

}  // namespace
}  // namespace brenik::vault
