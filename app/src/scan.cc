#include "brenik/app/scan.h"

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

// Every row and link of the index, read once. Empty on failure: every note is
// then written, which is what a scan without this shortcut does anyway.
IndexedNotes read_index(vault::VaultDb& db) {
  IndexedNotes out;
  auto rows = db.list_notes();
  if (!rows) return {};
  for (auto& row : *rows) {
    std::string key = row.path;
    out[std::move(key)].row = std::move(row);
  }
  auto links = db.conn_read([&](sqlite3* conn) -> Status {
    auto stmt = vault::sql::Statement::prepare(conn, "SELECT source_path, target_name FROM links");
    if (!stmt) return fail(stmt.error());
    for (;;) {
      auto more = stmt->step();
      if (!more) return fail(more.error());
      if (!*more) return {};
      auto source = stmt->column_text(0);
      auto target = stmt->column_text(1);
      if (!source || !target) return fail(!source ? source.error() : target.error());
      auto it = out.find(*source);
      if (it != out.end()) it->second.links.insert(std::move(*target));
    }
  });
  if (!links) return {};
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

// A note read and parsed, with what its row would hold.
struct PreparedNote {
  std::string key;
  vault::ParsedNote note;
  std::string body_text;
  vault::NoteCover cover;
  bool unchanged = false;  // the index already holds exactly this
};

bool unchanged(const IndexedNotes& index, const PreparedNote& p) {
  auto it = index.find(p.key);
  if (it == index.end()) return false;
  const vault::NoteRecord& row = it->second.row;
  const vault::NoteMeta& meta = p.note.meta;
  return row.title == meta.title && row.modified == meta.modified && row.tags == join_tags(meta.tags) &&
         row.body_text == p.body_text && row.accent == p.cover.accent &&
         row.cover_image == p.cover.cover_image && row.subtitle == p.cover.subtitle &&
         it->second.links == std::set<std::string>(p.note.links.begin(), p.note.links.end());
}

std::optional<PreparedNote> prepare(const std::filesystem::path& file, const std::filesystem::path& root) {
  auto text = fs::read_note(file);
  if (!text) return std::nullopt;
  auto parsed = vault::parse_note(*text);
  if (!parsed) return std::nullopt;
  PreparedNote p;
  p.key = note_key(file.native(), root.native());
  p.body_text = strip_html_tags(parsed->body);
  p.cover = vault::cover::derive(parsed->meta, parsed->body);
  p.note = std::move(*parsed);
  return p;
}

// Rows are written in batches of this many, each in one transaction: one
// commit per batch instead of one per note.
constexpr std::size_t kBatch = 500;

}  // namespace

ScanCounts scan_vault(vault::VaultDb& db, const std::filesystem::path& root) {
  const IndexedNotes index = read_index(db);
  ScanCounts counts;
  std::optional<vault::sql::Transaction> batch;
  std::size_t in_batch = 0;
  auto commit = [&] {
    if (batch) (void)batch->commit();
    batch.reset();
    in_batch = 0;
  };

  vault::PipelineOptions options;
  options.ordered = true;  // rows get their ids in walk order
  (void)vault::run_pipeline<std::filesystem::path>(
      [&](vault::Emit<std::filesystem::path>& emit) {
        walk_html_files(root, [&](std::filesystem::path file) { return emit(std::move(file)); });
      },
      [&](std::filesystem::path file) -> std::optional<PreparedNote> {
        auto p = prepare(file, root);
        if (!p) return std::nullopt;
        p->unchanged = unchanged(index, *p);
        return p;
      },
      [&](std::optional<PreparedNote> p) {
        if (!p) return true;
        ++counts.files;
        if (p->unchanged) return true;
        if (!batch) {
          // Without a transaction each upsert commits on its own: slower, same rows.
          if (auto begun = vault::sql::Transaction::begin_immediate(db.conn())) batch.emplace(std::move(*begun));
        }
        if (db.upsert_note(p->key, p->note.meta, p->body_text, p->note.links, p->cover)) ++counts.written;
        if (++in_batch == kBatch) commit();
        return true;
      },
      options);
  commit();
  return counts;
}

}  // namespace brenik::app
