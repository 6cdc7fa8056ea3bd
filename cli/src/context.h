// What every command operation receives besides its own options: the global
// options, the output sink for its result lines, and the vault discovery
// found (empty for `open`, which runs without discovery).
#pragma once

#include <string>

#include "args.h"
#include "output.h"
#include "vault_ref.h"

namespace brenik::cli {

struct Context {
  const args::Cli& cli;
  output::Sink& out;
  vault_ref::ResolvedVault vault;

  const std::string& root() const { return vault.path; }
};

}  // namespace brenik::cli
