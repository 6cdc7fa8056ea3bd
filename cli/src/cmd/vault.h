// The vault commands: open (choose the default vault), status, and reindex
// (rebuild the index from the note files on disk). `version` is printed by
// the dispatcher without any vault.
#pragma once

#include <cstdint>
#include <string>

#include "args.h"
#include "brenik/error.h"
#include "brenik/vault/db.h"
#include "context.h"

namespace brenik::cli::cmd::vault {

inline constexpr int kSchema = 1;

// Needs no discovery: ctx.vault is empty.
Status open(const Context& ctx, const args::Open& a);
Status status(const Context& ctx);
// Clears and rebuilds the index in one transaction: on any failure the
// previous index stays whole and the failure is reported. A folder that
// cannot be read is such a failure, naming it. What cannot be a note as it
// stands (a file not UTF-8, over the cap or no regular file, a name not
// UTF-8, a path too long for the system) is left out with a warning naming
// it, and everything else is indexed.
Status reindex(const Context& ctx);

// What a rebuild does with a folder it cannot read: fail (the index as it
// was stays), or warn naming it and go on (healing a damaged index, where
// some notes are better than none).
enum class Unreadable { Fail, Skip };

// Clears the index and fills it from the note files under root, in one
// transaction; the number of notes indexed.
Result<std::int64_t> rebuild(brenik::vault::VaultDb& db, const std::string& root, Unreadable unreadable);

}  // namespace brenik::cli::cmd::vault
