/*
 * Implements the note commands and the helpers other commands share: turning slugs into vault
 * paths, reading note files and body input, and applying changes to files and index together. Each
 * write builds a NoteChange with a files step, an index step and the paths involved. It hands that
 * change to under_write_lock, which opens the index for writing, passes a heal that rebuilds from
 * the notes, and prints any warning returned. create, duplicate and move_note run their checks and
 * parsing before taking the lock; save and rename_title read and edit the file inside it. Results
 * are written to ctx.out as one JSON object, or one per note for list.
 */
#include "cmd/notes.h"

#include <cerrno>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "brenik/files.h"
#include "brenik/json.h"
#include "brenik/vault/cover.h"
#include "brenik/vault/locked_write.h"
#include "brenik/vault/format.h"
#include "brenik/vault/sqlite.h"
#include "brenik/vault/text.h"
#include "brenik/vault_fs.h"
#include "brenik/vault_path.h"
#include "cmd/vault.h"
#include "fs.h"

namespace brenik::cli::cmd::notes {
namespace {

constexpr std::string_view kExt = ".html";

bool ends_with_ext(std::string_view text) { return text.size() >= kExt.size() && text.ends_with(kExt); }

std::string with_ext(std::string_view slug) {
  // ".html" is added only when missing, so "pie" and "pie.html" name the same note.
  return ends_with_ext(slug) ? std::string(slug) : std::string(slug) + std::string(kExt);
}

// An EEXIST from an exclusive create or rename, as the already-exists error.
BrenikError exists_as(const BrenikError& e, std::string_view text) {
  // Every other error passes through unchanged.
  return e.os_error() == EEXIST ? BrenikError::already_exists(std::string(text)) : e;
}

nlohmann::json ok_object() { return nlohmann::json{{"ok", true}}; }

// Calls piece(text) for each non-empty piece of a stored tags text.
template <class Piece>
void for_each_tag(std::string_view tags, Piece&& piece) {
  // Empty pieces are skipped: "a,,b," gives a and b.
  while (!tags.empty()) {
    const auto comma = tags.find(',');
    if (const std::string_view one = tags.substr(0, comma); !one.empty()) piece(one);
    if (comma == std::string_view::npos) break;
    tags.remove_prefix(comma + 1);
  }
}

// note_entry's line, written directly (the largest listing builds no
// document per note); false, having written nothing, when a text is not
// valid UTF-8, which only the document's writer reports.
bool append_note_line(std::string& out, const brenik::vault::ListedNote& r) {
  // Every field is checked up front, so a false return leaves out untouched.
  bool valid = is_valid_utf8(r.path) && is_valid_utf8(r.title) && is_valid_utf8(r.created) &&
               is_valid_utf8(r.modified) && is_valid_utf8(r.tags);
  if (!valid) return false;
  out += "{\"path\":";
  append_json_string(out, r.path);
  out += ",\"slug\":";
  // The slug is a prefix of the path, so the path's UTF-8 check covers it.
  append_json_string(out, slug_from_path(r.path));
  out += ",\"title\":";
  append_json_string(out, r.title);
  out += ",\"created\":";
  append_json_string(out, r.created);
  out += ",\"modified\":";
  append_json_string(out, r.modified);
  out += ",\"tags\":[";
  bool first = true;
  for_each_tag(r.tags, [&](std::string_view tag) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, tag);
  });
  out += "]}\n";
  return true;
}

// Gives the same keys in the same order as append_note_line; ordered_json keeps insertion order.
nlohmann::ordered_json note_entry(const brenik::vault::ListedNote& r) {
  nlohmann::ordered_json j;
  j["path"] = r.path;
  j["slug"] = slug_from_path(r.path);
  j["title"] = r.title;
  j["created"] = r.created;
  j["modified"] = r.modified;
  auto tags = nlohmann::ordered_json::array();
  for_each_tag(r.tags, [&](std::string_view tag) { tags.push_back(std::string(tag)); });
  j["tags"] = std::move(tags);
  return j;
}

}  // namespace

BrenikError outside_vault(std::string_view text) { return VaultFs::outside(text); }

Status refuse_outside(const std::string& root, std::string_view rel, std::string_view typed, bool through_note) {
  // A root that cannot be opened says nothing here; the existence tests that
  // follow report it.
  auto vault = VaultFs::open(root);
  if (!vault) return {};
  return vault->check(rel, typed, through_note);
}

Result<VaultFs> vault_files(const Context& ctx) { return VaultFs::open(ctx.root()); }

Result<NotePath> note_path(std::string_view root, std::string_view slug, Access access) {
  // The raw slug is tested before the extension is added and the path is normalised.
  if (vault_path::leaves_vault(slug)) return fail(outside_vault(slug));
  std::string path = vault_path::normalise(with_ext(slug));
  // Reads skip both checks. Writes may not land in the index folder, and only Rewrite passes true
  // for through_note.
  if (access != Access::Read) {
    if (vault_path::in_index_folder(path)) return fail(outside_vault(slug));
    if (auto ok = refuse_outside(std::string(root), path, slug, access == Access::Rewrite); !ok) {
      return fail(ok.error());
    }
  }
  std::string absolute = fs::join(root, path);
  return NotePath{std::move(path), std::move(absolute)};
}

Result<NotePath> resolve_slug(std::string_view root, std::string_view slug, Access access) {
  auto note = note_path(root, slug, access);
  if (!note) return note;
  auto there = fs::exists(note->absolute);
  if (!there) return fail(there.error());
  // A missing file fails as not found under the slug as typed.
  if (!*there) return fail(BrenikError::not_found(std::string(slug)));
  if (access != Access::Read) {
    // A write goes to the file as stored, and the index keeps its one key.
    auto vault = VaultFs::open(std::string(root));
    // If the vault cannot be opened, or stored_path fails, the normalised path is kept.
    auto stored = vault ? vault->stored_path(note->path, slug) : Result<std::string>(note->path);
    if (stored && *stored != note->path) {
      note->path = std::move(*stored);
      // absolute is rebuilt so that it and path always name the same file.
      note->absolute = fs::join(root, note->path);
    }
  }
  return note;
}

std::string slug_from_path(std::string_view path) {
  // Only one extension comes off: "a.html.html" gives "a.html".
  if (ends_with_ext(path)) path.remove_suffix(kExt.size());
  return std::string(path);
}

Result<std::string> read_note_text(const std::string& absolute) {
  auto bytes = files::read_note_file(absolute);
  if (!bytes) return bytes;
  // Text that is not UTF-8 fails with an error naming the file.
  if (!is_valid_utf8(*bytes)) return fail(fs::about_file(fs::not_utf8(), absolute));
  return bytes;
}

Result<brenik::vault::ParsedNote> read_parsed(const std::string& absolute) {
  auto text = read_note_text(absolute);
  if (!text) return fail(text.error());
  return brenik::vault::parse_note(*text);
}

Result<LoadedNote> load_note(std::string_view root, std::string_view slug, Access access) {
  auto note = resolve_slug(root, slug, access);
  if (!note) return fail(note.error());
  auto parsed = read_parsed(note->absolute);
  if (!parsed) return fail(parsed.error());
  return LoadedNote{std::move(*note), std::move(*parsed)};
}

namespace {
Result<std::string> utf8_text(Result<std::string> bytes) {
  // A read error passes through; only bytes that were read are checked.
  if (bytes && !is_valid_utf8(*bytes)) return fail(fs::not_utf8());
  return bytes;
}

// A body file's failure names the file: the message alone could be any file's.
Result<std::string> read_body_file(const std::string& path) {
  auto text = utf8_text(fs::read_any_file(path));
  if (!text) return fail(fs::about_file(text.error(), path));
  return text;
}
}  // namespace

Result<std::string> read_body(const std::optional<std::string>& body_file) {
  if (body_file) return read_body_file(*body_file);
  // A terminal on stdin gives an empty body instead of being read.
  if (::isatty(0)) return std::string();
  return utf8_text(fs::read_fd(0));
}

namespace {
brenik::vault::RebuildIndex rebuild_from_notes(const Context& ctx) {
  // ctx is captured by reference, so the returned function must not outlive ctx.
  return [&ctx](brenik::vault::VaultDb& db) -> Status {
    // Unreadable notes are skipped, so they do not stop a rebuild; the rebuild's own result is
    // dropped.
    auto built = cmd::vault::rebuild(db, ctx.root(), cmd::vault::Unreadable::Skip);
    if (!built) return fail(built.error());
    return {};
  };
}
}  // namespace

Result<brenik::vault::VaultDb> heal_index(const Context& ctx, brenik::vault::IndexUse use, const BrenikError& damage) {
  return brenik::vault::VaultDb::heal(ctx.root(), use, rebuild_from_notes(ctx), damage);
}

Status under_write_lock(const Context& ctx, const brenik::vault::NoteChange& change) {
  auto db = open_index(ctx, brenik::vault::IndexUse::Write);
  if (!db) return fail(db.error());
  const brenik::vault::IndexHeal heal{ctx.root(), rebuild_from_notes(ctx)};
  auto done = brenik::vault::change_under_write_lock(*db, change, &heal);
  if (!done) return fail(done.error());
  // *done is an optional warning; when there is one it is printed, and the command still succeeds.
  if (*done) output::write_warning("Warning: " + **done);
  return {};
}

namespace {

// Rewrites an existing note under the index's write lock: the file is read
// there too, so a change that waited for the lock keeps what the one before
// it wrote; edit makes the new text, which is written and indexed.
Result<PreparedNote> rewrite_note(const Context& ctx, const NotePath& note, std::string_view typed,
                                  const std::function<std::string(brenik::vault::ParsedNote&, std::string_view)>& edit) {
  auto vfs = vault_files(ctx);
  if (!vfs) return fail(vfs.error());
  std::optional<PreparedNote> prepared;
  auto done = under_write_lock(
      ctx, {.files =
                [&]() -> Status {
                  auto previous = read_note_text(note.absolute);
                  if (!previous) return fail(previous.error());
                  auto parsed = brenik::vault::parse_note(*previous);
                  if (!parsed) return fail(parsed.error());
                  // edit gets the parsed note and the text now on disk. Its output is prepared
                  // before replace, so text that does not parse is never written.
                  const std::string text = edit(*parsed, *previous);
                  auto ready = prepare_note(text);
                  if (!ready) return fail(ready.error());
                  prepared.emplace(std::move(*ready));
                  // prepared was set just above; the index step relies on it being set.
                  return vfs->replace(note.path, text, typed);
                },
            .index = [&](brenik::vault::VaultDb& db) { return upsert_prepared(db, note.path, *prepared); },
            .paths = {note.path}});
  if (!done) return fail(done.error());
  return std::move(*prepared);
}

}  // namespace

Result<brenik::vault::VaultDb> open_index(const Context& ctx, brenik::vault::IndexUse use) {
  return brenik::vault::VaultDb::open_healing(ctx.root(), use, rebuild_from_notes(ctx));
}

Result<PreparedNote> prepare_note(std::string_view text) {
  auto parsed = brenik::vault::parse_note(text);
  if (!parsed) return fail(parsed.error());
  // The cover and the search text are derived from the same parse, so both match the text written.
  brenik::vault::NoteCover cover = brenik::vault::cover::derive(parsed->meta, parsed->body);
  std::string body_text = brenik::vault::searchable_text(parsed->body);
  return PreparedNote{std::move(*parsed), std::move(cover), std::move(body_text)};
}

Status upsert_prepared(brenik::vault::VaultDb& db, std::string_view path, const PreparedNote& note) {
  const auto& p = note.parsed;
  // Writes the meta, search text, links and cover under path.
  return db.upsert_note(path, p.meta, note.body_text, p.links, note.cover);
}

namespace {

// A new note needs a name: "" and "desserts/" would make a nameless hidden
// ".html" file that no walk indexes. (An existing one can still be named.)
Status refuse_empty_name(const NotePath& note, std::string_view slug) {
  // With the extension added, "" gives ".html" and "desserts/" gives "desserts/.html".
  if (note.path == kExt || note.path.ends_with("/" + std::string(kExt))) {
    return fail(BrenikError::invalid_vault("a note name may not be empty: '" + std::string(slug) + "'"));
  }
  return {};
}

}  // namespace

Status list(const Context& ctx, const args::List& a) {
  auto db = open_index(ctx, brenik::vault::IndexUse::Read);
  if (!db) return fail(db.error());
  // Whole lines, handed over some at a time: one system call per line cost
  // a tenth of a large vault's listing.
  constexpr std::size_t kFlushAt = 64 << 10;
  std::string pending;
  auto flush = [&]() -> Status {
    if (pending.empty()) return {};
    Status written = ctx.out.write(pending);
    pending.clear();
    return written;
  };
  // A folder and what is below it: "food" holds food/pie, never food-old/pie.
  const std::string folder = a.dir ? vault_path::normalise(*a.dir) : std::string();
  Status listed = db->for_each_listed([&](const brenik::vault::ListedNote& note) -> Status {
    const std::string_view path = note.path;
    // The byte after the folder must be "/": for food, "food/pie.html" passes, but
    // "food-old/pie.html" and "food.html" do not.
    if (!folder.empty() && !(path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/')) {
      return {};
    }
    if (!append_note_line(pending, note)) {
      // Built only when append_note_line refused the note.
      auto line = output::to_line(note_entry(note));  // fails with the writer's report
      if (!line) return fail(line.error());
      pending += *line;
      pending += '\n';
    }
    // Once pending reaches the threshold it is flushed, and a failed write stops the walk.
    return pending.size() >= kFlushAt ? flush() : Status{};
  });
  // Lines before a failure are printed, as when each went out on its own.
  if (auto flushed = flush(); !flushed) return flushed;
  // A failed flush is reported ahead of the walk's own result.
  return listed;
}

Status read(const Context& ctx, const args::Read& a) {
  auto loaded = load_note(ctx.root(), a.slug);
  if (!loaded) return fail(loaded.error());
  const auto& [note, parsed] = *loaded;

  nlohmann::ordered_json j;
  j["slug"] = slug_from_path(note.path);
  j["path"] = note.path;
  j["title"] = parsed.meta.title;
  // meta holds the full metadata, while title is also given on its own at the top level.
  j["meta"] = to_json(parsed.meta);
  j["body_html"] = parsed.body;
  auto links = nlohmann::ordered_json::array();
  for (const auto& target : parsed.links) links.push_back(nlohmann::ordered_json{{"target", target}});
  j["links"] = std::move(links);
  return output::write_json(ctx.out, j);
}

Status create(const Context& ctx, const args::Create& a) {
  auto note = note_path(ctx.root(), a.slug, Access::Write);
  if (!note) return fail(note.error());
  // Refused before any existence test or body read.
  if (auto named = refuse_empty_name(*note, a.slug); !named) return named;
  auto there = fs::exists(note->absolute);
  if (!there) return fail(there.error());
  // A file that appears after this test is caught again by the create, whose EEXIST is mapped to
  // this same error.
  if (*there) return fail(BrenikError::already_exists(a.slug));
  // The body first: a body that cannot be read leaves no folder behind.
  auto body = read_body(a.body_file);
  if (!body) return fail(body.error());
  auto vfs = vault_files(ctx);
  if (!vfs) return fail(vfs.error());
  // Without a title, the slug of the normalised path is used, folders included: "food/pie" gives
  // food/pie.
  const std::string title = a.title ? *a.title : slug_from_path(note->path);
  const std::string text = brenik::vault::new_note_html(title, *body);
  auto prepared = prepare_note(text);
  if (!prepared) return fail(prepared.error());

  // Collects the folders that create makes, so undo can remove them.
  std::vector<std::string> made;
  auto done = under_write_lock(
      ctx, {.files =
                [&]() -> Status {
                  if (auto w = vfs->create(note->path, text, a.slug, true, &made); !w) {
                    return fail(exists_as(w.error(), a.slug));
                  }
                  return {};
                },
            .index = [&](brenik::vault::VaultDb& db) { return upsert_prepared(db, note->path, *prepared); },
            // A note in neither list nor search, that a retry finds already there, helps nobody.
            .undo =
                [&] {
                  (void)vfs->remove(note->path, a.slug);
                  // The file goes first, so the folders made for it can be empty when removed.
                  vfs->remove_empty_folders(made, a.slug);
                },
            .paths = {note->path}});
  if (!done) return done;
  nlohmann::json result = ok_object();
  result["path"] = note->path;
  result["slug"] = slug_from_path(note->path);
  return output::write_json(ctx.out, result);
}

Status save(const Context& ctx, const args::Save& a) {
  auto note = resolve_slug(ctx.root(), a.slug, Access::Rewrite);
  if (!note) return fail(note.error());

  const auto no_body = [] { return BrenikError::already_exists("save requires stdin or --body-file"); };
  std::string body;
  if (a.body_file) {
    auto text = read_body_file(*a.body_file);
    if (!text) return fail(text.error());
    body = std::move(*text);
  } else {
    if (::isatty(0)) return fail(no_body());
    auto text = utf8_text(fs::read_fd(0));
    if (!text) return fail(text.error());
    // An empty stdin counts as no body; an empty body file is accepted.
    if (text->empty()) return fail(no_body());
    body = std::move(*text);
  }

  auto prepared = rewrite_note(ctx, *note, a.slug, [&](brenik::vault::ParsedNote& parsed, std::string_view previous) {
    // Writes over the text as it now is, keeping its meta and replacing the body.
    return brenik::vault::serialize_note_over(previous, parsed.meta, body);
  });
  if (!prepared) return fail(prepared.error());
  nlohmann::json result = ok_object();
  result["modified"] = prepared->parsed.meta.modified;
  result["path"] = note->path;
  result["slug"] = slug_from_path(note->path);
  return output::write_json(ctx.out, result);
}

Status remove(const Context& ctx, const args::Delete& a) {
  // Without --yes, nothing is looked up.
  if (!a.yes) return fail(BrenikError::invalid_vault("refusing to delete without --yes"));
  auto note = resolve_slug(ctx.root(), a.slug, Access::Write);
  if (!note) return fail(note.error());
  auto vfs = vault_files(ctx);
  if (!vfs) return fail(vfs.error());
  // The index step drops the row under the path that resolve_slug settled on.
  auto done = under_write_lock(ctx, {.files = [&] { return vfs->remove(note->path, a.slug); },
                                     .index = [&](brenik::vault::VaultDb& db) { return db.remove_note(note->path); },
                                     .paths = {note->path}});
  if (!done) return done;
  nlohmann::json result = ok_object();
  result["slug"] = slug_from_path(note->path);
  return output::write_json(ctx.out, result);
}

Status cover(const Context& ctx, const args::Cover& a) {
  auto loaded = load_note(ctx.root(), a.slug);
  if (!loaded) return fail(loaded.error());
  const auto& parsed = loaded->parsed;
  return output::write_json(ctx.out, to_json(brenik::vault::cover::derive(parsed.meta, parsed.body)));
}

Status rename_title(const Context& ctx, const args::NotesRename& a) {
  auto note = resolve_slug(ctx.root(), a.slug, Access::Rewrite);
  if (!note) return fail(note.error());
  auto prepared = rewrite_note(ctx, *note, a.slug, [&](brenik::vault::ParsedNote& parsed, std::string_view previous) {
    parsed.meta.title = a.title;
    return brenik::vault::serialize_note_over(previous, parsed.meta, parsed.body);
  });
  if (!prepared) return fail(prepared.error());
  nlohmann::json result = ok_object();
  result["slug"] = slug_from_path(note->path);
  result["title"] = a.title;
  return output::write_json(ctx.out, result);
}

Status duplicate(const Context& ctx, const args::NotesDuplicate& a) {
  auto source = resolve_slug(ctx.root(), a.slug, Access::Write);
  if (!source) return fail(source.error());
  // The copy sits beside the source: "food/pie" gives "food/pie-copy".
  const std::string copy_slug = slug_from_path(source->path) + "-copy";
  const std::string copy_path = copy_slug + std::string(kExt);
  const std::string copy_absolute = fs::join(ctx.root(), copy_path);
  auto there = fs::exists(copy_absolute);
  if (!there) return fail(there.error());
  if (*there) return fail(BrenikError::already_exists(copy_slug));

  // The bytes are copied unchanged, title included; prepare_note parses them only to index the
  // copy.
  auto bytes = read_note_text(source->absolute);  // checked before any copy is written
  if (!bytes) return fail(bytes.error());
  auto prepared = prepare_note(*bytes);
  if (!prepared) return fail(prepared.error());
  auto vfs = vault_files(ctx);
  if (!vfs) return fail(vfs.error());
  auto done = under_write_lock(
      ctx, {.files =
                [&]() -> Status {
                  if (auto w = vfs->create(copy_path, *bytes, copy_slug); !w) {
                    // An EEXIST from the create reports the copy's slug, not the source's.
                    return fail(exists_as(w.error(), copy_slug));
                  }
                  return {};
                },
            .index = [&](brenik::vault::VaultDb& db) { return upsert_prepared(db, copy_path, *prepared); },
            .paths = {copy_path}});
  if (!done) return done;
  nlohmann::json result = ok_object();
  result["path"] = copy_path;
  result["slug"] = copy_slug;
  return output::write_json(ctx.out, result);
}

Status move_note(const Context& ctx, const args::NotesMove& a) {
  auto source = resolve_slug(ctx.root(), a.slug, Access::Write);
  if (!source) return fail(source.error());
  // Read before the rename, so what cannot be indexed is never moved: a
  // folder named like a note is no note (folders move with their own
  // commands, which keep the index right), and a FIFO, a note too large or
  // one that is not UTF-8 stay where they are.
  auto text = read_note_text(source->absolute);
  // Reading a folder fails with EISDIR, which is reported as no note under that slug.
  if (!text && text.error().os_error() == EISDIR) return fail(BrenikError::not_found(a.slug));
  if (!text) return fail(text.error());
  auto dest = note_path(ctx.root(), a.dest, Access::Write);
  if (!dest) return fail(dest.error());
  if (auto named = refuse_empty_name(*dest, a.dest); !named) return named;
  auto there = fs::exists(dest->absolute);
  if (!there) return fail(there.error());
  if (*there) return fail(BrenikError::already_exists(a.dest));
  // The text read before the rename is what lands at the destination, so it is parsed for the
  // index here.
  auto prepared = prepare_note(*text);
  if (!prepared) return fail(prepared.error());
  auto vfs = vault_files(ctx);
  if (!vfs) return fail(vfs.error());
  auto done = under_write_lock(
      ctx, {.files =
                [&]() -> Status {
                  if (auto moved = vfs->rename(source->path, dest->path, a.slug, a.dest, true); !moved) {
                    return fail(exists_as(moved.error(), a.dest));
                  }
                  return {};
                },
            .index =
                [&](brenik::vault::VaultDb& db) -> Status {
                  // The old row goes first, then the new row is written from the prepared text.
                  if (auto gone = db.remove_note(source->path); !gone) return gone;
                  return upsert_prepared(db, dest->path, *prepared);
                },
            .paths = {dest->path, source->path}});
  if (!done) return done;
  nlohmann::json result = ok_object();
  result["path"] = dest->path;
  result["slug"] = slug_from_path(dest->path);
  // The slug printed is the normalised destination, which may differ from the one typed.
  return output::write_json(ctx.out, result);
}

}  // namespace brenik::cli::cmd::notes
