// resolve_link: the note a wiki link typed in the editor names, by the rule
// the import follows, its candidates found in the index by file name.
#include "brenik/vault/link_resolver.h"
#include "commands/common.h"

namespace brenik::app {
namespace {

constexpr std::string_view kHtml = ".html";

std::string_view without_html(std::string_view path) {
  return path.ends_with(kHtml) ? path.substr(0, path.size() - kHtml.size()) : path;
}

// The index's notes, named as the rule names them: without ".html".
class IndexedNotes final : public vault::NoteNames {
 public:
  explicit IndexedNotes(vault::VaultDb& db) : db_(&db) {}

  Result<std::vector<std::string>> named(std::string_view name) const override {
    auto paths = db_->notes_named(std::string(name) + std::string(kHtml));
    if (paths) {
      for (std::string& path : *paths) path.resize(without_html(path).size());
    }
    return paths;
  }

 private:
  vault::VaultDb* db_;
};

}  // namespace

Result<std::optional<std::string>> resolve_link(CommandEnv& env, const std::string& target,
                                                const std::optional<std::string>& from_path) {
  VaultSnapshot vault = env.state.snapshot();
  if (!vault) return fail(detail::no_vault());
  auto db = vault->lock_db();
  const IndexedNotes notes(*db);
  return vault::resolve_link(target, from_path ? without_html(*from_path) : std::string_view(), notes);
}

}  // namespace brenik::app
