#include "brenik/app/scan.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "brenik/app/commands.h"
#include "brenik/app/fs_ops.h"
#include "brenik/app/text.h"
#include "brenik/files.h"
#include "brenik/json.h"
#include "brenik/vault/cover.h"
#include "brenik/vault/pipeline.h"
#include "brenik/vault/sqlite.h"

namespace brenik::app {
namespace {

// Raise when what a note file yields in the index changes (parser, cover,
// searchable text): stamps made by an older derivation then match no row and
// every file is read once more.
constexpr std::uint64_t kDerivation = 2;

// What the index holds for one note, as far as a rewrite could change it.
struct IndexedNote {
  vault::NoteRecord row;
  std::set<std::string> links;
};

using IndexedNotes = std::unordered_map<std::string, IndexedNote>;
using Stamps = std::unordered_map<std::string, vault::FileStamp>;

// Every row and link of the index, read once (in no particular order: no
// sort is needed for a lookup). Empty on failure: every note is then written,
// which is what a scan without this shortcut does anyway. A damaged index is
// reported in damage.
IndexedNotes read_index(vault::VaultDb& db, bool* ok, std::optional<BrenikError>* damage) {
  IndexedNotes out;
  auto read = db.for_each_note([&](vault::NoteRecord&& row) -> Status {
    std::string key = row.path;
    out[std::move(key)].row = std::move(row);
    return {};
  });
  if (read) {
    read = db.for_each_link([&](std::string&& source, std::string&& target) -> Status {
      auto it = out.find(source);
      if (it != out.end()) it->second.links.insert(std::move(target));
      return {};
    });
  }
  *ok = read.has_value();
  if (!read) {
    if (vault::is_damaged_index(read.error())) *damage = read.error();
    return {};
  }
  return out;
}

Stamps read_stamps(vault::VaultDb& db) {
  Stamps out;
  auto stamps = db.list_file_stamps();
  if (!stamps) return out;  // read every file, as without stamps
  for (auto& s : *stamps) {
    std::string key = s.path;
    out.emplace(std::move(key), std::move(s));
  }
  return out;
}

}  // namespace

// Whether the file system keeps change times a program cannot set: FAT and
// exFAT report the modification time as change time, and a FUSE file system
// may report anything.
bool keeps_change_times(const std::filesystem::path& root) {
  struct statfs fs {};
  if (::statfs(root.c_str(), &fs) != 0) return false;
  constexpr long kMsdos = 0x4d44, kExfat = 0x2011BAB0, kFuse = 0x65735546;
  const long type = static_cast<long>(fs.f_type);
  return type != kMsdos && type != kExfat && type != kFuse;
}

namespace {

std::string join_tags(const std::vector<std::string>& tags) {
  std::string out;
  for (const auto& t : tags) {
    if (!out.empty()) out += ',';
    out += t;
  }
  return out;
}

// A digest of everything a rewrite of the row could change.
class Digest {
 public:
  Digest() { mix(kDerivation); }
  Digest& add(std::string_view text) {
    mix(text.size());
    mix(std::hash<std::string_view>{}(text));
    return *this;
  }
  Digest& add_optional(const std::optional<std::string>& text) {
    mix(text ? 1 : 0);
    return text ? add(std::string_view(*text)) : *this;
  }
  std::int64_t value() const { return static_cast<std::int64_t>(h_); }

 private:
  void mix(std::uint64_t v) {
    h_ ^= v + 0x9E3779B97F4A7C15ULL + (h_ << 6) + (h_ >> 2);
    h_ *= 0xFF51AFD7ED558CCDULL;
  }
  std::uint64_t h_ = 0xCBF29CE484222325ULL;
};

std::int64_t row_digest(std::string_view title, std::string_view modified, std::string_view tags,
                        std::string_view body_text, const vault::NoteCover& cover,
                        const std::set<std::string>& links) {
  Digest d;
  d.add(title).add(modified).add(tags).add(body_text);
  d.add_optional(cover.accent).add_optional(cover.cover_image).add_optional(cover.subtitle);
  for (const auto& link : links) d.add(link);
  return d.value();
}

std::int64_t row_digest(const IndexedNote& indexed) {
  const vault::NoteRecord& r = indexed.row;
  return row_digest(r.title, r.modified, r.tags, r.body_text,
                    vault::NoteCover{r.accent, r.cover_image, r.subtitle}, indexed.links);
}

}  // namespace

// The file's stamp as a stat gives it now, without a digest.
std::optional<vault::FileStamp> stat_stamp(const std::filesystem::path& file, std::string key) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st, std::move(key));
}

vault::FileStamp stamp_of(const struct stat& st, std::string key) {
  auto ns = [](const struct timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return vault::FileStamp{std::move(key),
                          static_cast<std::int64_t>(st.st_dev),
                          static_cast<std::int64_t>(st.st_ino),
                          static_cast<std::int64_t>(st.st_size),
                          ns(st.st_mtim),
                          ns(st.st_ctim),
                          0};
}

bool same_file(const vault::FileStamp& a, const vault::FileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified_ns == b.modified_ns &&
         a.changed_ns == b.changed_ns;
}

namespace {

// One file of the walk on its way to the writer.
struct ToRead {
  std::filesystem::path file;
  std::string key;
  std::optional<vault::FileStamp> stamp;  // taken before the file was read
};

// One file of the walk, as a worker left it.
struct ScannedFile {
  std::string key;
  std::optional<vault::FileStamp> stamp;  // with the digest of the row, once settled
  std::optional<vault::ParsedNote> note;  // read and parsed
  std::string body_text;
  vault::NoteCover cover;
  bool unchanged = false;  // the index already holds exactly this
};

// Rows are written in batches of this many, each in one transaction: one
// commit per batch instead of one per note.
constexpr std::size_t kBatch = 500;

// Collects the scan's writes and commits them a batch at a time, each row
// written once without a savepoint of its own. A batch that fails is rolled
// back and written again note by note, each note atomic, so one note that
// cannot be written costs only itself.
class Writer {
 public:
  explicit Writer(vault::VaultDb& db) : db_(db) {}

  void note(ScannedFile f) {
    notes_.push_back(std::move(f));
    flush_when_full();
  }
  void stamp(vault::FileStamp s) {
    stamps_.push_back(std::move(s));
    flush_when_full();
  }
  void drop_stamp(std::string key) {
    drops_.push_back(std::move(key));
    flush_when_full();
  }

  void flush() {
    if (notes_.empty() && stamps_.empty() && drops_.empty()) return;
    flushed_ = true;
    if (!write_batch()) write_one_by_one();
    notes_.clear();
    stamps_.clear();
    drops_.clear();
  }

  std::size_t written() const { return written_; }
  bool wrote() const { return flushed_; }
  // Some row was written without being handed back: rows() is not complete.
  bool rows_incomplete() const { return reread_; }
  const std::unordered_set<std::string>& stamped() const { return stamped_; }

  // Each row as written, once committed.
  std::vector<vault::NoteRecord>& rows() { return rows_; }

 private:
  void flush_when_full() {
    if (notes_.size() + stamps_.size() + drops_.size() >= kBatch) flush();
  }

  bool write_batch() {
    auto tx = vault::sql::Transaction::begin_immediate(db_.conn());
    if (!tx) return false;
    std::vector<vault::NoteRecord> rows(notes_.size());
    for (std::size_t i = 0; i < notes_.size(); ++i) {
      const ScannedFile& f = notes_[i];
      const vault::ParsedNote& n = *f.note;
      if (!db_.upsert_note_in_transaction(f.key, n.meta, f.body_text, n.links, f.cover, &rows[i])) return false;
      if (f.stamp && !db_.put_file_stamp(*f.stamp)) return false;
    }
    for (const auto& s : stamps_) {
      if (!db_.put_file_stamp(s)) return false;
    }
    for (const auto& key : drops_) {
      if (!db_.remove_file_stamp(key)) return false;
    }
    if (!tx->commit()) return false;
    written_ += notes_.size();
    std::move(rows.begin(), rows.end(), std::back_inserter(rows_));
    for (const auto& f : notes_) {
      if (f.stamp) stamped_.insert(f.key);
    }
    for (const auto& s : stamps_) stamped_.insert(s.path);
    return true;
  }

  void write_one_by_one() {
    // A stamp is only kept beside a row that was written.
    for (const auto& f : notes_) {
      // The row is read back below: its id and first `created` are the index's.
      const vault::ParsedNote& n = *f.note;
      if (!db_.upsert_note(f.key, n.meta, f.body_text, n.links, f.cover)) {
        (void)db_.remove_file_stamp(f.key);
        continue;
      }
      ++written_;
      reread_ = true;
      if (f.stamp && db_.put_file_stamp(*f.stamp)) stamped_.insert(f.key);
    }
    for (const auto& s : stamps_) {
      if (db_.put_file_stamp(s)) stamped_.insert(s.path);
    }
    for (const auto& key : drops_) (void)db_.remove_file_stamp(key);
  }

  vault::VaultDb& db_;
  std::vector<ScannedFile> notes_;
  std::vector<vault::FileStamp> stamps_;
  std::vector<std::string> drops_;
  std::size_t written_ = 0;
  bool flushed_ = false;
  bool reread_ = false;
  std::vector<vault::NoteRecord> rows_;
  std::unordered_set<std::string> stamped_;
};

// One line on standard error for a file the scan skips, worded as the
// command line's walks word it.
void warn(const BrenikError& why) { fmt::print(stderr, "{}\n", files::skipped_line(why)); }

}  // namespace

ScanCounts scan_vault(vault::VaultDb& db, const std::filesystem::path& root, const ScanOptions& options,
                      std::vector<vault::NoteRecord>* rows) {
  bool read_ok = false;
  ScanCounts counts;
  IndexedNotes index_rows = read_index(db, &read_ok, &counts.damage);
  if (counts.damage) return counts;
  const IndexedNotes& index = index_rows;
  const bool stamping = read_ok && keeps_change_times(root);
  const Stamps stamps = stamping ? read_stamps(db) : Stamps{};
  // Files changed after this moment are read again next time.
  const std::int64_t settled_before =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() -
      options.settle.count();

  // Stamps that stay as they are: filled by the walk (files that matched
  // their stamps, in no need of a read) and by the writing side.
  std::vector<std::string> kept_by_walk, kept_by_sink;

  // For a file whose stamp and row agree with its stat, a stat and a digest
  // is all the work: the walk settles it without handing it over.
  auto matches_stamp = [&](const vault::FileStamp& now) {
    auto stamp = stamps.find(now.path);
    if (stamp == stamps.end() || !same_file(stamp->second, now)) return false;
    auto row = index.find(now.path);
    return row != index.end() && row_digest(row->second) == stamp->second.row_digest;
  };

  auto walk = [&](vault::Emit<ToRead>& emit) {
    walk_html_files(root, [&](std::filesystem::path file) {
      try {
        auto rel = fs::relative_to(file.native(), root.native());
        if (!is_valid_utf8(rel ? *rel : file.native())) {
          // Its index key would be another name, which no command could find.
          warn(BrenikError::io_message(utf8_lossy(file.native()) + " has a name that is not valid UTF-8"));
          return true;
        }
        std::string key = note_key(file.native(), root.native());
        auto stamp = stat_stamp(file, key);
        if (stamping && stamp && matches_stamp(*stamp)) {
          kept_by_walk.push_back(std::move(key));
          return true;
        }
        return emit(ToRead{std::move(file), std::move(key), std::move(stamp)});
      } catch (const std::exception&) {
        return true;  // this file is skipped; the walk goes on
      }
    });
  };

  auto scan_one = [&](ToRead item) {
    ScannedFile f;
    f.key = std::move(item.key);
    try {
      const auto row = index.find(f.key);
      auto text = fs::read_note(item.file);
      if (!text) {
        if (files::is_too_large(text.error())) warn(text.error());
        return f;
      }
      auto parsed = vault::parse_note(*text);
      if (!parsed) return f;
      f.cover = vault::cover::derive(parsed->meta, parsed->body);  // right after the parse: it reuses it
      f.body_text = searchable_text(parsed->body);
      const std::set<std::string> links(parsed->links.begin(), parsed->links.end());
      const vault::NoteMeta& meta = parsed->meta;
      const std::string tags = join_tags(meta.tags);
      if (row != index.end()) {
        const vault::NoteRecord& r = row->second.row;
        f.unchanged = r.title == meta.title && r.modified == meta.modified && r.tags == tags &&
                      r.body_text == f.body_text && r.accent == f.cover.accent &&
                      r.cover_image == f.cover.cover_image && r.subtitle == f.cover.subtitle &&
                      row->second.links == links;
      }
      if (stamping && item.stamp && item.stamp->changed_ns < settled_before &&
          item.stamp->modified_ns < settled_before) {
        item.stamp->row_digest = row_digest(meta.title, meta.modified, tags, f.body_text, f.cover, links);
        f.stamp = std::move(item.stamp);
      }
      f.note = std::move(*parsed);
    } catch (const std::exception&) {
      f.note.reset();  // skipped, as a file that cannot be read
    }
    return f;
  };

  // Checkpoints while the batches come in would copy the pages that every
  // batch touches again (the full-text index's above all) from the log into
  // the database each time; one at the end copies each page once.
  (void)vault::sql::exec(db.conn(), "PRAGMA wal_autocheckpoint=0");
  Writer writer(db);
  vault::PipelineOptions pipeline;
  pipeline.ordered = true;  // rows get their ids in walk order
  try {
    (void)vault::run_pipeline<ToRead>(
        walk, scan_one,
        [&](ScannedFile f) {
          if (!f.note) return true;
          ++counts.files;
          ++counts.parsed;
          if (!f.unchanged) {
            writer.note(std::move(f));
          } else if (f.stamp) {
            auto known = stamps.find(f.key);
            // A stamp already on record is written again only when it changed.
            if (known == stamps.end() || known->second != *f.stamp) {
              writer.stamp(std::move(*f.stamp));
            } else {
              kept_by_sink.push_back(std::move(f.key));
            }
          }
          return true;
        },
        pipeline);
  } catch (const std::exception&) {
    // What was found so far is written; the rest waits for the next open.
  }
  counts.files += kept_by_walk.size();

  // Stamps of files gone, unreadable or changed just now go.
  std::unordered_set<std::string> current(kept_by_walk.begin(), kept_by_walk.end());
  current.insert(kept_by_sink.begin(), kept_by_sink.end());
  writer.flush();
  for (const auto& [key, stamp] : stamps) {
    if (!current.contains(key) && !writer.stamped().contains(key)) writer.drop_stamp(key);
  }
  writer.flush();
  counts.written = writer.written();
  (void)vault::sql::exec(db.conn(), "PRAGMA wal_autocheckpoint=1000");
  if (writer.wrote()) (void)vault::sql::exec(db.conn(), "PRAGMA wal_checkpoint(PASSIVE)");

  if (rows != nullptr && read_ok && !writer.rows_incomplete()) {
    // The rows read at the start, with those written since in their place.
    for (auto& row : writer.rows()) {
      std::string key = row.path;
      index_rows[std::move(key)].row = std::move(row);
    }
    rows->clear();
    rows->reserve(index_rows.size());
    for (auto& [key, note] : index_rows) rows->push_back(std::move(note.row));
    // As the index lists them: newest modified first (ties by age of the row).
    std::sort(rows->begin(), rows->end(), [](const auto& a, const auto& b) {
      return a.modified != b.modified ? a.modified > b.modified : a.id < b.id;
    });
    counts.rows_reused = true;
  }
  return counts;
}

}  // namespace brenik::app
