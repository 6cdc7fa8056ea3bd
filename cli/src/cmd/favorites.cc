#include "cmd/favorites.h"

#include <algorithm>
#include <functional>

#include "brenik/json.h"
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
  for (const auto& slug : *slugs) {
    if (!slug.is_string()) continue;
    if (auto w = output::write_json(ctx.out, nlohmann::ordered_json{{"slug", slug.get<std::string>()}}); !w) return w;
  }
  return {};
}

Status add(const Context& ctx, const args::FavoritesAdd& a) {
  return edit(ctx, [&](json& list) {
    const json slug = a.slug;
    if (std::find(list.begin(), list.end(), slug) == list.end()) list.push_back(slug);
  });
}

Status remove(const Context& ctx, const args::FavoritesRemove& a) {
  return edit(ctx, [&](json& list) {
    json kept = json::array();
    for (auto& element : list) {
      if (!(element.is_string() && element.get_ref<const std::string&>() == a.slug)) kept.push_back(std::move(element));
    }
    list = std::move(kept);
  });
}

}  // namespace brenik::cli::cmd::favorites
