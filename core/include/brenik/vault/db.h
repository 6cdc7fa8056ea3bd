// The vault's index database: `.brenik/index.db` under the vault root.
//
// A VaultDb owns exactly one SQLite connection, opened without the engine's
// per-connection mutex: it may move between threads but is used by one thread
// at a time. Every failure of the engine is a Database error carrying the
// engine's message. Statements are prepared from fixed text with their
// parameters bound. upsert_note is atomic (its own transaction, or a savepoint
// inside the caller's); the other operations commit statement by statement.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brenik/error.h"
#include "brenik/vault/cover.h"
#include "brenik/vault/parser.h"

struct sqlite3;

namespace brenik::vault {

struct NoteRecord {
  std::int64_t id = 0;
  std::string path;
  std::string title;
  std::string created;
  std::string modified;
  std::string tags;
  std::string body_text;
  std::optional<std::string> accent;
  std::optional<std::string> cover_image;
  std::optional<std::string> subtitle;
};

struct SearchResult {
  std::string path;
  std::string title;
  std::string snippet;
};

// The most hits a search gives.
inline constexpr std::size_t kMaxSearchHits = 50;

// A hit of a search over a range of note ids, with what places it among the
// hits of the whole search: its rank (lower is better) and its note's id.
struct RankedHit {
  SearchResult hit;
  double rank = 0;
  std::int64_t id = 0;
};

struct BrokenLink {
  std::string source_path;
  std::string target_name;
};

// A note as a listing shows it: the row without its body and cover.
struct ListedNote {
  std::string path;
  std::string title;
  std::string created;
  std::string modified;
  std::string tags;
};

struct TagCount {
  std::string tag;
  std::int64_t count = 0;
};

// The vault's totals: notes, links, links whose target no note has, and
// distinct tags.
struct IndexStats {
  std::int64_t notes = 0;
  std::int64_t links = 0;
  std::int64_t broken = 0;
  std::int64_t tags = 0;
};

// A note as the desktop's notes list shows it: its row with, in place of the
// body text, the body's start (up to its 81st character that is not white
// space, all a card's excerpt needs) and its word count.
struct NoteSummary {
  std::int64_t id = 0;
  std::string path;
  std::string title;
  std::string created;
  std::string modified;
  std::string tags;
  std::string body_start;
  std::int64_t words = 0;
  std::optional<std::string> accent;
  std::optional<std::string> cover_image;
  std::optional<std::string> subtitle;
  bool operator==(const NoteSummary&) const = default;
};

// What the desktop scan last learnt of one note file: the file's identity,
// size and times when it was read, the rules (derivation) it was read by and
// the summary of the row it yielded. A row of the table `file_stamps`, which
// only the scan writes. Any write to the note's row or links drops the stamp
// (triggers of the schema), so a stamp always describes the row as it is.
struct FileStamp {
  std::string path;
  std::int64_t device = 0;
  std::int64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::int64_t derivation = 0;  // 0 for a stamp an earlier version wrote: no summary
  NoteSummary note;             // its id is not kept (0); its path is the stamp's
  bool operator==(const FileStamp&) const = default;
};

// How folder prefixes match note paths: exactly on Linux (case-sensitive file
// systems), ASCII letters without regard to case on macOS builds.
enum class PrefixMatch { ExactCase, AsciiCaseInsensitive };
#ifdef __APPLE__
inline constexpr PrefixMatch kPlatformPrefixMatch = PrefixMatch::AsciiCaseInsensitive;
#else
inline constexpr PrefixMatch kPlatformPrefixMatch = PrefixMatch::ExactCase;
#endif

// What a caller will do with the index. Write needs a vault it may change:
// one whose `.brenik` or index it may not write fails at once with Io
// (EACCES or EROFS) saying so. Read takes such a vault as it is: the index is
// opened read-only (immutable when not even its shared-memory file can be
// made), and a vault without an index gets an empty one in memory.
enum class IndexUse { Write, Read };

class VaultDb;
// Fills a freshly made index from the note files (the heal's second half).
using RebuildIndex = std::function<Status(VaultDb&)>;

// Whether the engine reported the index damaged or not a database at all.
bool is_damaged_index(const BrenikError& error);

class VaultDb {
 public:
  // Opens (creating `.brenik` and the schema as needed) the index of the vault
  // at root. A root holding a NUL byte is refused before any file-system call;
  // a `.brenik` that is a symbolic link or no folder is refused with
  // InvalidVault before anything is written.
  static Result<VaultDb> open(std::string_view root, IndexUse use = IndexUse::Write);

  // open, healing a damaged index: when the engine reports it damaged, the
  // index (with its -wal and -shm) is moved aside as
  // `.brenik/index.db.damaged-{UTC time}`, one warning line goes to standard
  // error, a fresh index is made and rebuild (when given) fills it. Where the
  // vault may not be written (Read), the fresh index is made in memory.
  // No note file is touched.
  static Result<VaultDb> open_healing(std::string_view root, IndexUse use, const RebuildIndex& rebuild);
  // The same for damage found after the open, by a statement of a command:
  // the index the caller had open must be closed first.
  static Result<VaultDb> heal(std::string_view root, IndexUse use, const RebuildIndex& rebuild,
                              const BrenikError& damage);

  VaultDb(VaultDb&& other) noexcept;
  VaultDb& operator=(VaultDb&& other) noexcept;
  VaultDb(const VaultDb&) = delete;
  VaultDb& operator=(const VaultDb&) = delete;
  ~VaultDb();

  // Newest `modified` first.
  Result<std::vector<NoteRecord>> list_notes();
  // The same rows, one at a time and in no particular order, for a reader
  // that keeps what it needs; a failure of visit ends the walk with it.
  Status for_each_note(const std::function<Status(NoteRecord&&)>& visit);
  // The listing of list_notes without bodies and covers, streamed in its order.
  Status for_each_listed(const std::function<Status(const ListedNote&)>& visit);
  // The id and path of every row, in path order (bytes compared as unsigned
  // numbers, as std::string compares), read from the index on paths alone.
  Status for_each_note_path(const std::function<Status(std::int64_t id, std::string&& path)>& visit);
  // The targets of the note's links, in no particular order.
  Result<std::vector<std::string>> links_from(std::string_view path);
  // Every link as (source_path, target_name), in no particular order.
  Status for_each_link(const std::function<Status(std::string&&, std::string&&)>& visit);
  // The row of the note at path, if the index has one.
  Result<std::optional<NoteRecord>> get_note(std::string_view path);
  Result<std::int64_t> count_notes();
  Result<IndexStats> stats();
  // Each tag (the pieces of the stored tags text between commas, compared
  // exactly) with the number of notes holding it: most first, equal counts
  // in the order the tags are first met in list_notes.
  Result<std::vector<TagCount>> tag_counts();
  // Notes that link nowhere and that no link names (by their path, with or
  // without ".html", as get_backlinks finds them), in list_notes order.
  Status for_each_orphan(const std::function<Status(const std::string& path)>& visit);
  // Empties the notes, their full-text index and the links. Needs an open
  // transaction (a rebuild fills the index again before anyone sees it).
  Status clear();
  // When stored is given, it receives the row as written (its id and its
  // kept `created` included).
  Status upsert_note(std::string_view path, const NoteMeta& meta, std::string_view body_text,
                     const std::vector<std::string>& links, const NoteCover& cover, NoteRecord* stored = nullptr);
  // upsert_note for a bulk writer that holds a transaction of its own and rolls
  // it back on any failure: no savepoint per note, since each one makes the
  // full-text index write out its pending terms (a third of a rebuild's time).
  // Fails when no transaction is open.
  // When stored is given, it receives the row as written (its id and its
  // kept `created` included), valid once the transaction commits.
  Status upsert_note_in_transaction(std::string_view path, const NoteMeta& meta, std::string_view body_text,
                                    const std::vector<std::string>& links, const NoteCover& cover,
                                    NoteRecord* stored = nullptr);
  // Bulk writing, inside a transaction of the caller's: stage_note keeps a
  // note's rows aside (in temporary tables of the connection, in memory) and
  // write_staged_notes writes every note kept since, as
  // upsert_note_in_transaction would have one after another, with one
  // statement per table for all of them. Written note by note, the full-text
  // index writes out its pending terms before each note's statements and then
  // merges the many small pieces: half of a rebuild's time. A note staged
  // again replaces what was staged for it. The stage writes itself once it
  // holds kStageNotes notes or kStageBytes of searchable text, so memory
  // stays flat; write_staged_notes writes what is left. A rollback empties
  // the stage; a failure of stage_note or write_staged_notes may leave part
  // of it written, for the caller to roll back.
  static constexpr std::size_t kStageNotes = 256;
  static constexpr std::size_t kStageBytes = std::size_t{8} << 20;
  Status stage_note(std::string_view path, const NoteMeta& meta, std::string_view body_text,
                    const std::vector<std::string>& links, const NoteCover& cover);
  std::size_t staged_notes() const;
  Status write_staged_notes();
  // A written row's id and its kept `created`, as an upsert returns them.
  Result<std::pair<std::int64_t, std::string>> stored_id_and_created(std::string_view path);
  Status remove_note(std::string_view path);
  // FTS5 query syntax, passed unchanged; at most 50 hits, best first.
  Result<std::vector<SearchResult>> search(std::string_view query);
  // search among the notes whose id lies in [first_id, last_id]. The ranks
  // come from statistics of the whole index, not of the range, so each hit
  // carries the rank search gives it; equal ranks come in id order there and
  // here alike.
  Result<std::vector<RankedHit>> search_ids(std::string_view query, std::int64_t first_id, std::int64_t last_id);
  // The lowest and the highest note id; none while the index holds no note.
  Result<std::optional<std::pair<std::int64_t, std::int64_t>>> note_id_bounds();
  // The sources of the links to a note, given as its path without ".html":
  // links whose target is that text or that text with ".html", the targets
  // get_broken_links counts as resolved to the note.
  Result<std::vector<std::string>> get_backlinks(std::string_view target);
  // The paths of the notes whose file name (the path after its last "/") is
  // file_name but for the case of ASCII letters, found through an index on
  // the lower-cased file name. When there is none and file_name holds other
  // characters, whose case may differ too: the notes whose file name has as
  // many characters and begins with the same ASCII characters, for the
  // caller to compare.
  Result<std::vector<std::string>> notes_named(std::string_view file_name);
  Result<std::vector<BrokenLink>> get_broken_links();
  // Every note (and its outgoing links) whose path begins with the folder
  // prefix followed by "/". Prefixes are given without a trailing "/"; every
  // character of a prefix stands for itself ("%", "_" and "\" included).
  Status rename_directory_prefix(std::string_view old_prefix, std::string_view new_prefix,
                                 PrefixMatch match = kPlatformPrefixMatch);
  Status remove_notes_under_prefix(std::string_view prefix, PrefixMatch match = kPlatformPrefixMatch);

  // The scan's file stamps (any order). Putting one replaces the stamp of its path.
  Result<std::vector<FileStamp>> list_file_stamps();
  // The same, one at a time; a failure of visit ends the walk with it.
  Status for_each_file_stamp(const std::function<Status(FileStamp&&)>& visit);
  // The same for the paths from `from` up to, not including, `to` (to the
  // end when there is none), in path order.
  Status for_each_file_stamp_between(std::string_view from, std::optional<std::string_view> to,
                                     const std::function<Status(FileStamp&&)>& visit);
  // The stamps of the files directly in a folder ("" for the top), not below
  // it, in path order: their identity, size and times only (derivation 0, no
  // summary).
  Result<std::vector<FileStamp>> list_file_stamps_in(std::string_view folder);
  Status put_file_stamp(const FileStamp& stamp);
  Status remove_file_stamp(std::string_view path);

  // A second connection to the same index file, read-only, for reading
  // beside this one (write-ahead logging lets readers run beside a writer);
  // each sees the index as it stood at its own statement's start. Fails for
  // an index in memory.
  Result<VaultDb> open_reader() const;
  // The same for the index file given, the index_file of another connection.
  static Result<VaultDb> open_reader(const std::string& index_file);
  // The file this connection has open; empty for an index in memory.
  std::string index_file() const;

  // The connection, lent to callers that run statements of their own.
  sqlite3* conn() const { return conn_; }

  // Runs a read of the caller's on the connection; its failure becomes Database.
  // `read` is called with the connection and returns Result<T> (build its
  // errors with sql::error_from or the sql:: helpers).
  template <class Read>
  auto conn_read(Read&& read) -> decltype(read(static_cast<sqlite3*>(nullptr))) {
    return read(conn_);
  }

 private:
  struct Statements;  // prepared once per connection, finalised before it closes
  explicit VaultDb(sqlite3* conn);
  // An empty index that lives as long as the handle, for a vault that has none it may use.
  static Result<VaultDb> open_memory();
  Status write_note(std::string_view path, const NoteMeta& meta, std::string_view body_text,
                    const std::vector<std::string>& links, const NoteCover& cover, NoteRecord* stored);
  void close();
  sqlite3* conn_ = nullptr;
  std::unique_ptr<Statements> statements_;
};

}  // namespace brenik::vault
