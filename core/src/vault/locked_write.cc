#include "brenik/vault/locked_write.h"

#include <fmt/format.h>

#include "brenik/vault/sqlite.h"

namespace brenik::vault {
namespace {

// Swaps the damaged index of db for a healed one.
Status heal_in_place(VaultDb& db, const IndexHeal& heal, const BrenikError& damage) {
  { VaultDb closing(std::move(db)); }  // closed before the heal moves its file aside
  auto healed = VaultDb::heal(heal.root, IndexUse::Write, heal.rebuild, damage);
  if (!healed) return fail(healed.error());
  db = std::move(*healed);
  return {};
}

}  // namespace

std::string index_behind_warning(std::string_view path, const BrenikError& why) {
  return fmt::format("The change to {} is saved, but the index could not be updated ({}); it will catch up at the "
                     "next open or reindex",
                     path.empty() ? std::string_view("the notes") : path, why.message());
}

Result<IndexBehind> change_under_write_lock(VaultDb& db, const NoteChange& change, const IndexHeal* heal) {
  std::optional<sql::Transaction> tx;
  auto begin = [&]() -> Status {
    auto begun = sql::Transaction::begin_immediate(db.conn());
    if (!begun) return fail(begun.error());
    tx.emplace(std::move(*begun));
    return {};
  };
  Status locked = begin();
  if (!locked && heal != nullptr && is_damaged_index(locked.error())) {
    if (auto healed = heal_in_place(db, *heal, locked.error()); !healed) return fail(healed.error());
    locked = begin();
  }
  if (!locked) return fail(locked.error());

  if (auto changed = change.files(); !changed) return fail(changed.error());
  Status indexed = change.index(db);
  if (indexed) indexed = tx->commit();
  if (indexed) return IndexBehind{};
  tx.reset();  // rolled back: the index holds what it held before
  BrenikError why = indexed.error();

  if (heal != nullptr && is_damaged_index(why)) {
    // The rebuild reads the files as they now are, the change included.
    auto healed = heal_in_place(db, *heal, why);
    if (healed) return IndexBehind{};
    why = healed.error();
  }
  if (change.undo) {
    change.undo();
    return fail(why);
  }
  // A stamp stands for the row as it was. Should dropping it fail too (the
  // same full disk), the next open still reads the note again: its stamp names
  // the file before the change, and the file now there is another one (a
  // replacement is a new file put in the old one's place, with a new inode
  // and new times), so it cannot match.
  for (const std::string& path : change.paths) (void)db.remove_file_stamp(path);
  return IndexBehind{index_behind_warning(change.paths.empty() ? "" : change.paths.front(), why)};
}

}  // namespace brenik::vault
