// `folders`: list, create, rename and delete folders of the vault, keeping
// the index in step for renames and deletes.
//
// Paths are vault-relative; an absolute one or one with a ".." component is
// refused before anything is read or written, and so are paths in the
// vault's own `.brenik` folder for the commands that change something.
// Rename and delete also refuse the vault root itself and a folder reached
// through a link that leads out of the vault (the folder's parent is
// resolved; the folder itself may be a link, and then only the link is
// renamed or removed). A rename never replaces what is at its destination;
// a delete never follows a link. Printed paths are the arguments as typed;
// index prefixes are normalised. The disk change comes first, and an index
// failure after it leaves the disk changed.
#pragma once

#include "args.h"
#include "brenik/error.h"
#include "context.h"

namespace brenik::cli::cmd::folders {

Status list(const Context& ctx, const args::FoldersList& a);
Status create(const Context& ctx, const args::FoldersCreate& a);
Status rename(const Context& ctx, const args::FoldersRename& a);
Status remove(const Context& ctx, const args::FoldersDelete& a);  // `delete`

}  // namespace brenik::cli::cmd::folders
