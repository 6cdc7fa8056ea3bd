// `favorites`: the vault's favourite slugs in the shared settings document.
//
// The document is edited as free JSON: keys this tool does not know survive.
// Favourites live under "favorites", keyed by the vault's canonical path, as
// the slugs exactly as typed (never resolved to a note). Changes hold the
// settings lock from load to save and replace the file whole.
#pragma once

#include <string>

#include "args.h"
#include "brenik/error.h"
#include "context.h"

namespace brenik::cli::cmd::favorites {

// The canonical root (links resolved) as text; the root unchanged when it
// cannot be resolved.
std::string vault_key(const std::string& root);

Status list(const Context& ctx, const args::FavoritesList& a);
Status add(const Context& ctx, const args::FavoritesAdd& a);
Status remove(const Context& ctx, const args::FavoritesRemove& a);

}  // namespace brenik::cli::cmd::favorites
