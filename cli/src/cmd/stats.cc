/*
 * Answers `stats` from the index opened for reading. Depending on the flags it writes one JSON
 * line per tag with its count, one line per orphan note with its slug and path, or a single
 * summary object.
 */
#include "cmd/stats.h"

#include "brenik/vault/db.h"
#include "cmd/notes.h"

namespace brenik::cli::cmd::stats {
namespace {

using vault::VaultDb;

Status emit_tags(const Context& ctx, VaultDb& db) {
  auto counts = db.tag_counts();
  if (!counts) return fail(counts.error());
  for (const auto& [tag, n] : *counts) {
    nlohmann::ordered_json j;
    j["tag"] = tag;
    j["count"] = n;
    if (auto w = output::write_json(ctx.out, j); !w) return w;
  }
  return {};
}

Status emit_orphans(const Context& ctx, VaultDb& db) {
  // Each orphan's write status is returned to the index's iteration, so a failed write reaches the
  // caller.
  return db.for_each_orphan([&](const std::string& path) {
    nlohmann::ordered_json j;
    j["slug"] = notes::slug_from_path(path);
    j["path"] = path;
    return output::write_json(ctx.out, j);
  });
}

Status summary(const Context& ctx, VaultDb& db) {
  auto stats = db.stats();
  if (!stats) return fail(stats.error());
  // A plain json object keeps its keys sorted, so they print as broken, links, notes, tags.
  nlohmann::json result{
      {"broken", stats->broken}, {"links", stats->links}, {"notes", stats->notes}, {"tags", stats->tags}};
  return output::write_json(ctx.out, result);
}

}  // namespace

Status run(const Context& ctx, const args::Stats& a) {
  auto db = notes::open_index(ctx, vault::IndexUse::Read);
  if (!db) return fail(db.error());
  // --tags is checked first, so it overrides --orphans.
  if (a.tags) return emit_tags(ctx, *db);
  if (a.orphans) return emit_orphans(ctx, *db);
  return summary(ctx, *db);
}

}  // namespace brenik::cli::cmd::stats
