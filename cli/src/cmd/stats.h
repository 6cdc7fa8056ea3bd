// `stats`: a summary of the vault's index (notes, links, broken links,
// distinct tags), or with --tags the count of each tag, or with --orphans the
// notes that neither link nor are linked to. --tags wins over --orphans.
//
// Reads the index only. Summary failures print nothing; the listings stop at
// the first failure with the lines before it printed.
#pragma once

#include "args.h"
#include "brenik/error.h"
#include "context.h"

namespace brenik::cli::cmd::stats {

Status run(const Context& ctx, const args::Stats& a);

}  // namespace brenik::cli::cmd::stats
