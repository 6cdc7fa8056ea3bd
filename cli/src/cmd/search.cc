#include "cmd/search.h"

#include "brenik/vault/db.h"
#include "cmd/notes.h"

namespace brenik::cli::cmd::search {

Status search(const Context& ctx, const args::Search& a) {
  auto db = notes::open_index(ctx, vault::IndexUse::Read);
  if (!db) return fail(db.error());
  auto hits = db->search(a.query);
  if (!hits) return fail(hits.error());
  std::uint64_t printed = 0;
  for (const auto& hit : *hits) {
    if (a.limit && printed == *a.limit) break;
    nlohmann::ordered_json j;
    j["slug"] = notes::slug_from_path(hit.path);
    j["title"] = hit.title;
    j["path"] = hit.path;
    j["snippet"] = hit.snippet;
    if (auto w = output::write_json(ctx.out, j); !w) return w;
    ++printed;
  }
  return {};
}

}  // namespace brenik::cli::cmd::search
