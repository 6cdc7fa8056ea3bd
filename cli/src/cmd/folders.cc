/*
 * Lists, creates, renames and deletes folders under the vault root. Every typed path goes through
 * folder_path and then refuse_outside before anything on disk is touched. Changes are made through
 * the vault's file helper and, for rename and delete, are then reflected in the index. Each result
 * is written to ctx.out as JSON.
 */
#include "cmd/folders.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <vector>

#include "brenik/json.h"
#include "brenik/vault/db.h"
#include "brenik/vault_path.h"
#include "cmd/notes.h"
#include "fs.h"

namespace brenik::cli::cmd::folders {
namespace {

// Read may name the index folder, Change may not, and Move also refuses an empty relative path,
// which is the root itself.
enum class Use { Read, Change, Move };  // Move: also never the vault root

// The normalised relative path of a typed folder path, or the refusal.
Result<std::string> folder_path(std::string_view typed, Use use) {
  // The typed text is tested before normalising, so an escape is judged on what was typed rather
  // than on its normalised form.
  if (vault_path::leaves_vault(typed)) return fail(notes::outside_vault(typed));
  std::string rel = vault_path::normalise(typed);
  if (use != Use::Read && vault_path::in_index_folder(rel)) return fail(notes::outside_vault(typed));
  if (use == Use::Move && rel.empty()) return fail(notes::outside_vault(typed));
  return rel;
}

using notes::refuse_outside;

// Closes a folder stream when dropped.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};


}  // namespace

Status list(const Context& ctx, const args::FoldersList& a) {
  std::string rel;
  if (a.dir) {
    auto checked = folder_path(*a.dir, Use::Read);
    if (!checked) return fail(checked.error());
    rel = std::move(*checked);
  }
  const std::string folder = a.dir ? fs::join(ctx.root(), *a.dir) : ctx.root();
  if (auto ok = fs::refuse_nul(folder); !ok) return ok;
  // An empty root is opened as the current directory.
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) {
    // A folder that is not there is the caller's slip, not a failing disk.
    if (errno == ENOENT && a.dir) return fail(BrenikError::not_found(*a.dir));
    const BrenikError why = BrenikError::io(errno);
    return fail(a.dir ? fs::about_file(why, *a.dir) : why);
  }
  // Owning the stream here closes it on every return below, including the error returns inside the
  // loop.
  const std::unique_ptr<DIR, DirCloser> closer(dir);
  for (;;) {
    // readdir returns null both at the end and on failure, so errno is cleared first and only a
    // non-zero errno afterwards marks a failure.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return fail(BrenikError::io(errno));
      return {};
    }
    const std::string_view name = e->d_name;
    // This also drops the "." and ".." entries.
    if (name.starts_with('.')) continue;
    bool folder_entry = e->d_type == DT_DIR;
    // Some file systems leave d_type unset; the lstat-style fstatat does not follow links, so a
    // link to a folder is not listed as a folder.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(BrenikError::io(errno));
      folder_entry = S_ISDIR(st.st_mode);
    }
    // Only folders and ".html" files are listed.
    if (!folder_entry && !name.ends_with(".html")) continue;
    // A name that is not text could be shown only as another name.
    if (!is_valid_utf8(name)) {
      fs::warn_skipped(fs::name_not_utf8(rel.empty() ? std::string(name) : rel + "/" + std::string(name)));
      continue;
    }
    const std::string text(name);
    nlohmann::ordered_json j;
    j["name"] = text;
    j["kind"] = folder_entry ? "dir" : "file";
    // For example, listing "a/b" with the entry "x.html" gives the path "a/b/x.html".
    j["path"] = rel.empty() ? text : utf8_lossy(rel) + "/" + text;
    if (auto w = output::write_json(ctx.out, j); !w) return w;
  }
}

Status create(const Context& ctx, const args::FoldersCreate& a) {
  auto rel = folder_path(a.path, Use::Change);
  if (!rel) return fail(rel.error());
  if (auto ok = refuse_outside(ctx.root(), *rel, a.path); !ok) return ok;
  const std::string absolute = fs::join(ctx.root(), *rel);
  auto there = fs::exists(absolute);
  if (!there) return fail(there.error());
  // This early test only gives the usual error; the mkdir below still decides.
  if (*there) return fail(BrenikError::already_exists(a.path));
  auto vfs = notes::vault_files(ctx);
  if (!vfs) return fail(vfs.error());
  // The exclusive mkdir is the final test, so a folder made meanwhile is never taken over.
  if (auto made = vfs->make_folder(*rel, a.path, true); !made) {
    // A folder made between the test and the mkdir gets the same error as one found by the test.
    if (made.error().os_error() == EEXIST) return fail(BrenikError::already_exists(a.path));
    return made;
  }
  return output::write_json(ctx.out, nlohmann::json{{"ok", true}, {"path", a.path}});
}

Status rename(const Context& ctx, const args::FoldersRename& a) {
  auto from = folder_path(a.old_path, Use::Move);
  if (!from) return fail(from.error());
  auto to = folder_path(a.new_path, Use::Move);
  if (!to) return fail(to.error());
  if (auto ok = refuse_outside(ctx.root(), *from, a.old_path); !ok) return ok;
  if (auto ok = refuse_outside(ctx.root(), *to, a.new_path); !ok) return ok;

  const std::string old_abs = fs::join(ctx.root(), *from);
  const std::string new_abs = fs::join(ctx.root(), *to);
  auto old_there = fs::exists(old_abs);
  if (!old_there) return fail(old_there.error());
  if (!*old_there) return fail(BrenikError::not_found(a.old_path));
  // The trailing slash keeps "ab" from counting as inside "a", while "a/b" is refused; a target
  // equal to the source is caught below as already existing.
  if (to->starts_with(*from + "/")) {
    return fail(BrenikError::io_message("cannot move the folder " + a.old_path + " into itself (" + a.new_path + ")",
                                        EINVAL));
  }
  auto new_there = fs::exists(new_abs);
  if (!new_there) return fail(new_there.error());
  if (*new_there) return fail(BrenikError::already_exists(a.new_path));
  auto vfs = notes::vault_files(ctx);
  if (!vfs) return fail(vfs.error());
  if (auto moved = vfs->rename(*from, *to, a.old_path, a.new_path, true); !moved) {
    // A target that appeared after the existence test gets the same error as one found by it.
    if (moved.error().os_error() == EEXIST) return fail(BrenikError::already_exists(a.new_path));
    return moved;
  }

  // The index is changed only after the move on disk has succeeded.
  auto db = notes::open_index(ctx);
  if (!db) return fail(db.error());
  // Rows left under the new name by a folder another program removed are
  // stale (exact case: on a case-folding disk the name may be the old one's).
  if (auto stale = db->remove_notes_under_prefix(*to, vault::PrefixMatch::ExactCase); !stale) return stale;
  if (auto renamed = db->rename_directory_prefix(*from, *to); !renamed) return renamed;
  return output::write_json(ctx.out, nlohmann::json{{"from", a.old_path}, {"ok", true}, {"to", a.new_path}});
}

Status remove(const Context& ctx, const args::FoldersDelete& a) {
  // The confirmation is checked before the path, so a missing --yes is reported even for a bad
  // path.
  if (!a.yes) return fail(BrenikError::invalid_vault("refusing to delete without --yes"));
  auto rel = folder_path(a.path, Use::Move);
  if (!rel) return fail(rel.error());
  if (auto ok = refuse_outside(ctx.root(), *rel, a.path); !ok) return ok;
  auto there = fs::exists(fs::join(ctx.root(), *rel));
  if (!there) return fail(there.error());
  if (!*there) return fail(BrenikError::not_found(a.path));
  auto vfs = notes::vault_files(ctx);
  if (!vfs) return fail(vfs.error());
  if (auto removed = vfs->remove_tree(*rel, a.path); !removed) return removed;

  auto db = notes::open_index(ctx);
  if (!db) return fail(db.error());
  // Index rows under the removed folder are dropped only after the tree itself is gone from disk.
  if (auto dropped = db->remove_notes_under_prefix(*rel); !dropped) return dropped;
  return output::write_json(ctx.out, nlohmann::json{{"ok", true}, {"path", a.path}});
}

}  // namespace brenik::cli::cmd::folders
