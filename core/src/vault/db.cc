#include "brenik/vault/db.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fmt/format.h>
#include <system_error>
#include <utility>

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

// Indexes made before the cover columns existed lack them.
constexpr std::array<const char*, 3> kMigrations = {
    "ALTER TABLE notes ADD COLUMN accent TEXT",
    "ALTER TABLE notes ADD COLUMN cover_image TEXT",
    "ALTER TABLE notes ADD COLUMN subtitle TEXT",
};

// Every statement the operations run, prepared once per connection on first use.
enum Slot {
  kListNotes,
  kUpsertNote,
  kDeleteLinksFrom,
  kInsertLink,
  kDeleteNote,
  kSearch,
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
  kPutStamp,
  kRemoveStamp,
  kSlotCount,
};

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

    "SELECT n.path, n.title, snippet(notes_fts, 1, '<mark>', '</mark>', '...', 32) "
    "FROM notes_fts f "
    "JOIN notes n ON n.id = f.rowid "
    "WHERE notes_fts MATCH ?1 "
    "ORDER BY rank "
    "LIMIT 50",

    "SELECT source_path FROM links WHERE target_name = ?1",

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

    "SELECT path, device, inode, size, modified_ns, changed_ns, row_digest FROM file_stamps",
    // ?1 the folder followed by "/" (empty for the top), ?2 the folder followed
    // by "0" (NULL for the top: no upper bound), ?3 the byte length of ?1 + 1:
    // the range the primary key serves, less what lies in subfolders.
    "SELECT path, device, inode, size, modified_ns, changed_ns, row_digest FROM file_stamps "
    "WHERE path >= ?1 AND (?2 IS NULL OR path < ?2) AND instr(CAST(substr(CAST(path AS BLOB), ?3) AS TEXT), '/') = 0",
    "INSERT OR REPLACE INTO file_stamps (path, device, inode, size, modified_ns, changed_ns, row_digest) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
    "DELETE FROM file_stamps WHERE path = ?1",
};

Status init_schema(sqlite3* conn) {
  if (auto s = sql::exec(conn, kSchema); !s) return s;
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

Result<BrokenLink> read_broken_link(sql::Statement& stmt) {
  auto source = stmt.column_text(0);
  if (!source) return fail(std::move(source.error()));
  auto target = stmt.column_text(1);
  if (!target) return fail(std::move(target.error()));
  return BrokenLink{std::move(*source), std::move(*target)};
}

Result<std::string> read_first_text(sql::Statement& stmt) { return stmt.column_text(0); }

Result<FileStamp> read_stamp(sql::Statement& stmt) {
  FileStamp stamp;
  auto path = stmt.column_text(0);
  if (!path) return fail(std::move(path.error()));
  stamp.path = std::move(*path);
  std::int64_t* numbers[] = {&stamp.device,      &stamp.inode,      &stamp.size,
                             &stamp.modified_ns, &stamp.changed_ns, &stamp.row_digest};
  for (int i = 0; i < 6; ++i) {
    auto n = stmt.column_int64(i + 1);
    if (!n) return fail(std::move(n.error()));
    *numbers[i] = *n;
  }
  return stamp;
}

}  // namespace

struct VaultDb::Statements {
  std::array<std::optional<sql::Statement>, kSlotCount> cache;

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

VaultDb::VaultDb(sqlite3* conn) : conn_(conn), statements_(std::make_unique<Statements>()) {}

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
  statements_.reset();
  // close_v2 waits for statements a caller still holds instead of failing.
  if (conn_ != nullptr) sqlite3_close_v2(std::exchange(conn_, nullptr));
}

Result<VaultDb> VaultDb::open(std::string_view root) {
  // The C interfaces below would cut the path at the zero byte and act on another one.
  if (auto pos = root.find('\0'); pos != std::string_view::npos) {
    return fail(BrenikError::database_message(
        fmt::format("nul byte found in provided data at position: {}", pos)));
  }
  std::string root_text(root);
  // With URI file names enabled, a relative "file:..." would be read as a URI with options.
  if (root_text.starts_with("file:")) root_text.insert(0, "./");

  std::filesystem::path folder = std::filesystem::path(root_text) / ".brenik";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(BrenikError::io(ec.value()));

  std::string db_path = (folder / "index.db").string();
  sqlite3* conn = nullptr;
  int rc = sqlite3_open_v2(db_path.c_str(), &conn, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    BrenikError error = sql::error_from(conn, rc);
    sqlite3_close_v2(conn);
    return fail(std::move(error));
  }
  VaultDb db(conn);  // closes the connection on every failure below

  rc = sqlite3_busy_timeout(conn, kBusyTimeoutMs);
  if (rc != SQLITE_OK) return fail(sql::error_from(conn, rc));
  {
    auto pragma = sql::Statement::prepare(conn, "PRAGMA journal_mode=WAL");
    if (!pragma) return fail(std::move(pragma.error()));
    if (auto s = pragma->run(); !s) return fail(std::move(s.error()));
  }
  if (auto s = init_schema(conn); !s) return fail(std::move(s.error()));
  return db;
}

Result<std::vector<NoteRecord>> VaultDb::list_notes() {
  auto stmt = statements_->get(conn_, kListNotes);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  return collect(*q, read_record);
}

Status VaultDb::upsert_note(std::string_view path, const NoteMeta& meta, std::string_view body_text,
                            const std::vector<std::string>& links, const NoteCover& cover) {
  // One unit, so no reader sees the note with half its links and two writers
  // of one note never leave the union of their links.
  auto tx = sql::Transaction::atomic(conn_);
  if (!tx) return fail(std::move(tx.error()));
  if (auto s = write_note(path, meta, body_text, links, cover, nullptr); !s) return s;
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

Status VaultDb::write_note(std::string_view path, const NoteMeta& meta, std::string_view body_text,
                           const std::vector<std::string>& links, const NoteCover& cover, NoteRecord* stored) {
  std::string tags;
  for (std::size_t i = 0; i < meta.tags.size(); ++i) {
    if (i > 0) tags += ',';
    tags += meta.tags[i];
  }

  auto upsert = statements_->get(conn_, kUpsertNote);
  if (!upsert) return fail(std::move(upsert.error()));
  {
    Lease q(**upsert);
    for (auto s : {q->bind(1, path), q->bind(2, meta.title), q->bind(3, meta.created),
                   q->bind(4, meta.modified), q->bind(5, tags), q->bind(6, body_text),
                   q->bind(7, cover.accent), q->bind(8, cover.cover_image), q->bind(9, cover.subtitle)}) {
      if (!s) return s;
    }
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
  {
    Lease q(**insert);
    if (auto s = q->bind(1, path); !s) return s;
    for (const std::string& target : links) {
      if (auto s = q->bind(2, target); !s) return s;
      if (auto s = q->run(); !s) return s;
    }
  }
  return {};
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
  if (auto s = q->bind(3, static_cast<std::int64_t>(from.size()) + 1); !s) return fail(std::move(s.error()));
  return collect(*q, read_stamp);
}

Status VaultDb::put_file_stamp(const FileStamp& stamp) {
  auto stmt = statements_->get(conn_, kPutStamp);
  if (!stmt) return fail(std::move(stmt.error()));
  Lease q(**stmt);
  for (auto s : {q->bind(1, stamp.path), q->bind(2, stamp.device), q->bind(3, stamp.inode), q->bind(4, stamp.size),
                 q->bind(5, stamp.modified_ns), q->bind(6, stamp.changed_ns), q->bind(7, stamp.row_digest)}) {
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

}  // namespace brenik::vault
