// The note commands: create, open, save, delete, duplicate, rename and move.
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "brenik/app/args.h"
#include "brenik/app/fs_ops.h"
#include "brenik/app/text.h"
#include "brenik/files.h"
#include "brenik/vault/cover.h"
#include "brenik/vault/format.h"
#include "brenik/vault/locked_write.h"
#include "brenik/vault_fs.h"
#include "brenik/vault_path.h"
#include "commands/common.h"

namespace brenik::app {
namespace {

using detail::lock_for_write;
using detail::no_vault;

NoteContent content_of(std::string path, const vault::ParsedNote& note, std::string raw) {
  std::string state = files::content_state(raw);
  return NoteContent{std::move(path), note.meta.title, note.body, std::move(raw), note.links, note.meta.tags,
                     std::move(state)};
}

// The file name without its last extension; a name whose only dot leads stays whole.
std::string stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// The root slot held for a command that writes one note, with the note's
// checked path and its file.
struct WriteTarget {
  VaultState::RootLock root;
  VaultPath rel;
  std::filesystem::path file;
  const OpenVault& vault() const { return *root.vault(); }
};

// through_last_link: the write follows the note's own path when it is a link.
Result<WriteTarget> writable_note(CommandEnv& env, const std::string& path, bool through_last_link = false) {
  auto root = lock_for_write(env);
  if (!root) return fail(root.error());
  auto rel = check_writable_path(path);
  if (!rel) return fail(rel.error());
  auto file = root->vault()->root() / rel->normalised;
  if (auto inside = detail::refuse_outside(*root->vault(), rel->normalised, path, through_last_link); !inside) {
    return fail(inside.error());
  }
  return WriteTarget{std::move(*root), std::move(*rel), std::move(file)};
}

// The row index_note would write, for a save the index could not take: the
// id of the note's present row where it can be read.
vault::NoteRecord unindexed_record(vault::VaultDb& db, const std::string& rel, const vault::NoteMeta& meta,
                                   const vault::ParsedNote& note) {
  vault::NoteRecord r;
  if (auto row = db.get_note(rel); row && *row) r.id = (*row)->id;
  r.path = rel;
  r.title = meta.title;
  r.created = meta.created;
  r.modified = meta.modified;
  for (std::size_t i = 0; i < meta.tags.size(); ++i) r.tags += (i > 0 ? "," : "") + meta.tags[i];
  r.body_text = searchable_text(note.body);
  const auto cover = vault::cover::derive(meta, note.body);
  r.accent = cover.accent;
  r.cover_image = cover.cover_image;
  r.subtitle = cover.subtitle;
  return r;
}

Result<vault::ParsedNote> read_and_parse(const std::filesystem::path& file) {
  auto text = fs::read_note(file);
  if (!text) return fail(text.error());
  return vault::parse_note(*text);
}

}  // namespace

Result<NoteContent> create_note(CommandEnv& env, const std::string& title,
                                const std::optional<std::string>& parent_dir) {
  auto root = lock_for_write(env);
  if (!root) return fail(root.error());
  const OpenVault& vault = *root->vault();

  const std::string slug = slugify(title);
  if (slug.empty()) return fail(BrenikError::parse("Invalid title"));
  const std::string file_name = fmt::format("{}.html", slug);
  std::string rel = file_name;
  if (parent_dir && !parent_dir->empty()) {
    auto parent = check_writable_path(*parent_dir);
    if (!parent) return fail(parent.error());
    rel = vault_path::join(parent->normalised, file_name);
  }

  const auto file = vault.root() / rel;
  const std::string typed = parent_dir.value_or("");
  if (auto inside = detail::refuse_outside(vault, rel, typed); !inside) return fail(inside.error());
  if (fs::exists(file)) return fail(BrenikError::already_exists(rel));
  const std::string text = vault::new_note_html(title, "");
  auto files = detail::files_of(vault);
  if (!files) return fail(files.error());
  auto parsed = vault::parse_note(text);
  if (!parsed) return fail(parsed.error());
  // All or nothing: a new note the index cannot take is taken back.
  const vault::NoteChange change{
      .files = [&]() -> Status {
        if (auto created = files->create(rel, text, typed); !created) {
          if (detail::os_error_of(created.error()) == EEXIST) return fail(BrenikError::already_exists(rel));
          return created;
        }
        return {};
      },
      .index = [&](vault::VaultDb& db) { return index_note(db, rel, *parsed); },
      .undo = [&] { (void)files->remove(rel, typed); },
      .paths = {rel}};
  if (auto done = vault::change_under_write_lock(*vault.lock_db(), change); !done) return fail(done.error());
  return content_of(rel, *parsed, text);
}

Result<NoteContent> open_note(CommandEnv& env, const std::string& path) {
  auto root = env.state.lock_root();
  if (!root.vault()) return fail(no_vault());
  auto rel = check_vault_path(path);
  if (!rel) return fail(rel.error());
  const auto file = root.vault()->root() / rel->normalised;
  if (!fs::exists(file)) return fail(BrenikError::not_found(path));
  auto text = fs::read_note(file);
  if (!text) return fail(text.error());
  auto parsed = vault::parse_note(*text);
  if (!parsed) return fail(parsed.error());
  return content_of(rel->normalised, *parsed, std::move(*text));
}

Result<SavedNote> save_note(CommandEnv& env, const std::string& path, const std::string& title,
                            const std::string& body_html, const std::vector<std::string>& tags,
                            const std::optional<std::string>& expected_state) {
  auto target = writable_note(env, path, true);
  if (!target) return fail(target.error());
  auto files = detail::files_of(target->vault());
  if (!files) return fail(files.error());
  // A note is saved under the name its folder keeps, where letter case is not
  // kept apart, so it stays one file with one row.
  auto stored = files->stored_path(target->rel.normalised, path);
  const std::string rel = stored ? std::move(*stored) : target->rel.normalised;
  const auto file = target->vault().root() / rel;

  std::optional<vault::NoteMeta> meta;
  std::optional<vault::ParsedNote> parsed;
  std::string text;
  vault::NoteRecord record;
  // Read, compared and replaced under the index's write lock: of two
  // programs saving this note at once, the index ends with the file that won.
  const vault::NoteChange change{
      .files = [&]() -> Status {
        std::string created;
        vault::MetaExtra extra;
        std::optional<std::string> on_disk;
        if (fs::exists(file)) {
          auto read = fs::read_note(file);
          if (read) on_disk = std::move(*read);
          // A file that cannot be read cannot be compared: refuse rather than overwrite it.
          else if (expected_state) return fail(read.error());
        }
        if (expected_state && (!on_disk || files::content_state(*on_disk) != *expected_state)) {
          return fail(BrenikError::conflict(rel));
        }
        if (on_disk) {
          if (auto old = vault::parse_note(*on_disk)) {
            created = std::move(old->meta.created);
            extra = std::move(old->meta.extra);
          }
        }
        if (created.empty()) created = vault::now_rfc3339();
        meta.emplace(vault::NoteMeta{"1", title, std::move(created), vault::now_rfc3339(), tags, std::move(extra)});
        text = vault::serialize_note_over(on_disk ? std::string_view(*on_disk) : std::string_view(), *meta, body_html);
        auto ready = vault::parse_note(text);
        if (!ready) return fail(ready.error());
        parsed.emplace(std::move(*ready));
        return files->replace(rel, text, path);
      },
      .index = [&](vault::VaultDb& db) { return index_note(db, rel, *meta, *parsed, &record); },
      .paths = {rel}};
  auto db = target->vault().lock_db();
  auto done = vault::change_under_write_lock(*db, change);
  if (!done) return fail(done.error());
  // The file is saved either way; with the index behind, the page gets the
  // row the index will hold once it catches up.
  if (*done) record = unindexed_record(*db, rel, *meta, *parsed);
  return SavedNote{std::move(record), files::content_state(text), std::move(*done)};
}

Status delete_note(CommandEnv& env, const std::string& path) {
  auto target = writable_note(env, path);
  if (!target) return fail(target.error());
  if (fs::exists(target->file)) {
    auto files = detail::files_of(target->vault());
    if (!files) return fail(files.error());
    if (auto removed = files->remove(target->rel.normalised, path); !removed) return removed;
  }
  return target->vault().lock_db()->remove_note(target->rel.normalised);
}

Result<vault::NoteRecord> duplicate_note(CommandEnv& env, const std::string& path) {
  VaultSnapshot vault;
  {
    auto root = lock_for_write(env);
    if (!root) return fail(root.error());
    vault = root->vault();
  }
  auto rel = check_writable_path(path);
  if (!rel) return fail(rel.error());
  const auto source = vault->root() / rel->normalised;
  if (!fs::exists(source)) return fail(BrenikError::not_found(path));
  // The copy goes beside the source.
  if (auto inside = detail::refuse_outside(*vault, rel->normalised, path); !inside) return fail(inside.error());
  auto files = detail::files_of(*vault);
  if (!files) return fail(files.error());
  auto parsed = read_and_parse(source);
  if (!parsed) return fail(parsed.error());

  const vault::NoteMeta meta{"1", fmt::format("{} (copy)", parsed->meta.title), vault::now_rfc3339(),
                             vault::now_rfc3339(), parsed->meta.tags, parsed->meta.extra};
  const std::string text = vault::serialize_note(meta, parsed->body);

  const std::string folder = vault_path::parent(rel->normalised);
  const std::string stem = stem_of(vault_path::last(rel->normalised));
  std::optional<std::string> copy;
  for (int n = 1; n <= 1000 && !copy; ++n) {
    const std::string name = n == 1 ? fmt::format("{}-copy.html", stem) : fmt::format("{}-copy-{}.html", stem, n);
    std::string candidate = vault_path::join(folder, name);
    const auto file = vault->root() / candidate;
    if (fs::exists(file)) continue;
    if (auto created = files->create(candidate, text, path); !created) {
      // Taken since the check: someone else got there first, try the next name.
      if (detail::os_error_of(created.error()) == EEXIST) continue;
      return fail(created.error());
    }
    copy = std::move(candidate);
  }
  if (!copy) return fail(BrenikError::already_exists(fmt::format("{}-copy", stem)));

  vault::NoteRecord record;
  if (auto indexed = index_note(*vault->lock_db(), *copy, meta, *parsed, &record); !indexed) {
    return fail(indexed.error());
  }
  return record;
}

Result<std::string> rename_note(CommandEnv& env, const std::string& path, const std::string& new_title) {
  // The root slot stays held through the file work, so an autosave of the
  // note cannot land between the read below and the removal of the old file.
  auto root = lock_for_write(env);
  if (!root) return fail(root.error());
  const OpenVault& vault = *root->vault();

  const std::string title = trim_unicode(new_title);
  if (title.empty()) return fail(BrenikError::parse("Title cannot be empty"));
  auto rel = check_writable_path(path);
  if (!rel) return fail(rel.error());
  const auto old_file = vault.root() / rel->normalised;
  if (!fs::exists(old_file)) return fail(BrenikError::not_found(path));
  const std::string slug = slugify(title);
  if (slug.empty()) return fail(BrenikError::parse("Invalid title"));

  const std::string new_rel = vault_path::join(vault_path::parent(rel->normalised), fmt::format("{}.html", slug));
  const bool moves = new_rel != rel->normalised;
  const auto new_file = vault.root() / new_rel;
  // In place, the new text is written through the note's own link, if it is one.
  if (auto inside = detail::refuse_outside(vault, rel->normalised, path, !moves); !inside) {
    return fail(inside.error());
  }
  if (moves && fs::exists(new_file)) return fail(BrenikError::already_exists(new_rel));

  auto files = detail::files_of(vault);
  if (!files) return fail(files.error());
  std::optional<vault::ParsedNote> parsed;
  std::optional<vault::NoteMeta> meta;
  // The index's write lock from the read to the indexing, as for a save.
  const vault::NoteChange change{
      .files = [&]() -> Status {
        auto previous = fs::read_note(old_file);
        if (!previous) return fail(previous.error());
        auto read = vault::parse_note(*previous);
        if (!read) return fail(read.error());
        parsed.emplace(std::move(*read));
        meta.emplace(vault::NoteMeta{"1", title,
                                     parsed->meta.created.empty() ? vault::now_rfc3339() : parsed->meta.created,
                                     vault::now_rfc3339(), parsed->meta.tags, parsed->meta.extra});
        const std::string text = vault::serialize_note_over(*previous, *meta, parsed->body);
        if (!moves) return files->replace(new_rel, text, path);
        if (auto writable = files->check_writable(rel->normalised, path); !writable) return writable;
        if (auto created = files->create(new_rel, text, path); !created) {
          if (detail::os_error_of(created.error()) == EEXIST) return fail(BrenikError::already_exists(new_rel));
          return created;
        }
        if (auto removed = files->remove(rel->normalised, path); !removed) {
          // Never two names for one note: the new file goes again, the old one stays.
          (void)files->remove(new_rel, path);
          return removed;
        }
        return {};
      },
      .index = [&](vault::VaultDb& db) -> Status {
        if (moves) {
          if (auto removed = db.remove_note(rel->normalised); !removed) return removed;
        }
        return index_note(db, new_rel, *meta, *parsed);
      },
      .paths = {new_rel, rel->normalised}};
  auto done = vault::change_under_write_lock(*vault.lock_db(), change);
  if (!done) return fail(done.error());
  if (*done) fmt::print(stderr, "Warning: {}\n", **done);
  return new_rel;
}

Result<std::string> move_note(CommandEnv& env, const std::string& path, const std::string& target_dir) {
  // Held through the file work, as for a rename.
  auto source = writable_note(env, path);
  if (!source) return fail(source.error());
  const OpenVault& vault = source->vault();
  const VaultPath& rel = source->rel;
  const auto& old_file = source->file;
  if (!fs::exists(old_file)) return fail(BrenikError::not_found(path));
  // Notes only: a folder moves with the folder commands, which keep its rows
  // right. (The vault root, which has no file name, is refused below.)
  if (!rel.is_root() && fs::is_directory(old_file)) return fail(BrenikError::not_found(path));

  auto outside = [&] { return fail(detail::outside_vault(target_dir)); };
  if (target_dir.find('\0') != std::string::npos) return outside();
  std::string target_rel;
  if (!target_dir.empty() && target_dir.front() == '/') {
    auto under = fs::relative_to(target_dir, vault.root_text());
    if (!under) return outside();
    target_rel = std::move(*under);
  } else {
    target_rel = target_dir;
  }
  auto target = check_writable_path(target_rel);
  if (!target) return outside();
  if (!fs::is_directory(vault.root() / target->normalised)) {
    return fail(BrenikError::not_found(fmt::format("Target folder: {}", target->normalised)));
  }

  const std::string name = vault_path::last(rel.normalised);
  if (name.empty()) return fail(BrenikError::parse("Invalid source path"));
  const std::string new_rel = vault_path::join(target->normalised, name);
  if (new_rel == rel.normalised) return new_rel;
  const auto new_file = vault.root() / new_rel;
  if (auto inside = detail::refuse_outside(vault, new_rel, target_dir); !inside) return fail(inside.error());
  if (fs::exists(new_file)) return fail(BrenikError::already_exists(new_rel));
  auto files = detail::files_of(vault);
  if (!files) return fail(files.error());
  // The index's write lock from before the move to the indexing, as for a save.
  const vault::NoteChange change{
      .files = [&]() -> Status {
        if (auto moved = files->rename(rel.normalised, new_rel, path, target_dir); !moved) {
          if (detail::os_error_of(moved.error()) == EEXIST) return fail(BrenikError::already_exists(new_rel));
          return moved;
        }
        return {};
      },
      .index = [&](vault::VaultDb& db) -> Status {
        if (auto removed = db.remove_note(rel.normalised); !removed) return removed;
        // The watcher re-indexes the moved file should this fail.
        if (auto parsed = read_and_parse(new_file)) (void)index_note(db, new_rel, *parsed);
        return {};
      },
      .paths = {new_rel, rel.normalised}};
  auto done = vault::change_under_write_lock(*vault.lock_db(), change);
  if (!done) return fail(done.error());
  if (*done) fmt::print(stderr, "Warning: {}\n", **done);
  return new_rel;
}

}  // namespace brenik::app
