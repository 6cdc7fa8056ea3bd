#include "cmd/favorites.h"

#include <algorithm>
#include <functional>

#include "brenik/json.h"
#include "brenik/vault_path.h"
#include "cmd/notes.h"
#include "fs.h"
#include "settings_rw.h"

namespace brenik::cli::cmd::favorites {
namespace {

using nlohmann::json;

// The vault's list in doc, made an array (an empty one when it was absent or
// of another type); Parse when the document or its favourites are no object.
Result<json*> vault_list(json& doc, const std::string& key) {
  if (!doc.is_object()) return fail(BrenikError::parse("not an object"));
  if (!doc.contains("favorites")) doc["favorites"] = json::object();
  json& favorites = doc["favorites"];
  if (!favorites.is_object()) return fail(BrenikError::parse("favorites not object"));
  json& list = favorites[key];
  if (!list.is_array()) list = json::array();
  return &list;
}

Status edit(const Context& ctx, const std::function<void(json&)>& change) {
  const std::string key = vault_key(ctx.root());
  auto saved = settings_rw::update([&](json& doc) -> Status {
    auto list = vault_list(doc, key);
    if (!list) return fail(list.error());
    change(**list);
    return {};
  });
  if (!saved) return saved;
  return output::write_json(ctx.out, json{{"ok", true}});
}

// One entry per note whatever spelling named it ("lt", "./lt", "lt.html"):
// the vault-relative note path with ".html", as the desktop stores it too.
Result<std::string> entry_of(const Context& ctx, std::string_view slug) {
  auto note = notes::note_path(ctx.root(), slug, notes::Access::Read);
  if (!note) return fail(note.error());
  return std::move(note->path);
}

// Entries stored before they were made alike are read the same way.
std::string stored_entry(const std::string& text) {
  return vault_path::normalise(text.ends_with(".html") ? text : text + ".html");
}

bool names(const json& element, const std::string& entry) {
  return element.is_string() && stored_entry(element.get_ref<const std::string&>()) == entry;
}

}  // namespace

std::string vault_key(const std::string& root) {
  auto canonical = fs::canonical(root);
  return utf8_lossy(canonical ? *canonical : root);
}

Status list(const Context& ctx, const args::FavoritesList&) {
  auto doc = settings_rw::load();
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return {};
  const auto favorites = doc->find("favorites");
  if (favorites == doc->end() || !favorites->is_object()) return {};
  const auto slugs = favorites->find(vault_key(ctx.root()));
  if (slugs == favorites->end() || !slugs->is_array()) return {};
  std::vector<std::string> seen;
  for (const auto& element : *slugs) {
    if (!element.is_string()) continue;
    // Lists written before entries were made alike may name a note twice.
    const std::string slug = notes::slug_from_path(stored_entry(element.get<std::string>()));
    if (std::find(seen.begin(), seen.end(), slug) != seen.end()) continue;
    seen.push_back(slug);
    if (auto w = output::write_json(ctx.out, nlohmann::ordered_json{{"slug", slug}}); !w) return w;
  }
  return {};
}

Status add(const Context& ctx, const args::FavoritesAdd& a) {
  auto entry = entry_of(ctx, a.slug);
  if (!entry) return fail(entry.error());
  return edit(ctx, [&](json& list) {
    if (std::none_of(list.begin(), list.end(), [&](const json& e) { return names(e, *entry); })) {
      list.push_back(*entry);
    }
  });
}

Status remove(const Context& ctx, const args::FavoritesRemove& a) {
  auto entry = entry_of(ctx, a.slug);
  if (!entry) return fail(entry.error());
  return edit(ctx, [&](json& list) {
    json kept = json::array();
    for (auto& element : list) {
      if (!names(element, *entry)) kept.push_back(std::move(element));
    }
    list = std::move(kept);
  });
}

}  // namespace brenik::cli::cmd::favorites
