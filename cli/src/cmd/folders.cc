#include "cmd/folders.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "brenik/json.h"
#include "brenik/vault/db.h"
#include "brenik/unique_fd.h"
#include "cmd/notes.h"
#include "fs.h"

namespace brenik::cli::cmd::folders {
namespace {

bool in_brenik(std::string_view normalized) {
  return normalized == ".brenik" || normalized.starts_with(".brenik/");
}

enum class Use { Read, Change, Move };  // Move: also never the vault root

// The normalised relative path of a typed folder path, or the refusal.
Result<std::string> folder_path(std::string_view typed, Use use) {
  if (notes::leaves_vault(typed)) return fail(notes::outside_vault(typed));
  std::string rel = notes::normalize(typed);
  if (use != Use::Read && in_brenik(rel)) return fail(notes::outside_vault(typed));
  if (use == Use::Move && rel.empty()) return fail(notes::outside_vault(typed));
  return rel;
}

std::string_view parent_of(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash);
}

using notes::refuse_outside;

// An open folder being emptied, and its name in the folder above.
struct Level {
  DIR* dir = nullptr;
  std::string name;
  Level(DIR* d, std::string n) : dir(d), name(std::move(n)) {}
  Level(Level&& o) noexcept : dir(o.dir), name(std::move(o.name)) { o.dir = nullptr; }
  Level& operator=(Level&&) = delete;
  ~Level() {
    if (dir != nullptr) ::closedir(dir);
  }
};

Result<DIR*> open_folder_at(int at, const std::string& name) {
  const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(BrenikError::io(errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return fail(BrenikError::io(err));
  }
  return dir;
}

// Removes the folder `name` of the open folder `at` with everything in it,
// through descriptors: a link met anywhere is removed itself, never followed.
// Whatever was removed before a failure stays removed.
Status remove_tree_at(int at, const std::string& name) {
  std::vector<Level> levels;
  auto first = open_folder_at(at, name);
  if (!first) return fail(first.error());
  levels.emplace_back(*first, name);
  while (!levels.empty()) {
    Level& top = levels.back();
    const int here = ::dirfd(top.dir);
    errno = 0;
    const dirent* e = ::readdir(top.dir);
    if (e == nullptr) {
      if (errno != 0) return fail(BrenikError::io(errno));
      const std::string done = std::move(top.name);
      levels.pop_back();
      const int above = levels.empty() ? at : ::dirfd(levels.back().dir);
      if (::unlinkat(above, done.c_str(), AT_REMOVEDIR) != 0) return fail(BrenikError::io(errno));
      continue;
    }
    const std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(here, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(BrenikError::io(errno));
      folder = S_ISDIR(st.st_mode);
    }
    if (!folder) {
      if (::unlinkat(here, entry.c_str(), 0) != 0) return fail(BrenikError::io(errno));
      continue;
    }
    auto sub = open_folder_at(here, entry);
    if (!sub) return fail(sub.error());
    levels.emplace_back(*sub, entry);  // invalidates top
  }
  return {};
}

// Removes root/rel: a link only itself, a folder with everything in it; a
// file is refused with the system's "not a directory".
Status remove_entry(const std::string& root, std::string_view rel) {
  const std::string parent = fs::join(root, parent_of(rel));
  const auto slash = rel.rfind('/');
  const std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  if (auto ok = fs::refuse_nul(parent); !ok) return ok;
  UniqueFd at(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) return fail(BrenikError::io(errno));
  struct stat st;
  if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(BrenikError::io(errno));
  if (S_ISLNK(st.st_mode)) {
    if (::unlinkat(at.get(), name.c_str(), 0) != 0) return fail(BrenikError::io(errno));
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return fail(BrenikError::io(ENOTDIR));
  return remove_tree_at(at.get(), name);
}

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
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return fail(BrenikError::io(errno));
  const Level closer(dir, {});
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return fail(BrenikError::io(errno));
      return {};
    }
    const std::string_view name = e->d_name;
    if (name.starts_with('.')) continue;
    bool folder_entry = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(BrenikError::io(errno));
      folder_entry = S_ISDIR(st.st_mode);
    }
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
  if (*there) return fail(BrenikError::already_exists(a.path));
  if (auto made = fs::create_parent_dirs(absolute); !made) return made;
  // mkdir itself is the final test, so a folder made meanwhile is never taken over.
  if (::mkdir(absolute.c_str(), 0777) != 0) {
    if (errno == EEXIST) return fail(BrenikError::already_exists(a.path));
    return fail(BrenikError::io(errno));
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
  auto new_there = fs::exists(new_abs);
  if (!new_there) return fail(new_there.error());
  if (*new_there) return fail(BrenikError::already_exists(a.new_path));
  if (auto made = fs::create_parent_dirs(new_abs); !made) return made;
  if (auto moved = fs::rename_noreplace(old_abs, new_abs); !moved) {
    if (moved.error().os_error() == EEXIST) return fail(BrenikError::already_exists(a.new_path));
    return moved;
  }

  auto db = notes::open_index(ctx);
  if (!db) return fail(db.error());
  if (auto renamed = db->rename_directory_prefix(*from, *to); !renamed) return renamed;
  return output::write_json(ctx.out, nlohmann::json{{"from", a.old_path}, {"ok", true}, {"to", a.new_path}});
}

Status remove(const Context& ctx, const args::FoldersDelete& a) {
  if (!a.yes) return fail(BrenikError::invalid_vault("refusing to delete without --yes"));
  auto rel = folder_path(a.path, Use::Move);
  if (!rel) return fail(rel.error());
  if (auto ok = refuse_outside(ctx.root(), *rel, a.path); !ok) return ok;
  auto there = fs::exists(fs::join(ctx.root(), *rel));
  if (!there) return fail(there.error());
  if (!*there) return fail(BrenikError::not_found(a.path));
  if (auto removed = remove_entry(ctx.root(), *rel); !removed) return removed;

  auto db = notes::open_index(ctx);
  if (!db) return fail(db.error());
  if (auto dropped = db->remove_notes_under_prefix(*rel); !dropped) return dropped;
  return output::write_json(ctx.out, nlohmann::json{{"ok", true}, {"path", a.path}});
}

}  // namespace brenik::cli::cmd::folders
