// The desktop's search (the index read in ranges on several connections)
// beside one query on one connection, on an index already built.
//
//   search_bench VAULT [--searches N] [--parts N] [QUERY ...]
//
// VAULT is a vault whose `.brenik/index.db` holds its notes (one of a copy:
// the open may add what an older index lacks). Without queries, the most
// common word of the index is searched as the sidebar sends it (as a prefix)
// and as a word. The two are run in turn; each figure is the median of N
// searches, printed with the reference's as a ratio (below 1 is faster), and
// every answer of the ranges must equal the one query's, or the bench fails.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <thread>
#include <vector>

#include "brenik/vault/db.h"
#include "brenik/vault/search.h"
#include "brenik/threads.h"
#include "brenik/vault/sqlite.h"

namespace {

using namespace brenik;
using namespace brenik::vault;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "search_bench: {}\n", what);
  std::exit(1);
}

template <class T>
T must(Result<T> r, const char* what) {
  if (!r) die(fmt::format("{}: {}", what, r.error().display()));
  return std::move(*r);
}

std::string most_common_word(VaultDb& db) {
  if (!sql::exec(db.conn(), "CREATE VIRTUAL TABLE temp.vocab USING fts5vocab(main, notes_fts, 'row')")) die("vocab");
  auto stmt = must(sql::Statement::prepare(db.conn(), "SELECT term FROM temp.vocab WHERE length(term) >= 4 "
                                                      "AND term GLOB '[a-z]*' ORDER BY doc DESC LIMIT 1"),
                   "vocab");
  if (!must(stmt.step(), "vocab")) die("empty index");
  return must(stmt.column_text(0), "vocab");
}

bool same(const std::vector<SearchResult>& a, const std::vector<SearchResult>& b) {
  return std::ranges::equal(a, b, [](const SearchResult& x, const SearchResult& y) {
    return x.path == y.path && x.title == y.title && x.snippet == y.snippet;
  });
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: search_bench VAULT [--searches N] [--parts N] [QUERY ...]");
  int searches = 20;
  std::size_t parts = brenik::worker_threads();
  std::vector<std::string> queries;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--searches" && i + 1 < argc) searches = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--parts" && i + 1 < argc) parts = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    else queries.push_back(arg);
  }
  VaultDb db = must(VaultDb::open(argv[1]), "open");
  if (queries.empty()) {
    const std::string word = most_common_word(db);
    queries = {fmt::format("\"{}\"*", word), fmt::format("\"{}\"", word)};
  }
  SearchReaders readers = must(SearchReaders::open(db.index_file()), "readers");
  double load[3] = {};
  if (getloadavg(load, 3) < 0) load[0] = -1;
  fmt::print("{} notes, {} ranges, median of {} searches, load {:.2f}\n", must(db.count_notes(), "count"), parts,
             searches, load[0]);

  for (const std::string& query : queries) {
    const std::vector<SearchResult> alone = must(db.search(query), "search");
    std::vector<double> one, ranged;
    for (int i = 0; i < searches; ++i) {
      auto start = Clock::now();
      must(db.search(query), "search");
      one.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      start = Clock::now();
      const std::vector<SearchResult> hits = must(readers.search(query, parts), "search in ranges");
      ranged.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      if (!same(hits, alone)) die(fmt::format("the ranges answered {} otherwise than one query", query));
    }
    fmt::print("{:<42} {:>10.3f} ms   one query {:>10.3f} ms   ratio {:.2f}\n",
               fmt::format("search {} ({} hits)", query, alone.size()), median(ranged) * 1000, median(one) * 1000,
               median(ranged) / median(one));
  }
  return 0;
}
