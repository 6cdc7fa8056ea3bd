#include "brenik/vault/search.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "brenik/threads.h"
#include "brenik/vault/sqlite.h"

namespace brenik::vault {
namespace {

using IdRange = std::pair<std::int64_t, std::int64_t>;

// A reader that has read the index once: only then does the engine know the
// index is in write-ahead-log mode, which sharing a snapshot needs.
Result<VaultDb> open_ready(const std::string& index_file) {
  auto reader = VaultDb::open_reader(index_file);
  if (!reader) return reader;
  if (auto s = sql::exec(reader->conn(), "PRAGMA application_id"); !s) return fail(std::move(s.error()));
  return reader;
}

// The moment the reader's open read transaction sees; none while the log has
// had no commit since it was made, or where there is no log (an index opened
// immutable, or not in write-ahead-log mode).
sqlite3_snapshot* snapshot_of(VaultDb& reader) {
  sqlite3_snapshot* taken = nullptr;
  return sqlite3_snapshot_get(reader.conn(), "main", &taken) == SQLITE_OK ? taken : nullptr;
}

// [low, high] cut into `parts` ranges of about equal width, fewer when there
// are fewer ids. Offsets are unsigned: high - low need not fit an id.
std::vector<IdRange> id_ranges(std::int64_t low, std::int64_t high, std::size_t parts) {
  const std::uint64_t width = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  if (width < parts) parts = static_cast<std::size_t>(width) + 1;
  // (width + 1) / parts, without overflowing at the widest span.
  const std::uint64_t step = width / parts + (width % parts == parts - 1 ? 1 : 0);
  auto at = [&](std::uint64_t offset) { return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + offset); };
  std::vector<IdRange> out;
  for (std::size_t k = 0; k < parts; ++k) {
    out.emplace_back(at(step * k), k + 1 == parts ? high : at(step * (k + 1) - 1));
  }
  return out;
}

}  // namespace

void SharedRead::FreeSnapshot::operator()(sqlite3_snapshot* s) const { sqlite3_snapshot_free(s); }

Result<SharedRead> SharedRead::begin(VaultDb& first) {
  auto read = sql::Transaction::begin_read(first.conn());
  if (!read) return fail(std::move(read.error()));
  SharedRead shared(std::move(*read));
  if (auto bounds = first.note_id_bounds(); !bounds) return fail(std::move(bounds.error()));
  shared.moment_.reset(snapshot_of(first));
  return shared;
}

bool SharedRead::join(VaultDb& reader) {
  auto read = sql::Transaction::begin_read(reader.conn());
  if (!read) return false;
  if (moment_) {
    if (sqlite3_snapshot_open(reader.conn(), "main", moment_.get()) != SQLITE_OK) return false;
  } else {
    // The first connection found a log without commits, or no log. While it
    // reads, it holds back every checkpoint (or every writer's commit), so
    // what it reads stays: the reader sees the same while its log is still
    // without commits.
    if (!reader.note_id_bounds()) return false;
    if (std::unique_ptr<sqlite3_snapshot, FreeSnapshot> later{snapshot_of(reader)}) return false;
  }
  reads_.push_back(std::move(*read));
  return true;
}

SearchReaders::SearchReaders(std::string index_file, VaultDb first) : index_file_(std::move(index_file)) {
  readers_.push_back(std::move(first));
}

Result<SearchReaders> SearchReaders::open(const std::string& index_file) {
  auto first = open_ready(index_file);
  if (!first) return fail(std::move(first.error()));
  return SearchReaders(index_file, std::move(*first));
}

Result<std::vector<SearchResult>> SearchReaders::search(std::string_view query, std::size_t parts) {
  while (readers_.size() < parts) {
    auto reader = open_ready(index_file_);
    if (!reader) break;  // the readers there are share the ranges
    readers_.push_back(std::move(*reader));
  }
  VaultDb& first = readers_.front();
  auto shared = SharedRead::begin(first);
  if (!shared) return fail(std::move(shared.error()));
  auto bounds = first.note_id_bounds();
  if (!bounds) return fail(std::move(bounds.error()));
  // An empty index still parses the query, and fails as search does.
  if (!*bounds) return first.search(query);
  std::size_t joined = 1;
  while (joined < std::min(parts, readers_.size()) && shared->join(readers_[joined])) ++joined;
  if (joined == 1) return first.search(query);
  const auto [low, high] = **bounds;
  const std::vector<IdRange> ranges = id_ranges(low, high, joined);

  std::vector<std::optional<Result<std::vector<RankedHit>>>> found(ranges.size());
  run_each_on_a_thread(ranges.size(), [&](std::size_t k) {
    found[k] = readers_[k].search_ids(query, ranges[k].first, ranges[k].second);
  });

  std::vector<RankedHit> merged;
  for (auto& hits : found) {
    if (!*hits) return fail(std::move(hits->error()));
    std::ranges::move(**hits, std::back_inserter(merged));
  }
  // Every range is best first with equal ranks in id order, as the whole search is.
  std::ranges::sort(merged, {}, [](const RankedHit& h) { return std::pair(h.rank, h.id); });
  std::vector<SearchResult> out;
  for (std::size_t i = 0; i < std::min(merged.size(), kMaxSearchHits); ++i) out.push_back(std::move(merged[i].hit));
  return out;
}

}  // namespace brenik::vault
