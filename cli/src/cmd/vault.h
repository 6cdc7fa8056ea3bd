// The vault commands: open (choose the default vault), status, and reindex
// (rebuild the index from the note files on disk). `version` is printed by
// the dispatcher without any vault.
#pragma once

#include "args.h"
#include "brenik/error.h"
#include "context.h"

namespace brenik::cli::cmd::vault {

inline constexpr int kSchema = 1;

// Needs no discovery: ctx.vault is empty.
Status open(const Context& ctx, const args::Open& a);
Status status(const Context& ctx);
// Clears and rebuilds the index in one transaction: on any failure the
// previous index stays whole and the failure is reported.
Status reindex(const Context& ctx);

}  // namespace brenik::cli::cmd::vault
