#include "brenik/vault/db.h"

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "brenik/terminal_text.h"
#include "brenik/unicode.h"
#include "brenik/vault/sqlite.h"

namespace brenik::vault {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);
constexpr int kBusyTimeoutMs = 15000;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS notes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    path TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL,
    created TEXT NOT NULL DEFAULT '',
    modified TEXT NOT NULL DEFAULT '',
    tags TEXT NOT NULL DEFAULT '',
    body_text TEXT NOT NULL DEFAULT '',
    accent TEXT,
    cover_image TEXT,
    subtitle TEXT
);
CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(
    title, body_text, tags,
    content='notes', content_rowid='id'
);
CREATE TRIGGER IF NOT EXISTS notes_ai AFTER INSERT ON notes BEGIN
    INSERT INTO notes_fts(rowid, title, body_text, tags)
    VALUES (new.id, new.title, new.body_text, new.tags);
END;
CREATE TRIGGER IF NOT EXISTS notes_ad AFTER DELETE ON notes BEGIN
    INSERT INTO notes_fts(notes_fts, rowid, title, body_text, tags)
    VALUES ('delete', old.id, old.title, old.body_text, old.tags);
END;
CREATE TRIGGER IF NOT EXISTS notes_au AFTER UPDATE ON notes BEGIN
    INSERT INTO notes_fts(notes_fts, rowid, title, body_text, tags)
    VALUES ('delete', old.id, old.title, old.body_text, old.tags);
    INSERT INTO notes_fts(rowid, title, body_text, tags)
    VALUES (new.id, new.title, new.body_text, new.tags);
END;
CREATE TABLE IF NOT EXISTS links (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source_path TEXT NOT NULL,
    target_name TEXT NOT NULL,
    UNIQUE(source_path, target_name)
);
CREATE INDEX IF NOT EXISTS idx_links_target ON links(target_name);
CREATE INDEX IF NOT EXISTS idx_notes_file_name
    ON notes(lower(substr(path, length(rtrim(path, replace(path, '/', ''))) + 1)));
CREATE TABLE IF NOT EXISTS file_stamps (
    path TEXT PRIMARY KEY,
    device INTEGER NOT NULL,
    inode INTEGER NOT NULL,
    size INTEGER NOT NULL,
    modified_ns INTEGER NOT NULL,
    changed_ns INTEGER NOT NULL,
    row_digest INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

// Any write to a note's row or links drops the note's stamp, whoever writes:
// a stamp therefore always describes the row as it stands, and its summary
// can stand in for the row. A stamp is written after its row.
constexpr const char* kStampTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS file_stamps_notes_ai AFTER INSERT ON notes BEGIN
    DELETE FROM file_stamps WHERE path = new.path;
END;
CREATE TRIGGER IF NOT EXISTS file_stamps_notes_au AFTER UPDATE ON notes BEGIN
    DELETE FROM file_stamps WHERE path = old.path;
END;
CREATE TRIGGER IF NOT EXISTS file_stamps_notes_ad AFTER DELETE ON notes BEGIN
    DELETE FROM file_stamps WHERE path = old.path;
END;
CREATE TRIGGER IF NOT EXISTS file_stamps_links_ai AFTER INSERT ON links BEGIN
    DELETE FROM file_stamps WHERE path = new.source_path;
END;
CREATE TRIGGER IF NOT EXISTS file_stamps_links_au AFTER UPDATE ON links BEGIN
    DELETE FROM file_stamps WHERE path = old.source_path;
END;
CREATE TRIGGER IF NOT EXISTS file_stamps_links_ad AFTER DELETE ON links BEGIN
    DELETE FROM file_stamps WHERE path = old.source_path;
END;
)sql";

// Indexes made before the cover columns existed lack them; stamps made
// before they carried a summary lack its columns (and their derivation is
// NULL, so they are read as no stamp).
constexpr std::array<const char*, 13> kMigrations = {
    "ALTER TABLE notes ADD COLUMN accent TEXT",
    "ALTER TABLE notes ADD COLUMN cover_image TEXT",
    "ALTER TABLE notes ADD COLUMN subtitle TEXT",
    "ALTER TABLE file_stamps ADD COLUMN derivation INTEGER",
    "ALTER TABLE file_stamps ADD COLUMN title TEXT",
    "ALTER TABLE file_stamps ADD COLUMN created TEXT",
    "ALTER TABLE file_stamps ADD COLUMN modified TEXT",
    "ALTER TABLE file_stamps ADD COLUMN tags TEXT",
    "ALTER TABLE file_stamps ADD COLUMN body_start TEXT",
    "ALTER TABLE file_stamps ADD COLUMN words INTEGER",
    "ALTER TABLE file_stamps ADD COLUMN accent TEXT",
    "ALTER TABLE file_stamps ADD COLUMN cover_image TEXT",
    "ALTER TABLE file_stamps ADD COLUMN subtitle TEXT",
};

// Every statement the operations run, prepared once per connection on first use.
enum Slot {
  kListNotes,
  kUpsertNote,
  kDeleteLinksFrom,
  kInsertLink,
  kDeleteNote,
  kSearch,
  kSearchIds,
  kNoteIdBounds,
  kBacklinks,
  kNotesNamed,
  kNotesNamedFrom,
  kBrokenLinks,
  // Folder prefixes. Exact matching uses the byte range [prefix "/", prefix "0")
  // (the character after "/" is "0"), which the path indexes can serve; the
  // ASCII-case-insensitive form compares the lower-cased leading bytes. Neither
  // uses LIKE, so no character of a folder name is a wildcard. The new path is
  // spliced by bytes, so odd bytes in a path survive unchanged.
  kRenameNotesExact,
  kRenameLinksExact,
  kRemoveLinksExact,
  kRemoveNotesExact,
  kRenameNotesFolded,
  kRenameLinksFolded,
  kRemoveLinksFolded,
  kRemoveNotesFolded,
  kListStamps,
  kListStampsInFolder,
  kListStampsBetween,
  kPutStamp,
  kRemoveStamp,
  kAllNotes,
  kListed,
  kAllLinks,
  kGetNote,
  kCountNotes,
  kCountLinks,
  kCountBroken,
  kCountTagsJson,
  kAllTags,
  kTagCounts,
  kOrphans,
  kNotePaths,
  kLinksFrom,
  // The stage of bulk writes (temporary tables of the connection).
  kStageNote,
  kStageLink,
  kDeleteStagedLinks,
  kWriteStagedNotes,
  kWriteStagedLinks,
  kEmptyStagedNotes,
  kEmptyStagedLinks,
  kStoredRow,
  kSlotCount,
};

// What a stamp holds, in the order read_stamp and put_file_stamp use.
#define STAMP_COLUMNS                                                                                    \
  "path, device, inode, size, modified_ns, changed_ns, derivation, title, created, modified, tags, " \
  "body_start, words, accent, cover_image, subtitle"

constexpr std::array<const char*, kSlotCount> kSql = {
    "SELECT id, path, title, created, modified, tags, body_text, accent, cover_image, subtitle "
    "FROM notes ORDER BY modified DESC",

    "INSERT INTO notes (path, title, created, modified, tags, body_text, accent, cover_image, subtitle) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
    "ON CONFLICT(path) DO UPDATE SET title = excluded.title, modified = excluded.modified, "
    "tags = excluded.tags, body_text = excluded.body_text, accent = excluded.accent, "
    "cover_image = excluded.cover_image, subtitle = excluded.subtitle "
    "RETURNING id, created",

    "DELETE FROM links WHERE source_path = ?1",

    "INSERT OR IGNORE INTO links (source_path, target_name) VALUES (?1, ?2)",

    "DELETE FROM notes WHERE path = ?1",

    // The best 50 by rank, equal ranks in id order. Ordered by the rank
    // column, the full-text index would sort every match; ordered by bm25
    // with a limit, the engine keeps only the best 50 as it goes. Snippets
    // are made for those alone: each is found again by its id. The notes
    // table comes second: were it third, an empty one would end the query
    // before the full-text index parsed it, and a bad query would not fail.
    "WITH best(id, rank) AS ("
    " SELECT rowid, bm25(notes_fts) FROM notes_fts WHERE notes_fts MATCH ?1 ORDER BY 2, 1 LIMIT 50) "
    "SELECT n.path, n.title, snippet(notes_fts, 1, '<mark>', '</mark>', '...', 32) "
    "FROM best CROSS JOIN notes n CROSS JOIN notes_fts f "
    "WHERE f.rowid = best.id AND n.id = best.id AND notes_fts MATCH ?1 "
    "ORDER BY best.rank, best.id",
    // The search above over a range of ids, which the full-text index
    // serves itself; also each hit's rank and id, to merge ranges by.
    "WITH best(id, rank) AS ("
    " SELECT rowid, bm25(notes_fts) FROM notes_fts WHERE notes_fts MATCH ?1 AND rowid BETWEEN ?2 AND ?3"
    " ORDER BY 2, 1 LIMIT 50) "
    "SELECT n.path, n.title, snippet(notes_fts, 1, '<mark>', '</mark>', '...', 32), best.rank, best.id "
    "FROM best CROSS JOIN notes n CROSS JOIN notes_fts f "
    "WHERE f.rowid = best.id AND n.id = best.id AND notes_fts MATCH ?1 "
    "ORDER BY best.rank, best.id",
    // Apart, each is one step down the table's tree; together, a scan of it.
    "SELECT (SELECT min(id) FROM notes), (SELECT max(id) FROM notes)",

    // A target written with ".html" names the same note (as the broken-link
    // test reads it); both terms are served by idx_links_target.
    "SELECT DISTINCT source_path FROM links WHERE target_name = ?1 OR target_name = ?1 || '.html'",

    // A path's file name: what follows the last "/" (rtrim strips every
    // character but "/" from the end). The text matches idx_notes_file_name.
    "SELECT path FROM notes "
    "WHERE lower(substr(path, length(rtrim(path, replace(path, '/', ''))) + 1)) = ?1",
    // ?1 the lower-cased beginning, ?2 it followed by a byte no text holds, ?3 the length.
    "SELECT path FROM notes "
    "WHERE lower(substr(path, length(rtrim(path, replace(path, '/', ''))) + 1)) >= ?1 "
    "AND lower(substr(path, length(rtrim(path, replace(path, '/', ''))) + 1)) < ?2 "
    "AND length(lower(substr(path, length(rtrim(path, replace(path, '/', ''))) + 1))) = ?3",

    "SELECT l.source_path, l.target_name "
    "FROM links l "
    "WHERE NOT EXISTS ( "
    "SELECT 1 FROM notes n "
    "WHERE n.path = l.target_name || '.html' "
    "OR n.path = l.target_name "
    ")",

    // ?1 old "/", ?2 old "0", ?3 new, ?4 byte length of old + 1
    "UPDATE notes SET path = ?3 || CAST(substr(CAST(path AS BLOB), ?4) AS TEXT) "
    "WHERE path >= ?1 AND path < ?2",
    "UPDATE links SET source_path = ?3 || CAST(substr(CAST(source_path AS BLOB), ?4) AS TEXT) "
    "WHERE source_path >= ?1 AND source_path < ?2",
    "DELETE FROM links WHERE source_path >= ?1 AND source_path < ?2",
    "DELETE FROM notes WHERE path >= ?1 AND path < ?2",

    // ?1 old "/" with ASCII letters lower-cased, ?2 its byte length, ?3 new,
    // ?4 byte length of old + 1
    "UPDATE notes SET path = ?3 || CAST(substr(CAST(path AS BLOB), ?4) AS TEXT) "
    "WHERE lower(substr(CAST(path AS BLOB), 1, ?2)) = ?1",
    "UPDATE links SET source_path = ?3 || CAST(substr(CAST(source_path AS BLOB), ?4) AS TEXT) "
    "WHERE lower(substr(CAST(source_path AS BLOB), 1, ?2)) = ?1",
    "DELETE FROM links WHERE lower(substr(CAST(source_path AS BLOB), 1, ?2)) = ?1",
    "DELETE FROM notes WHERE lower(substr(CAST(path AS BLOB), 1, ?2)) = ?1",

    "SELECT " STAMP_COLUMNS " FROM file_stamps",
    // ?1 the folder followed by "/" (empty for the top), ?2 the folder followed
    // by "0" (NULL for the top: no upper bound): the range the primary key
    // serves. The caller passes over what lies in subfolders.
    "SELECT path, device, inode, size, modified_ns, changed_ns FROM file_stamps "
    "WHERE path >= ?1 AND (?2 IS NULL OR path < ?2) ORDER BY path",
    // ?1 the first path, ?2 the first path past the range (NULL: none).
    "SELECT " STAMP_COLUMNS " FROM file_stamps WHERE path >= ?1 AND (?2 IS NULL OR path < ?2) ORDER BY path",
    // row_digest is kept for the programs that once wrote it; 0 matches none of theirs.
    "INSERT OR REPLACE INTO file_stamps (" STAMP_COLUMNS ", row_digest) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, 0)",
    "DELETE FROM file_stamps WHERE path = ?1",

    "SELECT id, path, title, created, modified, tags, body_text, accent, cover_image, subtitle FROM notes",
    "SELECT path, title, created, modified, tags FROM notes ORDER BY modified DESC",
    "SELECT source_path, target_name FROM links",
    "SELECT id, path, title, created, modified, tags, body_text, accent, cover_image, subtitle "
    "FROM notes WHERE path = ?1",
    "SELECT count(*) FROM notes",
    "SELECT count(*) FROM links",
    "SELECT count(*) FROM links l "
    "WHERE NOT EXISTS (SELECT 1 FROM notes n WHERE n.path = l.target_name || '.html' OR n.path = l.target_name)",
    // Each tags text read as a JSON array of its pieces; fails on a piece
    // holding a quote or a backslash, which tags_fallback then counts.
    "SELECT COUNT(DISTINCT tag) FROM ("
    " SELECT TRIM(value) AS tag"
    " FROM notes, json_each('[\"' || REPLACE(tags, ',', '\",\"') || '\"]')"
    " WHERE tags != ''"
    ")",
    "SELECT tags FROM notes WHERE tags != ''",
    // The pieces between commas of every tags text, each with where it is
    // first met: the note's place in the listing, then the piece's place.
    "WITH RECURSIVE listed(seq, rest) AS ("
    " SELECT row_number() OVER (ORDER BY modified DESC), tags || ',' FROM notes WHERE tags != ''"
    "), piece(seq, k, tag, rest) AS ("
    " SELECT seq, 0, '', rest FROM listed"
    " UNION ALL"
    " SELECT seq, k + 1, substr(rest, 1, instr(rest, ',') - 1), substr(rest, instr(rest, ',') + 1)"
    " FROM piece WHERE rest != ''"
    ") "
    "SELECT tag, count(*) AS n FROM piece WHERE tag != '' "
    "GROUP BY tag ORDER BY n DESC, min(seq * 4294967296 + k)",
    // A slug is the path without its ".html" (when longer than that).
    "SELECT path FROM notes n "
    "WHERE NOT EXISTS (SELECT 1 FROM links WHERE source_path = n.path) "
    "AND NOT EXISTS (SELECT 1 FROM links WHERE target_name = n.path OR target_name = "
    " CASE WHEN length(n.path) > 4 AND substr(n.path, -5) = '.html' "
    " THEN substr(n.path, 1, length(n.path) - 5) ELSE n.path END) "
    "ORDER BY modified DESC",
    // Served by the index on path alone: no row's body is read, nothing is sorted.
    "SELECT id, path FROM notes ORDER BY path",
    "SELECT target_name FROM links WHERE source_path = ?1",

    "INSERT INTO temp.staged_notes (path, title, created, modified, tags, body_text, accent, cover_image, subtitle) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
    "INSERT INTO temp.staged_links (source_path, target_name) VALUES (?1, ?2)",
    "DELETE FROM links WHERE source_path IN (SELECT path FROM temp.staged_notes)",
    // In staging order, so new rows get the ids one upsert after another
    // would give them. WHERE true: without it the parser would read ON
    // CONFLICT as a join's ON.
    "INSERT INTO notes (path, title, created, modified, tags, body_text, accent, cover_image, subtitle) "
    "SELECT path, title, created, modified, tags, body_text, accent, cover_image, subtitle "
    "FROM temp.staged_notes WHERE true ORDER BY rowid "
    "ON CONFLICT(path) DO UPDATE SET title = excluded.title, modified = excluded.modified, "
    "tags = excluded.tags, body_text = excluded.body_text, accent = excluded.accent, "
    "cover_image = excluded.cover_image, subtitle = excluded.subtitle",
    "INSERT OR IGNORE INTO links (source_path, target_name) "
    "SELECT source_path, target_name FROM temp.staged_links ORDER BY rowid",
    "DELETE FROM temp.staged_notes",
    "DELETE FROM temp.staged_links",

    "SELECT id, created FROM notes WHERE path = ?1",
};
#undef STAMP_COLUMNS

// Emptying the notes through their full-text delete trigger re-reads every
// old note and leaves tombstones that a rebuild then merges (half again its
// time); with the trigger set aside for that one statement, the full-text
// index is emptied at once instead, which also discards a damaged full-text
// index rather than failing on it. The stamps go first, and their delete
// triggers are set aside too, so both tables are emptied whole rather than
// row by row. Inside the caller's transaction, so no other connection ever
// sees a trigger missing; kStampTriggers puts the stamps' back.
constexpr const char* kClear =
    "DELETE FROM file_stamps; DROP TRIGGER IF EXISTS file_stamps_links_ad;"
    " DROP TRIGGER IF EXISTS file_stamps_notes_ad;"
    " DELETE FROM links; DROP TRIGGER IF EXISTS notes_ad; DELETE FROM notes;"
    " INSERT INTO notes_fts(notes_fts) VALUES('delete-all');"
    " CREATE TRIGGER notes_ad AFTER DELETE ON notes BEGIN"
    " INSERT INTO notes_fts(notes_fts, rowid, title, body_text, tags)"
    " VALUES ('delete', old.id, old.title, old.body_text, old.tags);"
    " END;";

Status init_schema(sqlite3* conn) {
  if (auto s = sql::exec(conn, kSchema); !s) return s;
  if (auto s = sql::exec(conn, kStampTriggers); !s) return s;
  for (const char* migration : kMigrations) {
    auto stmt = sql::Statement::prepare(conn, migration);
    Status done = stmt ? stmt->run() : Status(fail(std::move(stmt.error())));
    if (!done) {
      // The column is there already: the expected outcome on every open but the first.
      if (done.error().result_code() != 0 &&
          done.error().message().find("duplicate column") != std::string::npos) {
        continue;
      }
      return done;
    }
  }
  return {};
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Binds the parameters of the prefix statements for the given mode.
Status bind_prefix(sql::Statement& stmt, std::string_view prefix, PrefixMatch match) {
  std::string folder = std::string(prefix) + "/";
  if (match == PrefixMatch::ExactCase) {
    if (auto s = stmt.bind(1, folder); !s) return s;
    folder.back() = '0';
    return stmt.bind(2, folder);
  }
  if (auto s = stmt.bind(1, ascii_lower(folder)); !s) return s;
  return stmt.bind(2, static_cast<std::int64_t>(folder.size()));
}

Result<NoteRecord> read_record(sql::Statement& stmt) {
  NoteRecord r;
  auto id = stmt.column_int64(0);
  if (!id) return fail(std::move(id.error()));
  r.id = *id;
  std::string* texts[] = {&r.path, &r.title, &r.created, &r.modified, &r.tags, &r.body_text};
  for (int i = 0; i < 6; ++i) {
    auto text = stmt.column_text(i + 1);
    if (!text) return fail(std::move(text.error()));
    *texts[i] = std::move(*text);
  }
  std::optional<std::string>* optionals[] = {&r.accent, &r.cover_image, &r.subtitle};
  for (int i = 0; i < 3; ++i) {
    auto text = stmt.column_optional_text(i + 7);
    if (!text) return fail(std::move(text.error()));
    *optionals[i] = std::move(*text);
  }
  return r;
}

// Resets a cached statement on every way out, so none is left holding a read.
class Lease {
 public:
  explicit Lease(sql::Statement& stmt) : stmt_(stmt) {}
  ~Lease() { stmt_.reset(); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  sql::Statement* operator->() { return &stmt_; }
  sql::Statement& operator*() { return stmt_; }

 private:
  sql::Statement& stmt_;
};

// Steps through every row, mapping each; the first failure ends the list.
template <class Map>
auto collect(sql::Statement& stmt, Map map) -> Result<std::vector<typename decltype(map(stmt))::value_type>> {
  std::vector<typename decltype(map(stmt))::value_type> out;
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return out;
    auto item = map(stmt);
    if (!item) return fail(std::move(item.error()));
    out.push_back(std::move(*item));
  }
}

Result<SearchResult> read_hit(sql::Statement& stmt) {
  SearchResult hit;
  std::string* fields[] = {&hit.path, &hit.title, &hit.snippet};
  for (int i = 0; i < 3; ++i) {
    auto text = stmt.column_text(i);
    if (!text) return fail(std::move(text.error()));
    *fields[i] = std::move(*text);
  }
  return hit;
}

Result<RankedHit> read_ranked_hit(sql::Statement& stmt) {
  auto hit = read_hit(stmt);
  if (!hit) return fail(std::move(hit.error()));
  auto rank = stmt.column_double(3);
  if (!rank) return fail(std::move(rank.error()));
  auto id = stmt.column_int64(4);
  if (!id) return fail(std::move(id.error()));
  return RankedHit{std::move(*hit), *rank, *id};
}

Result<BrokenLink> read_broken_link(sql::Statement& stmt) {
  auto source = stmt.column_text(0);
  if (!source) return fail(std::move(source.error()));
  auto target = stmt.column_text(1);
  if (!target) return fail(std::move(target.error()));
  return BrokenLink{std::move(*source), std::move(*target)};
}

Result<std::string> read_first_text(sql::Statement& stmt) { return stmt.column_text(0); }

// A stamp's file identity, size and times (columns 0 to 5), without its summary.
Result<FileStamp> read_stamp_identity(sql::Statement& stmt) {
  FileStamp stamp;
  auto path = stmt.column_text(0);
  if (!path) return fail(std::move(path.error()));
  stamp.path = std::move(*path);
  std::int64_t* numbers[] = {&stamp.device, &stamp.inode, &stamp.size, &stamp.modified_ns, &stamp.changed_ns};
  for (int i = 0; i < 5; ++i) {
    auto n = stmt.column_int64(i + 1);
    if (!n) return fail(std::move(n.error()));
    *numbers[i] = *n;
  }
  return stamp;
}

Result<FileStamp> read_stamp(sql::Statement& stmt) {
  auto identity = read_stamp_identity(stmt);
  if (!identity) return identity;
  FileStamp& stamp = *identity;
  // A stamp of an earlier version has no summary: NULL from here on.
  if (sqlite3_column_type(stmt.raw(), 6) == SQLITE_NULL) return identity;
  NoteSummary& note = stamp.note;
  note.path = stamp.path;
  for (auto [column, number] : {std::pair{6, &stamp.derivation}, std::pair{12, &note.words}}) {
    auto n = stmt.column_int64(column);
    if (!n) return fail(std::move(n.error()));
    *number = *n;
  }
  std::string* texts[] = {&note.title, &note.created, &note.modified, &note.tags, &note.body_start};
  for (int i = 0; i < 5; ++i) {
    auto text = stmt.column_text(i + 7);
    if (!text) return fail(std::move(text.error()));
    *texts[i] = std::move(*text);
  }
  std::optional<std::string>* optionals[] = {&note.accent, &note.cover_image, &note.subtitle};
  for (int i = 0; i < 3; ++i) {
    auto text = stmt.column_optional_text(i + 13);
    if (!text) return fail(std::move(text.error()));
    *optionals[i] = std::move(*text);
  }
  return identity;
}

}  // namespace

struct VaultDb::Statements {
  std::array<std::optional<sql::Statement>, kSlotCount> cache;
  // The paths in the stage of bulk writes. A rollback empties the stage's
  // tables, and with them this (the connection's rollback hook).
  std::set<std::string, std::less<>> staged;
  std::size_t staged_bytes = 0;  // their searchable text

  Result<sql::Statement*> get(sqlite3* conn, Slot slot) {
    auto& entry = cache[static_cast<std::size_t>(slot)];
    if (!entry) {
      auto stmt = sql::Statement::prepare_persistent(conn, kSql[static_cast<std::size_t>(slot)]);
      if (!stmt) return fail(std::move(stmt.error()));
      entry.emplace(std::move(*stmt));
    }
    return &*entry;
  }
};

VaultDb::VaultDb(sqlite3* conn) : conn_(conn), statements_(std::make_unique<Statements>()) {
  sqlite3_rollback_hook(
      conn,
      [](void* statements) {
        auto* s = static_cast<Statements*>(statements);
        s->staged.clear();
        s->staged_bytes = 0;
      },
      statements_.get());
}

VaultDb::VaultDb(VaultDb&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), statements_(std::move(other.statements_)) {}

VaultDb& VaultDb::operator=(VaultDb&& other) noexcept {
  if (this != &other) {
    close();
    conn_ = std::exchange(other.conn_, nullptr);
    statements_ = std::move(other.statements_);
  }
  return *this;
}

VaultDb::~VaultDb() { close(); }

void VaultDb::close() {
  if (conn_ != nullptr) sqlite3_rollback_hook(conn_, nullptr, nullptr);
  statements_.reset();
  // close_v2 waits for statements a caller still holds instead of failing.
  if (conn_ != nullptr) sqlite3_close_v2(std::exchange(conn_, nullptr));
}

namespace {

constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// The file name as a URI, every byte that could mean something else in one
// (%, ?, #, and anything not plain) percent-encoded.
std::string file_uri(std::string_view path, std::string_view options) {
  std::string uri = "file:";
  for (const char byte : path) {
    const auto c = static_cast<unsigned char>(byte);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '.' || c == '-' || c == '_' || c == '~';
    if (plain) {
      uri += byte;
    } else {
      uri += fmt::format("%{:02X}", c);
    }
  }
  uri += '?';
  uri += options;
  return uri;
}

bool is_write_denied(int err) { return err == EACCES || err == EROFS || err == EPERM; }

BrenikError not_writable(const std::string& path, int err) {
  return BrenikError::io_message(fmt::format("The index cannot be written (read-only vault): {}", path), err);
}

// The vault's `.brenik`, made when missing. Refused when it is a link or no
// folder, so nothing is ever written where a link points. Sets *denied
// instead of failing when it is missing and may not be made.
Status ensure_brenik_folder(const std::string& root, const std::string& folder, bool* denied) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(BrenikError::io(errno));
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec && is_write_denied(ec.value())) {
      *denied = true;
      return {};
    }
    if (ec) return fail(BrenikError::io(ec.value()));
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
      if (is_write_denied(errno)) {
        *denied = true;
        return {};
      }
      return fail(BrenikError::io(errno));
    }
    if (::lstat(folder.c_str(), &st) != 0) return fail(BrenikError::io(errno));
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    return fail(BrenikError::invalid_vault(
        fmt::format("{} is not a folder (a link or a file); the index is kept only in a real folder", folder)));
  }
  return {};
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether this process may write the index: its folder, and the file when there is one.
int write_denial(const std::string& folder, const std::string& db_path) {
  if (::access(folder.c_str(), W_OK) != 0 && is_write_denied(errno)) return errno;
  if (exists(db_path) && ::access(db_path.c_str(), W_OK) != 0 && is_write_denied(errno)) return errno;
  return 0;
}

// Waits for a lock another connection holds, trying again every millisecond
// for up to kBusyTimeoutMs. A long writer (a first open, an import) pauses
// only briefly between its batches, and the default handler, which sleeps up
// to 100 ms between tries, would mostly miss those pauses and wait for the
// whole of it.
int wait_for_lock(void*, int tries) {
  using Clock = std::chrono::steady_clock;
  thread_local Clock::time_point since;  // one wait is on one thread
  const auto now = Clock::now();
  if (tries == 0) since = now;
  if (now - since >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

Result<sqlite3*> open_connection(const std::string& name, int flags) {
  sql::guard_shared_memory();
  sqlite3* conn = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &conn, flags, nullptr);
  if (rc != SQLITE_OK) {
    BrenikError error = sql::error_from(conn, rc);
    sqlite3_close_v2(conn);
    return fail(std::move(error));
  }
  rc = sqlite3_busy_handler(conn, wait_for_lock, nullptr);
  // Statement journals of bulk writes and the sorts of large listings stay
  // in memory: spilled to files they wrote more than the whole index.
  if (rc == SQLITE_OK) rc = sqlite3_exec(conn, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    BrenikError error = sql::error_from(conn, rc);
    sqlite3_close_v2(conn);
    return fail(std::move(error));
  }
  return conn;
}

// Reads the schema, which is where an unreadable file shows itself first.
Status probe(sqlite3* conn) { return sql::exec(conn, "SELECT count(*) FROM sqlite_master"); }

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm {};
  ::gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

// Moves the index and its companions aside under one new name; returns it.
Result<std::string> set_aside(const std::string& db_path) {
  const std::string base = db_path + ".damaged-" + utc_stamp();
  std::string aside = base;
  for (int n = 2; exists(aside) || exists(aside + "-wal"); ++n) aside = fmt::format("{}-{}", base, n);
  if (::rename(db_path.c_str(), aside.c_str()) != 0 && errno != ENOENT) return fail(BrenikError::io(errno));
  for (const char* companion : {"-wal", "-shm"}) {
    const std::string from = db_path + companion;
    if (::rename(from.c_str(), (aside + companion).c_str()) != 0 && errno != ENOENT) {
      return fail(BrenikError::io(errno));
    }
  }
  return aside;
}

}  // namespace

bool is_damaged_index(const BrenikError& error) {
  const int primary = error.result_code() & 0xff;
  return error.kind() == ErrorKind::Database && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB);
}

Result<VaultDb> VaultDb::open_memory() {
  auto conn = open_connection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return fail(std::move(conn.error()));
  VaultDb db(*conn);
  if (auto s = init_schema(*conn); !s) return fail(std::move(s.error()));
  return db;
}

Result<VaultDb> VaultDb::open(std::string_view root, IndexUse use) {
  // The C interfaces below would cut the path at the zero byte and act on another one.
  if (auto pos = root.find('\0'); pos != std::string_view::npos) {
    return fail(BrenikError::database_message(
        fmt::format("nul byte found in provided data at position: {}", pos)));
  }
  std::string root_text(root);
  // With URI file names enabled, a relative "file:..." would be read as a URI with options.
  if (root_text.starts_with("file:")) root_text.insert(0, "./");

  const std::string folder = (std::filesystem::path(root_text) / ".brenik").string();
  bool denied = false;
  if (auto ok = ensure_brenik_folder(root_text, folder, &denied); !ok) return fail(std::move(ok.error()));
  const std::string db_path = folder + "/index.db";
  if (denied) {
    if (use == IndexUse::Write) return fail(not_writable(folder, EACCES));
    return open_memory();  // nothing indexed, and nowhere to keep an index
  }
  if (const int err = write_denial(folder, db_path); err != 0) {
    if (use == IndexUse::Write) return fail(not_writable(db_path, err));
    if (!exists(db_path)) return open_memory();
    // Read-only first; immutable when the shared-memory file cannot be made
    // (nobody else may write a vault this process cannot write, as far as
    // it can tell).
    Result<VaultDb> last = fail(BrenikError::database_message("unreachable"));
    for (const char* options : {"mode=ro", "mode=ro&immutable=1"}) {
      auto conn = open_connection(file_uri(db_path, options), kReadOnlyFlags);
      if (!conn) {
        last = fail(std::move(conn.error()));
        continue;
      }
      VaultDb db(*conn);
      auto probed = probe(*conn);
      if (probed) return db;
      last = fail(std::move(probed.error()));
      if (is_damaged_index(last.error())) return last;
    }
    return last;
  }

  auto conn = open_connection(db_path, kOpenFlags);
  if (!conn) return fail(std::move(conn.error()));
  VaultDb db(*conn);  // closes the connection on every failure below
  {
    auto pragma = sql::Statement::prepare(*conn, "PRAGMA journal_mode=WAL");
    if (!pragma) return fail(std::move(pragma.error()));
    if (auto s = pragma->run(); !s) return fail(std::move(s.error()));
  }
  if (auto s = init_schema(*conn); !s) return fail(std::move(s.error()));
  return db;
}

Result<VaultDb> VaultDb::open_healing(std::string_view root, IndexUse use, const RebuildIndex& rebuild) {
  auto db = open(root, use);
  if (db || !is_damaged_index(db.error())) return db;
  return heal(root, use, rebuild, db.error());
}

Result<VaultDb> VaultDb::heal(std::string_view root, IndexUse use, const RebuildIndex& rebuild,
                              const BrenikError& damage) {
  std::string root_text(root);
  if (root_text.starts_with("file:")) root_text.insert(0, "./");
  const std::string folder = (std::filesystem::path(root_text) / ".brenik").string();
  const std::string db_path = folder + "/index.db";
  Result<VaultDb> fresh = fail(BrenikError::database_message("unreachable"));
  if (write_denial(folder, db_path) == 0) {
    auto aside = set_aside(db_path);
    if (!aside) return fail(std::move(aside.error()));
    fmt::print(stderr, "Warning: the index was damaged ({}); moved it aside as {} and rebuilt it from the notes\n",
               terminal_safe(damage.message()), terminal_safe(*aside));
    fresh = open(root, use);
  } else {
    if (use == IndexUse::Write) return fail(not_writable(db_path, EACCES));
    fmt::print(stderr, "Warning: the index {} is damaged ({}) and may not be replaced here; read the notes instead\n",
               terminal_safe(db_path), terminal_safe(damage.message()));
    fresh = open_memory();
  }
  if (!fresh) return fresh;
  if (rebuild) {
    if (auto built = rebuild(*fresh); !built) return fail(std::move(built.error()));
  }
  return fresh;
}

Result<std::vector<NoteRecord>> VaultDb::list_notes() {
  auto stmt = statements_->get(conn_, kListNotes);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  return collect(*q, read_record);
}

Status VaultDb::upsert_note(std::string_view path, const NoteMeta& meta, std::string_view body_text,
                            const std::vector<std::string>& links, const NoteCover& cover, NoteRecord* stored) {
  // One unit, so no reader sees the note with half its links and two writers
  // of one note never leave the union of their links.
  auto tx = sql::Transaction::atomic(conn_);
  if (!tx) return fail(std::move(tx.error()));
  if (auto s = write_note(path, meta, body_text, links, cover, stored); !s) return s;
  return tx->commit();
}

Status VaultDb::upsert_note_in_transaction(std::string_view path, const NoteMeta& meta,
                                           std::string_view body_text, const std::vector<std::string>& links,
                                           const NoteCover& cover, NoteRecord* stored) {
  if (sqlite3_get_autocommit(conn_) != 0) {
    return fail(BrenikError::database_message("upsert_note_in_transaction needs an open transaction"));
  }
  return write_note(path, meta, body_text, links, cover, stored);
}

namespace {

// The tags as the index stores them: the pieces joined by commas.
std::string joined_tags(const NoteMeta& meta) {
  std::string tags;
  for (std::size_t i = 0; i < meta.tags.size(); ++i) {
    if (i > 0) tags += ',';
    tags += meta.tags[i];
  }
  return tags;
}

// A note's row as ?1 to ?9, in the order of the table's columns.
Status bind_note_row(sql::Statement& q, std::string_view path, const NoteMeta& meta, const std::string& tags,
                     std::string_view body_text, const NoteCover& cover) {
  for (auto s : {q.bind(1, path), q.bind(2, meta.title), q.bind(3, meta.created), q.bind(4, meta.modified),
                 q.bind(5, tags), q.bind(6, body_text), q.bind(7, cover.accent), q.bind(8, cover.cover_image),
                 q.bind(9, cover.subtitle)}) {
    if (!s) return s;
  }
  return {};
}

// Runs q once per link, the note's path as ?1 and the target as ?2.
Status run_per_link(sql::Statement& q, std::string_view path, const std::vector<std::string>& links) {
  if (auto s = q.bind(1, path); !s) return s;
  for (const std::string& target : links) {
    if (auto s = q.bind(2, target); !s) return s;
    if (auto s = q.run(); !s) return s;
  }
  return {};
}

// The connection's own, in memory (temp_store), never in index.db.
constexpr const char* kStageTables =
    "CREATE TEMP TABLE IF NOT EXISTS staged_notes (path TEXT, title TEXT, created TEXT, modified TEXT,"
    " tags TEXT, body_text TEXT, accent TEXT, cover_image TEXT, subtitle TEXT);"
    "CREATE TEMP TABLE IF NOT EXISTS staged_links (source_path TEXT, target_name TEXT);";

}  // namespace

Status VaultDb::stage_note(std::string_view path, const NoteMeta& meta, std::string_view body_text,
                           const std::vector<std::string>& links, const NoteCover& cover) {
  if (sqlite3_get_autocommit(conn_) != 0) {
    return fail(BrenikError::database_message("stage_note needs an open transaction"));
  }
  auto& staged = statements_->staged;
  // The second staging of a path must replace the first, links included.
  if (staged.contains(path)) {
    if (auto written = write_staged_notes(); !written) return written;
  }
  if (staged.empty()) {
    if (auto made = sql::exec(conn_, kStageTables); !made) return made;
  }
  auto note = statements_->get(conn_, kStageNote);
  if (!note) return fail(std::move(note.error()));
  {
    Lease q(**note);
    if (auto s = bind_note_row(*q, path, meta, joined_tags(meta), body_text, cover); !s) return s;
    if (auto s = q->run(); !s) return s;
  }
  auto link = statements_->get(conn_, kStageLink);
  if (!link) return fail(std::move(link.error()));
  {
    Lease q(**link);
    if (auto s = run_per_link(*q, path, links); !s) return s;
  }
  staged.emplace(path);
  statements_->staged_bytes += body_text.size();
  if (staged.size() < kStageNotes && statements_->staged_bytes < kStageBytes) return {};
  return write_staged_notes();
}

std::size_t VaultDb::staged_notes() const { return statements_->staged.size(); }

Result<std::pair<std::int64_t, std::string>> VaultDb::stored_id_and_created(std::string_view path) {
  auto stmt = statements_->get(conn_, kStoredRow);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  if (auto s = q->bind(1, path); !s) return fail(std::move(s.error()));
  auto row = q->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(BrenikError::not_found(std::string(path)));
  auto id = q->column_int64(0);
  if (!id) return fail(std::move(id.error()));
  auto created = q->column_text(1);
  if (!created) return fail(std::move(created.error()));
  return std::pair(*id, std::move(*created));
}

Status VaultDb::write_staged_notes() {
  if (statements_->staged.empty()) return {};
  statements_->staged.clear();
  statements_->staged_bytes = 0;
  for (Slot slot : {kDeleteStagedLinks, kWriteStagedNotes, kWriteStagedLinks, kEmptyStagedNotes, kEmptyStagedLinks}) {
    auto stmt = statements_->get(conn_, slot);
    if (!stmt) return fail(std::move(stmt.error()));
    Lease q(**stmt);
    if (auto s = q->run(); !s) return s;
  }
  return {};
}

Status VaultDb::write_note(std::string_view path, const NoteMeta& meta, std::string_view body_text,
                           const std::vector<std::string>& links, const NoteCover& cover, NoteRecord* stored) {
  const std::string tags = joined_tags(meta);

  auto upsert = statements_->get(conn_, kUpsertNote);
  if (!upsert) return fail(std::move(upsert.error()));
  {
    Lease q(**upsert);
    if (auto s = bind_note_row(*q, path, meta, tags, body_text, cover); !s) return s;
    // The whole write happens at the first step; the row it returns is the one stored.
    auto row = q->step();
    if (!row) return fail(std::move(row.error()));
    if (stored != nullptr && *row) {
      auto id = q->column_int64(0);
      if (!id) return fail(std::move(id.error()));
      auto created = q->column_text(1);
      if (!created) return fail(std::move(created.error()));
      *stored = NoteRecord{*id,          std::string(path), meta.title,     std::move(*created), meta.modified, tags,
                           std::string(body_text), cover.accent, cover.cover_image, cover.subtitle};
    }
  }

  auto remove = statements_->get(conn_, kDeleteLinksFrom);
  if (!remove) return fail(std::move(remove.error()));
  {
    Lease q(**remove);
    if (auto s = q->bind(1, path); !s) return s;
    if (auto s = q->run(); !s) return s;
  }

  auto insert = statements_->get(conn_, kInsertLink);
  if (!insert) return fail(std::move(insert.error()));
  Lease q(**insert);
  return run_per_link(*q, path, links);
}

Status VaultDb::remove_note(std::string_view path) {
  for (Slot slot : {kDeleteNote, kDeleteLinksFrom}) {
    auto stmt = statements_->get(conn_, slot);
    if (!stmt) return fail(std::move(stmt.error()));
    Lease q(**stmt);
    if (auto s = q->bind(1, path); !s) return s;
    if (auto s = q->run(); !s) return s;
  }
  return {};
}

Result<std::vector<SearchResult>> VaultDb::search(std::string_view query) {
  auto stmt = statements_->get(conn_, kSearch);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  if (auto s = q->bind(1, query); !s) return fail(std::move(s.error()));
  return collect(*q, read_hit);
}

Result<std::vector<RankedHit>> VaultDb::search_ids(std::string_view query, std::int64_t first_id,
                                                   std::int64_t last_id) {
  auto stmt = statements_->get(conn_, kSearchIds);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  for (auto s : {q->bind(1, query), q->bind(2, first_id), q->bind(3, last_id)}) {
    if (!s) return fail(std::move(s.error()));
  }
  return collect(*q, read_ranked_hit);
}

Result<std::optional<std::pair<std::int64_t, std::int64_t>>> VaultDb::note_id_bounds() {
  using Bounds = std::optional<std::pair<std::int64_t, std::int64_t>>;
  auto stmt = statements_->get(conn_, kNoteIdBounds);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  auto row = q->step();
  if (!row) return fail(std::move(row.error()));
  if (sqlite3_column_type(q->raw(), 0) == SQLITE_NULL) return Bounds();
  auto low = q->column_int64(0);
  if (!low) return fail(std::move(low.error()));
  auto high = q->column_int64(1);
  if (!high) return fail(std::move(high.error()));
  return Bounds(std::pair(*low, *high));
}

Result<std::vector<std::string>> VaultDb::get_backlinks(std::string_view target) {
  auto stmt = statements_->get(conn_, kBacklinks);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  if (auto s = q->bind(1, target); !s) return fail(std::move(s.error()));
  return collect(*q, read_first_text);
}

Result<std::vector<std::string>> VaultDb::notes_named(std::string_view file_name) {
  const std::string key = ascii_lower(file_name);
  auto exact = statements_->get(conn_, kNotesNamed);
  if (!exact) return fail(std::move(exact.error()));
  Lease q(**exact);
  if (auto s = q->bind(1, key); !s) return fail(std::move(s.error()));
  auto named = collect(*q, read_first_text);
  const auto other = std::find_if(key.begin(), key.end(), [](char c) { return (c & 0x80) != 0; });
  if (!named || !named->empty() || other == key.end()) return named;
  auto from = statements_->get(conn_, kNotesNamedFrom);
  if (!from) return fail(std::move(from.error()));
  Lease r(**from);
  const std::string begin(key.begin(), other);
  if (auto s = r->bind(1, begin); !s) return fail(std::move(s.error()));
  if (auto s = r->bind(2, begin + '\xff'); !s) return fail(std::move(s.error()));
  if (auto s = r->bind(3, static_cast<std::int64_t>(count_characters(file_name))); !s) {
    return fail(std::move(s.error()));
  }
  return collect(*r, read_first_text);
}

Result<std::vector<BrokenLink>> VaultDb::get_broken_links() {
  auto stmt = statements_->get(conn_, kBrokenLinks);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  return collect(*q, read_broken_link);
}

Result<std::vector<FileStamp>> VaultDb::list_file_stamps() {
  auto stmt = statements_->get(conn_, kListStamps);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  return collect(*q, read_stamp);
}

Result<std::vector<FileStamp>> VaultDb::list_file_stamps_in(std::string_view folder) {
  auto stmt = statements_->get(conn_, kListStampsInFolder);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  const std::string from = folder.empty() ? std::string() : std::string(folder) + "/";
  if (auto s = q->bind(1, from); !s) return fail(std::move(s.error()));
  const std::optional<std::string> below = folder.empty() ? std::nullopt : std::optional(std::string(folder) + "0");
  if (auto s = q->bind(2, below); !s) return fail(std::move(s.error()));
  std::vector<FileStamp> stamps;
  for (;;) {
    auto row = q->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return stamps;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(q->raw(), 0));
    const std::string_view path(text == nullptr ? "" : text, static_cast<std::size_t>(sqlite3_column_bytes(q->raw(), 0)));
    if (const auto slash = path.find('/', from.size()); slash != std::string_view::npos) {
      // A subfolder: the read starts again after everything in it ("0"
      // follows "/"), so a folder of folders costs a seek for each.
      std::string after(path.substr(0, slash));
      after += '0';
      q->reset();
      if (auto s = q->bind(1, after); !s) return fail(std::move(s.error()));
      continue;
    }
    auto stamp = read_stamp_identity(*q);
    if (!stamp) return fail(std::move(stamp.error()));
    stamps.push_back(std::move(*stamp));
  }
}

Status VaultDb::put_file_stamp(const FileStamp& stamp) {
  auto stmt = statements_->get(conn_, kPutStamp);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  const NoteSummary& n = stamp.note;
  for (auto s : {q->bind(1, stamp.path), q->bind(2, stamp.device), q->bind(3, stamp.inode), q->bind(4, stamp.size),
                 q->bind(5, stamp.modified_ns), q->bind(6, stamp.changed_ns), q->bind(7, stamp.derivation),
                 q->bind(8, n.title), q->bind(9, n.created), q->bind(10, n.modified), q->bind(11, n.tags),
                 q->bind(12, n.body_start), q->bind(13, n.words), q->bind(14, n.accent), q->bind(15, n.cover_image),
                 q->bind(16, n.subtitle)}) {
    if (!s) return s;
  }
  return q->run();
}

Status VaultDb::remove_file_stamp(std::string_view path) {
  auto stmt = statements_->get(conn_, kRemoveStamp);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  if (auto s = q->bind(1, path); !s) return s;
  return q->run();
}

Status VaultDb::rename_directory_prefix(std::string_view old_prefix, std::string_view new_prefix,
                                        PrefixMatch match) {
  bool exact = match == PrefixMatch::ExactCase;
  // Each update commits on its own: a failure of the links update leaves the notes renamed.
  for (Slot slot : {exact ? kRenameNotesExact : kRenameNotesFolded,
                    exact ? kRenameLinksExact : kRenameLinksFolded}) {
    auto stmt = statements_->get(conn_, slot);
    if (!stmt) return fail(std::move(stmt.error()));
    Lease q(**stmt);
    if (auto s = bind_prefix(*q, old_prefix, match); !s) return s;
    if (auto s = q->bind(3, new_prefix); !s) return s;
    if (auto s = q->bind(4, static_cast<std::int64_t>(old_prefix.size()) + 1); !s) return s;
    if (auto s = q->run(); !s) return s;
  }
  return {};
}

Status VaultDb::remove_notes_under_prefix(std::string_view prefix, PrefixMatch match) {
  bool exact = match == PrefixMatch::ExactCase;
  for (Slot slot : {exact ? kRemoveLinksExact : kRemoveLinksFolded,
                    exact ? kRemoveNotesExact : kRemoveNotesFolded}) {
    auto stmt = statements_->get(conn_, slot);
    if (!stmt) return fail(std::move(stmt.error()));
    Lease q(**stmt);
    if (auto s = bind_prefix(*q, prefix, match); !s) return s;
    if (auto s = q->run(); !s) return s;
  }
  return {};
}

namespace {

// Steps through every row, handing each to visit; the first failure ends the walk.
template <class Map, class Visit>
Status each_row(sql::Statement& stmt, Map map, Visit&& visit) {
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return {};
    auto item = map(stmt);
    if (!item) return fail(std::move(item.error()));
    if (auto s = visit(std::move(*item)); !s) return s;
  }
}

Result<ListedNote> read_listed(sql::Statement& stmt) {
  ListedNote n;
  std::string* texts[] = {&n.path, &n.title, &n.created, &n.modified, &n.tags};
  for (int i = 0; i < 5; ++i) {
    auto text = stmt.column_text(i);
    if (!text) return fail(std::move(text.error()));
    *texts[i] = std::move(*text);
  }
  return n;
}

Result<std::int64_t> first_count(sql::Statement& stmt) {
  auto row = stmt.step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::int64_t{0};
  return stmt.column_int64(0);
}

}  // namespace

Status VaultDb::for_each_note(const std::function<Status(NoteRecord&&)>& visit) {
  auto stmt = statements_->get(conn_, kAllNotes);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  return each_row(*q, read_record, visit);
}

Status VaultDb::for_each_listed(const std::function<Status(const ListedNote&)>& visit) {
  auto stmt = statements_->get(conn_, kListed);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  return each_row(*q, read_listed, visit);
}

Status VaultDb::for_each_link(const std::function<Status(std::string&&, std::string&&)>& visit) {
  auto stmt = statements_->get(conn_, kAllLinks);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  return each_row(*q, read_broken_link,
                  [&](BrokenLink&& link) { return visit(std::move(link.source_path), std::move(link.target_name)); });
}

Status VaultDb::for_each_file_stamp(const std::function<Status(FileStamp&&)>& visit) {
  auto stmt = statements_->get(conn_, kListStamps);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  return each_row(*q, read_stamp, visit);
}

Status VaultDb::for_each_file_stamp_between(std::string_view from, std::optional<std::string_view> to,
                                           const std::function<Status(FileStamp&&)>& visit) {
  auto stmt = statements_->get(conn_, kListStampsBetween);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  if (auto s = q->bind(1, from); !s) return s;
  const std::optional<std::string> past = to ? std::optional(std::string(*to)) : std::nullopt;
  if (auto s = q->bind(2, past); !s) return s;
  return each_row(*q, read_stamp, visit);
}

Result<VaultDb> VaultDb::open_reader() const { return open_reader(index_file()); }

Result<VaultDb> VaultDb::open_reader(const std::string& index_file) {
  if (index_file.empty()) {
    return fail(BrenikError::database_message("an index in memory has no second connection"));
  }
  // The name is the file's, not a URI; a reader never writes.
  auto conn = open_connection(index_file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return fail(std::move(conn.error()));
  return VaultDb(*conn);
}

std::string VaultDb::index_file() const {
  const char* file = sqlite3_db_filename(conn_, "main");
  return file == nullptr ? std::string() : std::string(file);
}

Status VaultDb::for_each_note_path(const std::function<Status(std::int64_t id, std::string&& path)>& visit) {
  auto stmt = statements_->get(conn_, kNotePaths);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  for (;;) {
    auto row = q->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return {};
    auto id = q->column_int64(0);
    if (!id) return fail(std::move(id.error()));
    auto path = q->column_text(1);
    if (!path) return fail(std::move(path.error()));
    if (auto s = visit(*id, std::move(*path)); !s) return s;
  }
}

Result<std::vector<std::string>> VaultDb::links_from(std::string_view path) {
  auto stmt = statements_->get(conn_, kLinksFrom);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  if (auto s = q->bind(1, path); !s) return fail(std::move(s.error()));
  return collect(*q, read_first_text);
}

Result<std::optional<NoteRecord>> VaultDb::get_note(std::string_view path) {
  auto stmt = statements_->get(conn_, kGetNote);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  if (auto s = q->bind(1, path); !s) return fail(std::move(s.error()));
  auto row = q->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::optional<NoteRecord>{};
  auto record = read_record(*q);
  if (!record) return fail(std::move(record.error()));
  return std::optional<NoteRecord>(std::move(*record));
}

Result<std::int64_t> VaultDb::count_notes() {
  auto stmt = statements_->get(conn_, kCountNotes);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  return first_count(*q);
}

Result<IndexStats> VaultDb::stats() {
  IndexStats out;
  for (auto [slot, field] : {std::pair{kCountNotes, &out.notes}, std::pair{kCountLinks, &out.links},
                             std::pair{kCountBroken, &out.broken}}) {
    auto stmt = statements_->get(conn_, slot);
    if (!stmt) return fail(std::move(stmt.error()));
    Lease q(**stmt);
    auto n = first_count(*q);
    if (!n) return fail(std::move(n.error()));
    *field = *n;
  }
  {
    auto stmt = statements_->get(conn_, kCountTagsJson);
    if (!stmt) return fail(std::move(stmt.error()));
    Lease q(**stmt);
    if (auto n = first_count(*q)) {
      out.tags = *n;
      return out;
    } else if (is_damaged_index(n.error())) {
      return fail(std::move(n.error()));
    }
  }
  // A piece with a quote or a backslash: the distinct exact pieces instead.
  auto stmt = statements_->get(conn_, kAllTags);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  std::set<std::string, std::less<>> tags;
  auto walked = each_row(*q, read_first_text, [&](std::string&& text) -> Status {
    std::string_view rest = text;
    for (;;) {
      const auto comma = rest.find(',');
      const std::string_view piece = rest.substr(0, comma);
      if (!piece.empty() && !tags.contains(piece)) tags.emplace(piece);
      if (comma == std::string_view::npos) return {};
      rest.remove_prefix(comma + 1);
    }
  });
  if (!walked) return fail(std::move(walked.error()));
  out.tags = static_cast<std::int64_t>(tags.size());
  return out;
}

Result<std::vector<TagCount>> VaultDb::tag_counts() {
  auto stmt = statements_->get(conn_, kTagCounts);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  return collect(*q, [](sql::Statement& row) -> Result<TagCount> {
    auto tag = row.column_text(0);
    if (!tag) return fail(std::move(tag.error()));
    auto n = row.column_int64(1);
    if (!n) return fail(std::move(n.error()));
    return TagCount{std::move(*tag), *n};
  });
}

Status VaultDb::for_each_orphan(const std::function<Status(const std::string& path)>& visit) {
  auto stmt = statements_->get(conn_, kOrphans);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  return each_row(*q, read_first_text, [&](std::string&& path) { return visit(path); });
}

Status VaultDb::clear() {
  if (sqlite3_get_autocommit(conn_) != 0) {
    return fail(BrenikError::database_message("clear needs an open transaction"));
  }
  if (auto s = sql::exec(conn_, kClear); !s) return s;
  return sql::exec(conn_, kStampTriggers);
}

}  // namespace brenik::vault
