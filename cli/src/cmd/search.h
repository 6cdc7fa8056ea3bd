// `search`: a full-text query on the vault's index, one hit per line.
//
// Opens the index for the length of the command and changes nothing in it
// (apart from creating it on first use). The query reaches FTS5 unchanged, so
// a malformed one fails with the index's Database error before any output.
#pragma once

#include "args.h"
#include "brenik/error.h"
#include "context.h"

namespace brenik::cli::cmd::search {

// At most the index's 50 best hits, and at most --limit of them.
Status search(const Context& ctx, const args::Search& a);

}  // namespace brenik::cli::cmd::search
