// Favourites (kept in the settings document) and the index questions.
#include <algorithm>

#include "commands/common.h"

namespace brenik::app {

Result<std::vector<std::string>> toggle_favorite(CommandEnv& env, const std::string& path) {
  VaultSnapshot vault;
  {
    auto root = detail::lock_for_write(env);
    if (!root) return fail(root.error());
    vault = root->vault();
  }
  const std::string& key = vault->root_text();
  // A failed write is dropped: the reply is the changed list all the same.
  // A document that cannot be used refuses the change: writing it would
  // cost whatever it holds.
  auto updated = settings::update(env.settings, [&](settings::Settings& s) {
    auto& list = s.favorites[key];
    auto it = std::find(list.begin(), list.end(), path);
    if (it != list.end()) {
      list.erase(it);
    } else {
      list.push_back(path);
    }
  });
  if (!updated) return fail(updated.error());
  return updated->settings.favorites[key];
}

std::vector<std::string> list_favorites(CommandEnv& env) {
  VaultSnapshot vault = env.state.lock_root().vault();
  if (!vault) return {};
  auto loaded = settings::load(env.settings);
  auto it = loaded.favorites.find(vault->root_text());
  return it == loaded.favorites.end() ? std::vector<std::string>{} : std::move(it->second);
}

Result<std::vector<vault::SearchResult>> search_notes(CommandEnv& env, const std::string& query) {
  VaultSnapshot vault = env.state.snapshot();
  if (!vault) return fail(detail::no_vault());
  return vault->search(query);
}

Result<std::vector<std::string>> get_backlinks(CommandEnv& env, const std::string& target) {
  VaultSnapshot vault = env.state.snapshot();
  if (!vault) return fail(detail::no_vault());
  return vault->lock_db()->get_backlinks(target);
}

Result<std::vector<vault::BrokenLink>> get_broken_links(CommandEnv& env) {
  VaultSnapshot vault = env.state.snapshot();
  if (!vault) return fail(detail::no_vault());
  return vault->lock_db()->get_broken_links();
}

}  // namespace brenik::app
