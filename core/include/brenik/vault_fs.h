// Where a write of either program may land, and the file primitives that
// write there: every create, replace, rename and removal inside a vault goes
// through one VaultFs.
//
// A VaultFs holds a descriptor of the vault's root. Each primitive resolves
// its folder beneath that descriptor (openat2 with RESOLVE_BENEATH: links that
// stay inside are followed, links that leave fail), so the check and the
// write are one step and a folder swapped for a link while it runs cannot
// carry the write out. Where the kernel has no openat2, the folder's real
// path is checked before it is opened instead. A note file that is itself a
// link is written through only when its target lies inside the vault.
//
// Paths are vault-relative and normalised (see vault_path.h); `typed` is the
// text as the person gave it, for the refusal InvalidVault "Target is outside
// the vault: {typed}". Other failures are Io with errno (EEXIST kept, so
// callers can name what is in the way). Safe from any thread; the descriptor
// is only read.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "brenik/error.h"
#include "brenik/unique_fd.h"

namespace brenik {

class VaultFs {
 public:
  // Opens the vault root (the folder must exist).
  static Result<VaultFs> open(const std::filesystem::path& root);

  // InvalidVault "Target is outside the vault: {typed}".
  static BrenikError outside(std::string_view typed);

  // Refuses, before any write, a path whose write would leave the vault: its
  // folder (or, for folders still to be made, the deepest one that exists),
  // and with through_note also the note's own link. Missing is no refusal.
  Status check(std::string_view rel, std::string_view typed, bool through_note) const;

  // rel as the vault stores it: on a file system that ignores letter case
  // (found by a probe in each folder, never guessed), each existing component
  // in the spelling its folder keeps, so "alpha.html" of a note stored as
  // "Alpha.html" is "Alpha.html", and a save replaces that file under its own
  // name and indexes it under its one key. Elsewhere, and for what does not
  // exist, rel as given.
  Result<std::string> stored_path(std::string_view rel, std::string_view typed) const;

  // The folder rel, opened beneath the root; missing folders are made (mode
  // 0777 before the umask) when make is set.
  Result<UniqueFd> folder(std::string_view rel, std::string_view typed, bool make = false) const;

  // A new note made whole (written aside, then linked into place): Io EEXIST
  // when anything is at rel. On failure nothing is left at rel, nor any folder
  // it made; on success made_folders (when given) receives the folders it
  // made, outermost first, for a caller that may have to take the note back.
  Status create(std::string_view rel, std::string_view text, std::string_view typed, bool make_folders = false,
                std::vector<std::string>* made_folders = nullptr) const;
  // Removes the folders a create made (as it gave them), innermost first,
  // stopping at the first that is no longer empty or cannot be removed.
  void remove_empty_folders(const std::vector<std::string>& made, std::string_view typed) const;
  // Replaces the note at rel (through its link when it is one that stays
  // inside), keeping mode and owner; a missing note is created. A note the
  // person may not write (no write bit, or no permission for them) is refused
  // with Io EACCES naming it, unchanged; anything but a regular file with Io
  // EISDIR or EINVAL.
  Status replace(std::string_view rel, std::string_view text, std::string_view typed) const;
  // replace's refusal of a note the person may not write, for a command that
  // rewrites a note under another name.
  Status check_writable(std::string_view rel, std::string_view typed) const;
  // Renames without replacing: Io EEXIST when anything is at to. A link is
  // moved itself, so where it points plays no part.
  Status rename(std::string_view from, std::string_view to, std::string_view typed_from, std::string_view typed_to,
                bool make_folders = false) const;
  // Removes the entry at rel: a note or link itself, never what a link points to.
  Status remove(std::string_view rel, std::string_view typed) const;
  // Removes the folder at rel with everything in it, through descriptors (a
  // link there is removed itself); a file is refused with Io ENOTDIR.
  Status remove_tree(std::string_view rel, std::string_view typed) const;
  // Makes the folder rel exclusively: Io EEXIST when anything is there.
  Status make_folder(std::string_view rel, std::string_view typed, bool make_parents = false) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  VaultFs(std::filesystem::path root, std::string real_root, UniqueFd fd)
      : root_(std::move(root)), real_root_(std::move(real_root)), fd_(std::move(fd)) {}

  struct Landing;
  Result<Landing> land(std::string_view rel, std::string_view typed) const;
  Result<UniqueFd> make_folder_path(std::string_view rel, std::string_view typed, bool make,
                                    std::vector<std::string>* made) const;
  Result<UniqueFd> open_beneath(const std::string& rel, std::string_view typed, int flags) const;

  std::filesystem::path root_;
  std::string real_root_;
  UniqueFd fd_;
};

namespace vault_fs_testing {
// Makes every VaultFs act as on a kernel without openat2 (ENOSYS).
void pretend_no_openat2(bool on);
}  // namespace vault_fs_testing

}  // namespace brenik
