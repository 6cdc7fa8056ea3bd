// Finding the vault a command works on.
//
// In order: the --vault option (already filled from BRENIK_VAULT by the
// argument parser), the BRENIK_VAULT variable, the nearest folder at or above
// the working directory holding a `.brenik` folder (or `.brenik/index.db`),
// and last the `last_vault_path` of the shared settings document. A vault so
// named must be an existing folder (relative names from cwd). Reads the
// environment and the file system; changes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "brenik/error.h"

namespace brenik::cli::vault_ref {

enum class DiscoverySource { Flag, Env, UpwardWalk, SharedSettings };

// "Flag", "Env", "UpwardWalk", "SharedSettings".
std::string_view source_name(DiscoverySource source);

struct ResolvedVault {
  std::string path;  // as typed or stored; absolute and canonical for UpwardWalk
  DiscoverySource source = DiscoverySource::Flag;
};

// InvalidVault "no vault configured; run brenik open <path>" when nothing names
// a vault; InvalidVault "'<path>' does not exist" (or "is not a folder") when
// the named vault is no folder.
Result<ResolvedVault> resolve(const std::optional<std::string>& flag, const std::string& cwd);

}  // namespace brenik::cli::vault_ref
