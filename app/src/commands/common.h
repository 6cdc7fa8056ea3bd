// Shared steps of the command bodies (private to app/src/commands).
#pragma once

#include <string>

#include "brenik/app/commands.h"
#include "brenik/app/fs_ops.h"
#include "brenik/vault_fs.h"

namespace brenik::app::detail {

inline BrenikError no_vault() { return BrenikError::invalid_vault("No vault open"); }

// The root slot held for a command that writes or deletes: fails while no
// vault is open, and for a window whose vault is no longer the open one.
inline Result<VaultState::RootLock> lock_for_write(CommandEnv& env) {
  auto root = env.state.lock_root();
  if (!root.vault()) return fail(no_vault());
  if (auto ok = env.state.check_window(env.window, *root.vault()); !ok) return fail(ok.error());
  return root;
}

// The open vault, copied out of the root slot (which is released at once).
inline Result<VaultSnapshot> current_vault(CommandEnv& env) {
  VaultSnapshot vault = env.state.lock_root().vault();
  if (!vault) return fail(no_vault());
  return vault;
}

inline BrenikError outside_vault(std::string_view typed) { return VaultFs::outside(typed); }

// The open vault's files, for every write, move and delete of a command.
inline Result<VaultFs> files_of(const OpenVault& vault) { return VaultFs::open(vault.root()); }

// Refuses a write, move or delete at the vault-relative rel that a symbolic
// link would carry out of the vault; typed is the path as the page sent it.
// With through_note, the note's own link counts too. The write itself is
// refused again by VaultFs, whatever changes meanwhile.
inline Status refuse_outside(const OpenVault& vault, std::string_view rel, std::string_view typed,
                             bool through_note = false) {
  auto files = files_of(vault);
  if (!files) return fail(files.error());
  return files->check(rel, typed, through_note);
}

// An errno kept in an Io error, 0 for any other error.
inline int os_error_of(const BrenikError& e) { return e.kind() == ErrorKind::Io ? e.os_error() : 0; }

}  // namespace brenik::app::detail
