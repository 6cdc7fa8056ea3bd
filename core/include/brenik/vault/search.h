// The desktop's search: one query read on several connections at once.
//
// Ranking every match of a common word takes longer at 100,000 notes than a
// person waits for a result. SearchReaders splits the notes into ranges of
// ids, runs VaultDb::search_ids over each range on a read-only connection
// and thread of its own, and merges the best of every range by rank and id:
// the hits of VaultDb::search, in its order, with its snippets. All readers
// read the same moment of the index (the first one's snapshot, shared), so a
// commit landing during a search shows in every range or in none.
//
// The readers are opened as searches need them and kept. A SearchReaders is
// used by one thread at a time; it never touches the connection that writes,
// so a search neither waits for a save nor holds one up.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brenik/error.h"
#include "brenik/vault/db.h"
#include "brenik/vault/sqlite.h"

struct sqlite3_snapshot;

namespace brenik::vault {

// Read transactions on several connections to one index that all see one
// moment of it: the moment the first connection's first read saw. Each
// transaction ends when the SharedRead is destroyed, which must be before
// the connections are.
class SharedRead {
 public:
  // Opens a read transaction on first and reads in it.
  static Result<SharedRead> begin(VaultDb& first);
  // Opens a read transaction on reader (which has read the index once since
  // it was opened) at that moment. false, with none opened, where it cannot
  // be: a commit came in between that the reader would see.
  bool join(VaultDb& reader);

 private:
  struct FreeSnapshot {
    void operator()(sqlite3_snapshot* s) const;
  };
  explicit SharedRead(sql::Transaction first) { reads_.push_back(std::move(first)); }
  std::vector<sql::Transaction> reads_;
  std::unique_ptr<sqlite3_snapshot, FreeSnapshot> moment_;
};

class SearchReaders {
 public:
  // Opens the first reader of index_file (VaultDb::index_file of the vault's
  // connection); fails when it cannot be opened and read.
  static Result<SearchReaders> open(const std::string& index_file);

  // VaultDb::search(query), read in up to `parts` ranges at once (fewer when
  // there are fewer notes, or readers that could be opened). Fails as
  // VaultDb::search does.
  Result<std::vector<SearchResult>> search(std::string_view query, std::size_t parts);

 private:
  SearchReaders(std::string index_file, VaultDb first);
  std::string index_file_;
  std::vector<VaultDb> readers_;
};

}  // namespace brenik::vault
