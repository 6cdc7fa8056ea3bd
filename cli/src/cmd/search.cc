#include "cmd/search.h"

#include <sqlite3.h>

#include <unordered_set>

#include "brenik/search_query.h"
#include "brenik/vault/db.h"
#include "cmd/notes.h"

namespace brenik::cli::cmd::search {
namespace {

// The engine refuses a query it cannot parse ("syntax error near", "no such
// column", "unterminated string") with its generic error code; locks, I/O
// and corruption have codes of their own.
bool is_query_syntax_error(const BrenikError& e) {
  return e.kind() == ErrorKind::Database && (e.result_code() & 0xff) == SQLITE_ERROR;
}

// The hits of the text as typed, then those of its forgiving form (the last
// word as a prefix) not listed yet, at most as many as one search gives: a
// note saying "C++" comes before the notes that merely hold a word in "c".
Result<std::vector<vault::SearchResult>> literal_first(vault::VaultDb& db, std::string_view typed,
                                                       const std::string& forgiving) {
  auto hits = db.search(literal_query(typed));
  if (!hits) return hits;
  auto more = db.search(forgiving);
  if (!more) return more;
  std::unordered_set<std::string> listed;
  for (const auto& hit : *hits) listed.insert(hit.path);
  for (auto& hit : *more) {
    if (hits->size() >= vault::kMaxSearchHits) break;
    if (listed.insert(hit.path).second) hits->push_back(std::move(hit));
  }
  return hits;
}

}  // namespace

Status search(const Context& ctx, const args::Search& a) {
  auto db = notes::open_index(ctx, vault::IndexUse::Read);
  if (!db) return fail(db.error());
  auto hits = db->search(a.query);
  if (!hits && is_query_syntax_error(hits.error())) {
    // Text as a person or an agent types it: read it the way the window
    // reads its search box, and say so, since the result may differ.
    const std::string words = forgiving_query(a.query);
    if (!ctx.cli.quiet) {
      output::write_warning("warning: the query is not full-text query syntax; searched as plain words: " + words);
    }
    hits = literal_first(*db, a.query, words);
  }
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
