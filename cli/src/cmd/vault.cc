#include "cmd/vault.h"

#include <dirent.h>
#include <cerrno>
#include <sqlite3.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <fmt/format.h>
#include <optional>
#include <vector>

#include "brenik/files.h"
#include "brenik/json.h"
#include "brenik/vault/db.h"
#include "brenik/vault/pipeline.h"
#include "brenik/vault/sqlite.h"
#include "cmd/notes.h"
#include "fs.h"
#include "settings_rw.h"
#include "tree_walk.h"

namespace brenik::cli::cmd::vault {

namespace {

// Notes the folder holds that its index does not: 0 when the index lists any
// note (it was built; reindex keeps it current) or cannot be read. Counted as
// reindex would find them, only when the index is empty or missing.
std::uint64_t notes_left_out(const std::string& root) {
  const std::string index = fs::join(root, ".brenik/index.db");
  struct stat st;
  if (::stat(index.c_str(), &st) == 0) {
    auto db = brenik::vault::VaultDb::open_reader(index);
    if (!db) return 0;
    auto indexed = db->count_notes();
    if (!indexed || *indexed > 0) return 0;
  }
  std::uint64_t found = 0;
  tree_walk::walk(
      root, [](std::string_view rel) { return rel == ".brenik" || rel.ends_with("/.brenik"); },
      [&](tree_walk::File&& file) {
        if (tree_walk::has_extension(file.name, "html")) ++found;
        return true;
      });
  return found;
}

}  // namespace

Status open(const Context& ctx, const args::Open& a) {
  auto canonical = fs::canonical(a.path);
  if (!canonical) return fail(fs::about_file(canonical.error(), a.path));
  const std::string text = utf8_lossy(*canonical);
  // settings.json holds text: a lossy path would name another folder, where
  // later commands would make a second vault.
  if (text != *canonical) return fail(BrenikError::invalid_vault(text));
  if (auto made = fs::create_dirs(fs::join(*canonical, ".brenik")); !made) return made;
  if (auto saved = settings_rw::set_last_vault_path(text); !saved) return saved;
  if (auto printed = output::write_json(ctx.out, nlohmann::json{{"ok", true}, {"vault", text}}); !printed) {
    return printed;
  }
  // Commands read the index, never the folder: one holding notes the index
  // lacks would answer empty without a word.
  if (!ctx.cli.quiet) {
    if (const std::uint64_t missing = notes_left_out(*canonical); missing > 0) {
      output::write_warning(fmt::format("hint: {} holds {} note{} the index does not list; run `brenik reindex` to "
                                        "index them",
                                        text, missing, missing == 1 ? "" : "s"));
    }
  }
  return {};
}

Status status(const Context& ctx) {
  auto db = notes::open_index(ctx, brenik::vault::IndexUse::Read);
  if (!db) return fail(db.error());
  auto notes = db->count_notes();
  if (!notes) return fail(notes.error());
  nlohmann::json result{{"binary", args::kVersion},
                        {"notes", *notes},
                        {"schema", kSchema},
                        {"source", vault_ref::source_name(ctx.vault.source)},
                        {"vault", utf8_lossy(ctx.root())}};
  return output::write_json(ctx.out, result);
}

namespace {

// A note file the walk keeps: where to read it and its index key.
struct Found {
  std::string absolute;
  std::string rel;  // '/'-separated; names that are not UTF-8 are never found
};

bool has_html_extension(std::string_view name) {
  const auto dot = name.find_last_of('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "html";
}

bool any_component_is_brenik(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    if (path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) ==
        ".brenik") {
      return true;
    }
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

using Entries = std::vector<std::pair<std::string, unsigned char>>;  // name, d_type

// A folder's entries in the order the system lists them. A folder that is
// gone (or became a file) since it was seen has none; one that cannot be
// read fails, naming it.
Result<Entries> read_folder(const std::string& folder, std::string_view rel) {
  Entries entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return entries;
    return fail(fs::about_file(BrenikError::io(errno), rel.empty() ? std::string_view(".") : rel));
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") entries.emplace_back(std::string(name), e->d_type);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return fail(fs::about_file(BrenikError::io(err), rel.empty() ? std::string_view(".") : rel));
  return entries;
}

unsigned char entry_type(const std::string& absolute, unsigned char d_type) {
  if (d_type != DT_UNKNOWN) return d_type;
  struct stat st;
  if (::lstat(absolute.c_str(), &st) != 0) return DT_UNKNOWN;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISLNK(st.st_mode)) return DT_LNK;
  return S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
}

// Every note file under root, depth first, each folder's entries in the order
// the system lists them. Links to folders are not followed (a root that is a
// link is); unreadable entries are passed over; nothing under a `.brenik`
// folder is kept. Entries whose names are not UTF-8, and note names on
// anything but a regular file, are skipped with a warning line. A folder's
// entries are read whole before descending, so no folder handle stays open
// while its subfolders are walked. visit(Found) returns false to stop the
// walk. A folder whose path is too long for the system is skipped with a
// warning, as no command could reach what lies below it; any other folder
// that cannot be read fails the walk (skipped: warns and goes on).
template <class Visit>
Status walk_notes(const std::string& root, Unreadable unreadable, Visit&& visit) {
  if (any_component_is_brenik(root)) return {};
  struct Frame {
    std::string absolute, rel;
    Entries entries;
    std::size_t next = 0;
  };
  std::vector<Frame> frames;
  auto top_entries = read_folder(root, "");
  if (!top_entries) return fail(top_entries.error());
  frames.push_back(Frame{root, "", std::move(*top_entries)});
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next == top.entries.size()) {
      frames.pop_back();
      continue;
    }
    const auto& [name, d_type] = top.entries[top.next++];
    std::string absolute = fs::join(top.absolute, name);
    std::string rel = top.rel.empty() ? name : top.rel + "/" + name;
    const unsigned char type = entry_type(absolute, d_type);
    if (type == DT_DIR) {
      if (name == ".brenik") continue;
      // No command could name what lies below a folder whose name is not text.
      if (!is_valid_utf8(name)) {
        fs::warn_skipped(fs::name_not_utf8(rel));
        continue;
      }
      auto entries = read_folder(absolute, rel);
      if (!entries) {
        const bool too_long = entries.error().os_error() == ENAMETOOLONG;
        if (unreadable == Unreadable::Fail && !too_long) return fail(entries.error());
        fs::warn_skipped(entries.error());
        continue;
      }
      frames.push_back(Frame{std::move(absolute), std::move(rel), std::move(*entries)});  // invalidates top
      continue;
    }
    if (!has_html_extension(name)) continue;
    if (!is_valid_utf8(name)) {
      fs::warn_skipped(fs::name_not_utf8(rel));
      continue;
    }
    if (type != DT_REG) {
      struct stat st;
      const bool dangling = type == DT_LNK && ::stat(absolute.c_str(), &st) != 0;
      if (dangling) continue;  // a broken link is nothing, not a note that could not be read
      if (type != DT_LNK || !S_ISREG(st.st_mode)) {
        fs::warn_skipped(files::not_regular(rel));
        continue;
      }
    }
    if (!visit(Found{std::move(absolute), std::move(rel)})) return {};
  }
  return {};
}


struct ReadNote {
  std::string rel;
  notes::PreparedNote note;
  // A file that cannot be a note as it stands, left out with a warning naming it.
  std::optional<BrenikError> skipped;
};

}  // namespace

Result<std::int64_t> rebuild(brenik::vault::VaultDb& db, const std::string& root, Unreadable unreadable) {
  using brenik::vault::Emit;
  // One transaction for the whole rebuild: a failure part-way rolls back to
  // the previous index instead of leaving half of one.
  auto tx = brenik::vault::sql::Transaction::begin_immediate(db.conn());
  if (!tx) return fail(tx.error());
  if (auto cleared = db.clear(); !cleared) return fail(cleared.error());
  std::int64_t count = 0;
  Status walked;
  // Files are read and parsed on worker threads; this thread alone writes.
  // In walk order, so the failure reported is the first the walk meets.
  auto built = brenik::vault::run_pipeline<Found>(
      [&](Emit<Found>& emit) {
        walked = walk_notes(root, unreadable, [&](Found found) { return emit(std::move(found)); });
      },
      [](Found found) -> Result<ReadNote> {
        auto text = notes::read_note_text(found.absolute);
        if (!text) {
          if (auto why = fs::left_out(text.error(), found.rel)) return ReadNote{std::move(found.rel), {}, std::move(why)};
          return fail(fs::about_file(text.error(), found.rel));
        }
        auto note = notes::prepare_note(*text);
        if (!note) return fail(fs::about_file(note.error(), found.rel));
        // Not written: notes waiting for the writer hold only what it writes.
        std::string().swap(note->parsed.body);
        return ReadNote{std::move(found.rel), std::move(*note), std::nullopt};
      },
      [&](Result<ReadNote> read) -> Status {
        if (!read) return fail(read.error());
        if (read->skipped) {
          fs::warn_skipped(*read->skipped);
          return {};
        }
        const auto& [parsed, cover, body_text] = read->note;
        // Written a stage at a time (see VaultDb::stage_note).
        auto staged = db.stage_note(read->rel, parsed.meta, body_text, parsed.links, cover);
        if (!staged) return staged;
        ++count;
        return {};
      },
      // Room for the workers to read the next stage while this one is written.
      brenik::vault::PipelineOptions{.in_flight = 2 * brenik::vault::VaultDb::kStageNotes, .ordered = true});
  if (!built) return fail(built.error());
  if (!walked) return fail(walked.error());
  if (auto written = db.write_staged_notes(); !written) return fail(written.error());
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return count;
}

Status reindex(const Context& ctx) {
  // A damaged index is set aside without a rebuild of its own: this is one.
  auto db = brenik::vault::VaultDb::open_healing(ctx.root(), brenik::vault::IndexUse::Write, nullptr);
  if (!db) return fail(db.error());
  auto count = rebuild(*db, ctx.root(), Unreadable::Fail);
  if (!count && brenik::vault::is_damaged_index(count.error())) {
    const BrenikError damage = count.error();
    db = fail(damage);  // closed before its file is moved aside
    db = brenik::vault::VaultDb::heal(ctx.root(), brenik::vault::IndexUse::Write, nullptr, damage);
    if (!db) return fail(db.error());
    count = rebuild(*db, ctx.root(), Unreadable::Fail);
  }
  if (!count) return fail(count.error());
  // What killed writers left behind; a younger one may belong to a writer still at work.
  (void)files::sweep_stale_temporaries(ctx.root());
  return output::write_json(ctx.out, nlohmann::json{{"notes", *count}, {"ok", true}});
}

}  // namespace brenik::cli::cmd::vault
