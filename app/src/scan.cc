#include "brenik/app/scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "brenik/app/commands.h"
#include "brenik/app/fs_ops.h"
#include "brenik/app/text.h"
#include "brenik/vault/cover.h"
#include "brenik/vault/pipeline.h"
#include "brenik/vault/sqlite.h"

namespace brenik::app {
namespace {

// What the index holds for one note, as far as a rewrite could change it.
struct IndexedNote {
  vault::NoteRecord row;
  std::set<std::string> links;
};

using IndexedNotes = std::unordered_map<std::string, IndexedNote>;

// Every row and link of the index, read once (in no particular order: no
// sort is needed for a lookup). Empty on failure: every note is then written,
// which is what a scan without this shortcut does anyway.
IndexedNotes read_index(vault::VaultDb& db, bool* ok) {
  IndexedNotes out;
  auto read = db.conn_read([&](sqlite3* conn) -> Status {
    auto rows = vault::sql::Statement::prepare(
        conn,
        "SELECT id, path, title, created, modified, tags, body_text, accent, cover_image, subtitle FROM notes");
    if (!rows) return fail(rows.error());
    for (;;) {
      auto more = rows->step();
      if (!more) return fail(more.error());
      if (!*more) break;
      auto id = rows->column_int64(0);
      auto path = rows->column_text(1);
      auto title = rows->column_text(2);
      auto created = rows->column_text(3);
      auto modified = rows->column_text(4);
      auto tags = rows->column_text(5);
      auto body = rows->column_text(6);
      auto accent = rows->column_optional_text(7);
      auto image = rows->column_optional_text(8);
      auto subtitle = rows->column_optional_text(9);
      if (!id || !path || !title || !created || !modified || !tags || !body || !accent || !image || !subtitle) {
        return fail(BrenikError::database_message("unreadable index row"));
      }
      std::string key = *path;
      out[std::move(key)].row = vault::NoteRecord{*id,
                                                  std::move(*path),
                                                  std::move(*title),
                                                  std::move(*created),
                                                  std::move(*modified),
                                                  std::move(*tags),
                                                  std::move(*body),
                                                  std::move(*accent),
                                                  std::move(*image),
                                                  std::move(*subtitle)};
    }
    auto links = vault::sql::Statement::prepare(conn, "SELECT source_path, target_name FROM links");
    if (!links) return fail(links.error());
    for (;;) {
      auto more = links->step();
      if (!more) return fail(more.error());
      if (!*more) return {};
      auto source = links->column_text(0);
      auto target = links->column_text(1);
      if (!source || !target) return fail(!source ? source.error() : target.error());
      auto it = out.find(*source);
      if (it != out.end()) it->second.links.insert(std::move(*target));
    }
  });
  *ok = read.has_value();
  if (!read) return {};
  return out;
}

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
  Digest& add(std::string_view text) {
    mix(text.size());
    mix(std::hash<std::string_view>{}(text));
    return *this;
  }
  Digest& add_optional(const std::optional<std::string>& text) {
    mix(text ? 1 : 0);
    return text ? add(std::string_view(*text)) : *this;
  }
  std::uint64_t value() const { return h_; }

 private:
  void mix(std::uint64_t v) {
    h_ ^= v + 0x9E3779B97F4A7C15ULL + (h_ << 6) + (h_ >> 2);
    h_ *= 0xFF51AFD7ED558CCDULL;
  }
  std::uint64_t h_ = 0xCBF29CE484222325ULL;
};

std::uint64_t row_digest(std::string_view title, std::string_view modified, std::string_view tags,
                         std::string_view body_text, const vault::NoteCover& cover,
                         const std::set<std::string>& links) {
  Digest d;
  d.add(title).add(modified).add(tags).add(body_text);
  d.add_optional(cover.accent).add_optional(cover.cover_image).add_optional(cover.subtitle);
  for (const auto& link : links) d.add(link);
  return d.value();
}

std::uint64_t row_digest(const IndexedNote& indexed) {
  const vault::NoteRecord& r = indexed.row;
  return row_digest(r.title, r.modified, r.tags, r.body_text,
                    vault::NoteCover{r.accent, r.cover_image, r.subtitle}, indexed.links);
}

std::optional<FileSignature> signature_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  auto ns = [](const struct timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return FileSignature{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// One file of the walk, as a worker left it.
struct ScannedFile {
  std::string key;
  std::optional<FileSignature> signature;  // taken before the file was read
  std::optional<vault::ParsedNote> note;   // read and parsed
  std::string body_text;
  vault::NoteCover cover;
  std::set<std::string> links;
  bool unchanged = false;  // the index already holds exactly this
  std::uint64_t digest = 0;
};

// Rows are written in batches of this many, each in one transaction: one
// commit per batch instead of one per note.
constexpr std::size_t kBatch = 500;

}  // namespace

ScanMemo::Notes ScanMemo::recall(const std::string& root) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = vaults_.find(root);
  return it == vaults_.end() ? Notes{} : it->second;
}

void ScanMemo::remember(const std::string& root, Notes notes) {
  std::lock_guard<std::mutex> guard(mutex_);
  vaults_[root] = std::move(notes);
}

ScanCounts scan_vault(vault::VaultDb& db, const std::filesystem::path& root, ScanMemo* memo,
                      std::vector<vault::NoteRecord>* unchanged_rows) {
  bool read_ok = false;
  IndexedNotes index_rows = read_index(db, &read_ok);
  const IndexedNotes& index = index_rows;
  const ScanMemo::Notes known = memo ? memo->recall(root.native()) : ScanMemo::Notes{};
  ScanMemo::Notes learnt;
  ScanCounts counts;
  // Files changed after this moment are read again next time (see ScanMemo).
  const std::int64_t settled_before =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() -
      (memo ? memo->settle().count() : 0);

  // Files known to match their rows are settled here, on this thread: for
  // them a stat and a digest is all the work, less than handing them over.
  std::vector<std::pair<std::filesystem::path, std::optional<FileSignature>>> to_read;
  for (auto& file : collect_html_files(root)) {
    std::string key = note_key(file.native(), root.native());
    auto signature = signature_of(file);
    if (signature) {
      auto memo_entry = known.find(key);
      auto row = index.find(key);
      if (memo_entry != known.end() && row != index.end() && memo_entry->second.file == *signature &&
          row_digest(row->second) == memo_entry->second.row) {
        ++counts.files;
        learnt.emplace(std::move(key), memo_entry->second);
        continue;
      }
    }
    to_read.emplace_back(std::move(file), signature);
  }

  auto scan_one = [&](std::pair<std::filesystem::path, std::optional<FileSignature>> item) {
    const std::filesystem::path& file = item.first;
    ScannedFile f;
    f.key = note_key(file.native(), root.native());
    f.signature = item.second;
    const auto row = index.find(f.key);
    auto text = fs::read_note(file);
    if (!text) return f;
    auto parsed = vault::parse_note(*text);
    if (!parsed) return f;
    f.cover = vault::cover::derive(parsed->meta, parsed->body);  // right after the parse: it reuses it
    f.body_text = strip_html_tags(parsed->body);
    f.links = std::set<std::string>(parsed->links.begin(), parsed->links.end());
    const vault::NoteMeta& meta = parsed->meta;
    const std::string tags = join_tags(meta.tags);
    f.digest = row_digest(meta.title, meta.modified, tags, f.body_text, f.cover, f.links);
    if (row != index.end()) {
      const vault::NoteRecord& r = row->second.row;
      f.unchanged = r.title == meta.title && r.modified == meta.modified && r.tags == tags &&
                    r.body_text == f.body_text && r.accent == f.cover.accent &&
                    r.cover_image == f.cover.cover_image && r.subtitle == f.cover.subtitle &&
                    row->second.links == f.links;
    }
    f.note = std::move(*parsed);
    return f;
  };

  std::optional<vault::sql::Transaction> batch;
  std::size_t in_batch = 0;
  auto commit = [&] {
    if (batch) (void)batch->commit();
    batch.reset();
    in_batch = 0;
  };

  vault::PipelineOptions options;
  options.ordered = true;  // rows get their ids in walk order
  using Item = std::pair<std::filesystem::path, std::optional<FileSignature>>;
  (void)vault::run_pipeline<Item>(
      [&](vault::Emit<Item>& emit) {
        for (auto& item : to_read) {
          if (!emit(std::move(item))) return;
        }
      },
      scan_one,
      [&](ScannedFile f) {
        if (!f.note) return true;
        ++counts.files;
        ++counts.parsed;
        auto remember = [&] {
          if (f.signature && f.signature->changed_ns < settled_before && f.signature->modified_ns < settled_before) {
            learnt[f.key] = ScanMemo::Entry{*f.signature, f.digest};
          }
        };
        if (f.unchanged) {
          remember();
          return true;
        }
        if (!batch) {
          // Without a transaction each upsert commits on its own: slower, same rows.
          if (auto begun = vault::sql::Transaction::begin_immediate(db.conn())) batch.emplace(std::move(*begun));
        }
        const std::vector<std::string>& links = f.note->links;
        if (db.upsert_note(f.key, f.note->meta, f.body_text, links, f.cover)) {
          ++counts.written;
          remember();
        }
        if (++in_batch == kBatch) commit();
        return true;
      },
      options);
  commit();
  if (memo) memo->remember(root.native(), std::move(learnt));
  if (unchanged_rows != nullptr && counts.written == 0 && read_ok) {
    unchanged_rows->clear();
    unchanged_rows->reserve(index_rows.size());
    for (auto& [key, note] : index_rows) unchanged_rows->push_back(std::move(note.row));
    // As the index lists them: newest modified first (ties by age of the row).
    std::sort(unchanged_rows->begin(), unchanged_rows->end(), [](const auto& a, const auto& b) {
      return a.modified != b.modified ? a.modified > b.modified : a.id < b.id;
    });
    counts.rows_reused = true;
  }
  return counts;
}

}  // namespace brenik::app
