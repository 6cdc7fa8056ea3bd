// The rule every write of a note follows in both programs: take the index's
// write lock, change the files, index what the files now hold, commit. Of two
// programs saving one note at once, the index ends with the text of the file
// that won, since neither replaces the file before it holds the lock.
//
// The files are the notes; the index is a cache of them. So once the files
// have changed, a failure of the index (a full disk, an I/O error) does not
// make the change a failure: the change is done, the index is behind, and the
// caller says so with a warning. The notes' stamps are dropped so the next
// open reads them again; reindex rebuilds everything anyway. Only a change
// that is all or nothing (a new note, given `undo`) is undone and fails.
//
// Called on the thread that uses the connection; the connection must have no
// transaction open.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenik/error.h"
#include "brenik/vault/db.h"

namespace brenik::vault {

struct NoteChange {
  // Creates, replaces, renames or removes note files. Its failure ends the
  // change with nothing indexed.
  std::function<Status()> files = {};
  // Brings the index in line with the files, inside the lock's transaction.
  std::function<Status(VaultDb&)> index = {};
  // Given for a change that must not outlive a failed index update (a new
  // note): takes the file work back before the failure is returned.
  std::function<void()> undo = {};
  // The vault paths whose rows the change rewrites, for their stamps; the
  // first names the change in the warning.
  std::vector<std::string> paths = {};
};

// How a damaged index is replaced: moved aside and made again from the notes
// (VaultDb::heal with these).
struct IndexHeal {
  std::string root;
  RebuildIndex rebuild;
};

// Set when the files changed but the index could not follow: the warning to
// give, naming why ("the index will catch up").
using IndexBehind = std::optional<std::string>;

// Runs the change under the write lock of db. A damaged index (when heal is
// given) is healed, before the change or after it, and the change stands;
// db is then the healed index. Fails when the lock cannot be had, when the
// files could not be changed, or for a change with undo whose index update
// failed.
Result<IndexBehind> change_under_write_lock(VaultDb& db, const NoteChange& change, const IndexHeal* heal = nullptr);

// The warning of a change to the note at path whose files landed while the
// index failed: "The change to {path} is saved, but the index could not be
// updated ({why}); it will catch up at the next open or reindex".
std::string index_behind_warning(std::string_view path, const BrenikError& why);

}  // namespace brenik::vault
