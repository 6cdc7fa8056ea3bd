#include "cmd/notes.h"

#include <cerrno>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "brenik/files.h"
#include "brenik/json.h"
#include "brenik/vault/cover.h"
#include "brenik/vault/format.h"
#include "brenik/vault/sqlite.h"
#include "brenik/vault/text.h"
#include "brenik/vault_fs.h"
#include "brenik/vault_path.h"
#include "fs.h"

namespace brenik::cli::cmd::notes {
namespace {

constexpr std::string_view kExt = ".html";

bool ends_with_ext(std::string_view text) { return text.size() >= kExt.size() && text.ends_with(kExt); }

std::string with_ext(std::string_view slug) {
  return ends_with_ext(slug) ? std::string(slug) : std::string(slug) + std::string(kExt);
}

// An EEXIST from an exclusive create or rename, as the already-exists error.
BrenikError exists_as(const BrenikError& e, std::string_view text) {
  return e.os_error() == EEXIST ? BrenikError::already_exists(std::string(text)) : e;
}

nlohmann::json ok_object() { return nlohmann::json{{"ok", true}}; }

nlohmann::ordered_json note_entry(const brenik::vault::NoteRecord& r) {
  nlohmann::ordered_json j;
  j["path"] = r.path;
  j["slug"] = slug_from_path(r.path);
  j["title"] = r.title;
  j["created"] = r.created;
  j["modified"] = r.modified;
  auto tags = nlohmann::ordered_json::array();
  std::string_view rest = r.tags;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    if (!piece.empty()) tags.push_back(std::string(piece));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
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
  if (vault_path::leaves_vault(slug)) return fail(outside_vault(slug));
  std::string path = vault_path::normalise(with_ext(slug));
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
  if (!*there) return fail(BrenikError::not_found(std::string(slug)));
  return note;
}

std::string slug_from_path(std::string_view path) {
  if (ends_with_ext(path)) path.remove_suffix(kExt.size());
  return std::string(path);
}

Result<std::string> read_note_text(const std::string& absolute) {
  auto bytes = files::read_note_file(absolute);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return fail(fs::not_utf8());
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
  if (bytes && !is_valid_utf8(*bytes)) return fail(fs::not_utf8());
  return bytes;
}
}  // namespace

Result<std::string> read_body(const std::optional<std::string>& body_file) {
  if (body_file) return utf8_text(fs::read_any_file(*body_file));
  if (::isatty(0)) return std::string();
  return utf8_text(fs::read_fd(0));
}

Result<brenik::vault::VaultDb> open_index(const Context& ctx) {
  auto db = brenik::vault::VaultDb::open(ctx.root());
  if (!db) return db;
  // Listings hold every row in memory anyway; sorting them in temporary
  // files as well doubled the time of list and status on a large vault.
  if (auto s = brenik::vault::sql::exec(db->conn(), "PRAGMA temp_store = MEMORY"); !s) return fail(s.error());
  return db;
}

Result<PreparedNote> prepare_note(std::string_view text) {
  auto parsed = brenik::vault::parse_note(text);
  if (!parsed) return fail(parsed.error());
  brenik::vault::NoteCover cover = brenik::vault::cover::derive(parsed->meta, parsed->body);
  std::string body_text = brenik::vault::searchable_text(parsed->body);
  return PreparedNote{std::move(*parsed), std::move(cover), std::move(body_text)};
}

Status upsert_prepared(brenik::vault::VaultDb& db, std::string_view path, const PreparedNote& note) {
  const auto& p = note.parsed;
  return db.upsert_note(path, p.meta, note.body_text, p.links, note.cover);
}

Result<brenik::vault::ParsedNote> index_note(brenik::vault::VaultDb& db, std::string_view path, std::string_view text) {
  auto note = prepare_note(text);
  if (!note) return fail(note.error());
  if (auto up = upsert_prepared(db, path, *note); !up) return fail(up.error());
  return std::move(note->parsed);
}

Status list(const Context& ctx, const args::List& a) {
  auto db = open_index(ctx);
  if (!db) return fail(db.error());
  auto notes = db->list_notes();
  if (!notes) return fail(notes.error());
  for (const auto& record : *notes) {
    if (a.dir && !std::string_view(record.path).starts_with(*a.dir)) continue;
    if (auto w = output::write_json(ctx.out, note_entry(record)); !w) return w;
  }
  return {};
}

Status read(const Context& ctx, const args::Read& a) {
  auto loaded = load_note(ctx.root(), a.slug);
  if (!loaded) return fail(loaded.error());
  const auto& [note, parsed] = *loaded;

  nlohmann::ordered_json j;
  j["slug"] = slug_from_path(note.path);
  j["path"] = note.path;
  j["title"] = parsed.meta.title;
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
  auto there = fs::exists(note->absolute);
  if (!there) return fail(there.error());
  if (*there) return fail(BrenikError::already_exists(a.slug));
  // The body first: a body that cannot be read leaves no folder behind.
  auto body = read_body(a.body_file);
  if (!body) return fail(body.error());
  auto vfs = vault_files(ctx);
  if (!vfs) return fail(vfs.error());

  const std::string title = a.title ? *a.title : slug_from_path(note->path);
  const std::string text = brenik::vault::new_note_html(title, *body);
  if (auto w = vfs->create(note->path, text, a.slug, true); !w) return fail(exists_as(w.error(), a.slug));

  auto db = open_index(ctx);
  if (!db) return fail(db.error());
  if (auto indexed = index_note(*db, note->path, text); !indexed) return fail(indexed.error());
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
    auto text = utf8_text(fs::read_any_file(*a.body_file));
    if (!text) return fail(text.error());
    body = std::move(*text);
  } else {
    if (::isatty(0)) return fail(no_body());
    auto text = utf8_text(fs::read_fd(0));
    if (!text) return fail(text.error());
    if (text->empty()) return fail(no_body());
    body = std::move(*text);
  }

  auto parsed = read_parsed(note->absolute);
  if (!parsed) return fail(parsed.error());
  const std::string text = brenik::vault::serialize_note(parsed->meta, body);
  auto vfs = vault_files(ctx);
  if (!vfs) return fail(vfs.error());
  if (auto w = vfs->replace(note->path, text, a.slug); !w) return w;

  auto db = open_index(ctx);
  if (!db) return fail(db.error());
  auto indexed = index_note(*db, note->path, text);
  if (!indexed) return fail(indexed.error());
  nlohmann::json result = ok_object();
  result["modified"] = indexed->meta.modified;
  result["path"] = note->path;
  result["slug"] = slug_from_path(note->path);
  return output::write_json(ctx.out, result);
}

Status remove(const Context& ctx, const args::Delete& a) {
  if (!a.yes) return fail(BrenikError::invalid_vault("refusing to delete without --yes"));
  auto note = resolve_slug(ctx.root(), a.slug, Access::Write);
  if (!note) return fail(note.error());
  auto vfs = vault_files(ctx);
  if (!vfs) return fail(vfs.error());
  if (auto removed = vfs->remove(note->path, a.slug); !removed) return removed;

  auto db = open_index(ctx);
  if (!db) return fail(db.error());
  if (auto gone = db->remove_note(note->path); !gone) return gone;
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
  auto loaded = load_note(ctx.root(), a.slug, Access::Rewrite);
  if (!loaded) return fail(loaded.error());
  auto& [note, parsed] = *loaded;
  parsed.meta.title = a.title;
  const std::string text = brenik::vault::serialize_note(parsed.meta, parsed.body);
  auto vfs = vault_files(ctx);
  if (!vfs) return fail(vfs.error());
  if (auto w = vfs->replace(note.path, text, a.slug); !w) return w;

  auto db = open_index(ctx);
  if (!db) return fail(db.error());
  if (auto indexed = index_note(*db, note.path, text); !indexed) return fail(indexed.error());
  nlohmann::json result = ok_object();
  result["slug"] = slug_from_path(note.path);
  result["title"] = a.title;
  return output::write_json(ctx.out, result);
}

Status duplicate(const Context& ctx, const args::NotesDuplicate& a) {
  auto source = resolve_slug(ctx.root(), a.slug, Access::Write);
  if (!source) return fail(source.error());
  const std::string copy_slug = slug_from_path(source->path) + "-copy";
  const std::string copy_path = copy_slug + std::string(kExt);
  const std::string copy_absolute = fs::join(ctx.root(), copy_path);
  auto there = fs::exists(copy_absolute);
  if (!there) return fail(there.error());
  if (*there) return fail(BrenikError::already_exists(copy_slug));

  auto bytes = read_note_text(source->absolute);  // checked before any copy is written
  if (!bytes) return fail(bytes.error());
  auto vfs = vault_files(ctx);
  if (!vfs) return fail(vfs.error());
  if (auto w = vfs->create(copy_path, *bytes, copy_slug); !w) return fail(exists_as(w.error(), copy_slug));

  auto db = open_index(ctx);
  if (!db) return fail(db.error());
  if (auto indexed = index_note(*db, copy_path, *bytes); !indexed) return fail(indexed.error());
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
  if (!text && text.error().os_error() == EISDIR) return fail(BrenikError::not_found(a.slug));
  if (!text) return fail(text.error());
  auto dest = note_path(ctx.root(), a.dest, Access::Write);
  if (!dest) return fail(dest.error());
  auto there = fs::exists(dest->absolute);
  if (!there) return fail(there.error());
  if (*there) return fail(BrenikError::already_exists(a.dest));
  auto vfs = vault_files(ctx);
  if (!vfs) return fail(vfs.error());
  if (auto moved = vfs->rename(source->path, dest->path, a.slug, a.dest, true); !moved) {
    return fail(exists_as(moved.error(), a.dest));
  }

  auto db = open_index(ctx);
  if (!db) return fail(db.error());
  if (auto gone = db->remove_note(source->path); !gone) return gone;
  if (auto indexed = index_note(*db, dest->path, *text); !indexed) return fail(indexed.error());
  nlohmann::json result = ok_object();
  result["path"] = dest->path;
  result["slug"] = slug_from_path(dest->path);
  return output::write_json(ctx.out, result);
}

}  // namespace brenik::cli::cmd::notes
