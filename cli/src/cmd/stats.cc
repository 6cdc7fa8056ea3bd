#include "cmd/stats.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brenik/vault/db.h"
#include "brenik/vault/sqlite.h"
#include "cmd/notes.h"

namespace brenik::cli::cmd::stats {
namespace {

using vault::VaultDb;
namespace sql = vault::sql;

// The pieces of a stored tags text between commas, empty ones left out.
template <class F>
void for_each_tag(std::string_view tags, F&& f) {
  for (;;) {
    const auto comma = tags.find(',');
    const std::string_view piece = tags.substr(0, comma);
    if (!piece.empty()) f(piece);
    if (comma == std::string_view::npos) return;
    tags.remove_prefix(comma + 1);
  }
}

Result<std::int64_t> count(VaultDb& db, std::string_view query, const std::string* param = nullptr) {
  return db.conn_read([&](sqlite3* conn) -> Result<std::int64_t> {
    auto stmt = sql::Statement::prepare_persistent(conn, query);
    if (!stmt) return fail(stmt.error());
    if (param != nullptr) {
      if (auto bound = stmt->bind(1, *param); !bound) return fail(bound.error());
    }
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::int64_t{0};
    return stmt->column_int64(0);
  });
}

Status emit_tags(const Context& ctx, VaultDb& db) {
  auto notes = db.list_notes();
  if (!notes) return fail(notes.error());
  std::vector<std::pair<std::string, std::int64_t>> counts;
  std::unordered_map<std::string, std::size_t> at;
  for (const auto& note : *notes) {
    for_each_tag(note.tags, [&](std::string_view tag) {
      auto [it, fresh] = at.try_emplace(std::string(tag), counts.size());
      if (fresh) counts.emplace_back(std::string(tag), 0);
      ++counts[it->second].second;
    });
  }
  // Largest count first; equal counts in the order the tags were first met.
  std::vector<std::size_t> order(counts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return counts[x].second != counts[y].second ? counts[x].second > counts[y].second : x < y;
  });
  for (const std::size_t i : order) {
    const auto& [tag, n] = counts[i];
    nlohmann::ordered_json j;
    j["tag"] = tag;
    j["count"] = n;
    if (auto w = output::write_json(ctx.out, j); !w) return w;
  }
  return {};
}

Status emit_orphans(const Context& ctx, VaultDb& db) {
  auto notes = db.list_notes();
  if (!notes) return fail(notes.error());
  for (const auto& note : *notes) {
    const std::string slug = notes::slug_from_path(note.path);
    auto backlinks = db.get_backlinks(slug);
    if (!backlinks) return fail(backlinks.error());
    auto outgoing = count(db, "SELECT COUNT(*) FROM links WHERE source_path = ?1", &note.path);
    if (!outgoing) return fail(outgoing.error());
    if (!backlinks->empty() || *outgoing != 0) continue;
    nlohmann::ordered_json j;
    j["slug"] = slug;
    j["path"] = note.path;
    if (auto w = output::write_json(ctx.out, j); !w) return w;
  }
  return {};
}

// Tags are counted in SQL by reading each tags text as a JSON array; a text
// that is no valid array (a quote or backslash in a tag) makes the query fail,
// and then the distinct exact pieces are counted here instead.
Result<std::int64_t> distinct_tags(VaultDb& db) {
  auto counted = count(db,
                       "SELECT COUNT(DISTINCT tag) FROM ("
                       " SELECT TRIM(value) AS tag"
                       " FROM notes, json_each('[\"' || REPLACE(tags, ',', '\",\"') || '\"]')"
                       " WHERE tags != ''"
                       ")");
  if (counted) return counted;
  auto notes = db.list_notes();
  if (!notes) return fail(notes.error());
  std::set<std::string, std::less<>> tags;
  for (const auto& note : *notes) {
    for_each_tag(note.tags, [&](std::string_view tag) {
      if (!tags.contains(tag)) tags.emplace(tag);
    });
  }
  return static_cast<std::int64_t>(tags.size());
}

Status summary(const Context& ctx, VaultDb& db) {
  auto notes = db.list_notes();
  if (!notes) return fail(notes.error());
  auto links = count(db, "SELECT COUNT(*) FROM links");
  if (!links) return fail(links.error());
  auto broken = db.get_broken_links();
  if (!broken) return fail(broken.error());
  auto tags = distinct_tags(db);
  if (!tags) return fail(tags.error());
  nlohmann::json result{{"broken", broken->size()}, {"links", *links}, {"notes", notes->size()}, {"tags", *tags}};
  return output::write_json(ctx.out, result);
}

}  // namespace

Status run(const Context& ctx, const args::Stats& a) {
  auto db = VaultDb::open(ctx.root());
  if (!db) return fail(db.error());
  if (a.tags) return emit_tags(ctx, *db);
  if (a.orphans) return emit_orphans(ctx, *db);
  return summary(ctx, *db);
}

}  // namespace brenik::cli::cmd::stats
