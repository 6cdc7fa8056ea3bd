#include "brenik/vault_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "brenik/files.h"
#include "brenik/json.h"
#include "brenik/unicode.h"
#include "brenik/vault_path.h"

namespace brenik {
namespace {

std::atomic<bool> g_no_openat2{false};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY;
constexpr int kMaxLinkHops = 40;

BrenikError nul_in_name() { return BrenikError::io_message("file name contained an unexpected NUL byte"); }

std::optional<std::string> real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// The part of an absolute path below root ("" for root itself).
std::optional<std::string> below(std::string_view path, std::string_view root) {
  if (root == "/") return std::string(path.substr(1));
  if (path == root) return std::string();
  if (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/') {
    return std::string(path.substr(root.size() + 1));
  }
  return std::nullopt;
}

long openat2_at(int dir, const char* path, int flags) {
  struct open_how how {};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
    // EAGAIN: a rename elsewhere raced the walk; the kernel asks to try again.
    if (fd >= 0 || errno != EAGAIN || attempt == 16) return fd;
  }
}

// A note without any write bit is read-only on purpose, for root too; any
// other needs write permission for the person running the program.
Status refuse_unwritable(int dir, const std::string& name, const struct stat& st, std::string_view typed) {
  if ((st.st_mode & 0222) == 0 || ::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) != 0) {
    return fail(BrenikError::io_message(fmt::format("{}: permission denied", utf8_lossy(typed)), EACCES));
  }
  return {};
}

// The name under which the open folder dir stores `name`, where the two
// differ only in letter case; none when it stores it as given or not at all.
std::optional<std::string> spelling_in(int dir, const std::string& name) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  const std::string wanted = fold_case(name);
  std::optional<std::string> found;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view entry = e->d_name;
    if (entry == name) {
      found.reset();
      break;
    }
    if (!found && fold_case(entry) == wanted) found = std::string(entry);
  }
  ::closedir(listing);
  return found;
}

}  // namespace

namespace vault_fs_testing {
void pretend_no_openat2(bool on) { g_no_openat2.store(on); }
}  // namespace vault_fs_testing

// Where a write to a note lands: the entry `name` of the open folder `dir`.
struct VaultFs::Landing {
  UniqueFd dir;
  std::string name;
  bool exists = false;
  struct stat st {};
};

Result<VaultFs> VaultFs::open(const std::filesystem::path& root) {
  if (root.native().find('\0') != std::string::npos) return fail(nul_in_name());
  const std::string path = root.empty() ? std::string(".") : root.native();
  UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return fail(BrenikError::io(errno));
  auto real = real_path(path);
  if (!real) return fail(BrenikError::io(errno));
  return VaultFs(root, std::move(*real), std::move(fd));
}

BrenikError VaultFs::outside(std::string_view typed) {
  return BrenikError::invalid_vault("Target is outside the vault: " + std::string(typed));
}

Result<UniqueFd> VaultFs::open_beneath(const std::string& rel, std::string_view typed, int flags) const {
  if (rel.find('\0') != std::string::npos) return fail(nul_in_name());
  const char* path = rel.empty() ? "." : rel.c_str();
  const bool beneath = !g_no_openat2.load();
  if (beneath) {
    const long fd = openat2_at(fd_.get(), path, flags);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // EXDEV: the walk left the root, or met an absolute link, which may still
    // lead inside; the real path below decides that.
    if (errno != EXDEV && errno != ENOSYS) return fail(BrenikError::io(errno));
    if (errno == ENOSYS) g_no_openat2.store(true);
  }
  auto real = real_path(rel.empty() ? root_.native() : (root_ / rel).native());
  if (!real) return fail(BrenikError::io(errno));
  auto inside = below(*real, real_root_);
  if (!inside) return fail(outside(typed));
  if (beneath && !g_no_openat2.load()) {
    // The real path has no links left; opened beneath the root again, a link
    // swapped in since the check still cannot lead out.
    const long fd = openat2_at(fd_.get(), inside->empty() ? "." : inside->c_str(), flags);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    if (errno == EXDEV) return fail(outside(typed));
    return fail(BrenikError::io(errno));
  }
  const int fd = ::open(real->c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(BrenikError::io(errno));
  return UniqueFd(fd);
}

Result<UniqueFd> VaultFs::folder(std::string_view rel, std::string_view typed, bool make) const {
  return make_folder_path(rel, typed, make, nullptr);
}

Result<UniqueFd> VaultFs::make_folder_path(std::string_view rel, std::string_view typed, bool make,
                                           std::vector<std::string>* made) const {
  auto open_folder = [&](const std::string& path) -> Result<UniqueFd> {
    auto fd = open_beneath(path, typed, kFolderFlags);
    // A folder the person may enter but not list is still one to write in.
    if (!fd && fd.error().os_error() == EACCES) return open_beneath(path, typed, O_PATH | O_DIRECTORY);
    return fd;
  };
  const std::string whole(rel);
  auto fd = open_folder(whole);
  if (fd || !make || fd.error().os_error() != ENOENT) return fd;
  // Made one folder at a time, each in the one above as it was opened.
  auto at = open_folder("");
  if (!at) return at;
  std::string prefix;
  for (const std::string_view part : vault_path::components(rel)) {
    prefix = vault_path::join(prefix, part);
    auto next = open_folder(prefix);
    if (!next && next.error().os_error() == ENOENT) {
      if (::mkdirat(at->get(), std::string(part).c_str(), 0777) == 0) {
        if (made != nullptr) made->push_back(prefix);
      } else if (errno != EEXIST) {
        return fail(BrenikError::io(errno));
      }
      next = open_folder(prefix);
    }
    if (!next) return next;
    at = std::move(next);
  }
  return at;
}

Result<VaultFs::Landing> VaultFs::land(std::string_view rel, std::string_view typed) const {
  std::string path(rel);
  for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
    const std::string name = vault_path::last(path);
    if (name.empty() || name == "." || name == "..") return fail(BrenikError::io(EISDIR));
    const std::string parent = vault_path::parent(path);
    auto dir = folder(parent, typed);
    if (!dir) return fail(dir.error());
    Landing here{std::move(*dir), name};
    if (::fstatat(here.dir.get(), name.c_str(), &here.st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(BrenikError::io(errno));
      return here;
    }
    here.exists = true;
    if (!S_ISLNK(here.st.st_mode)) return here;

    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(here.dir.get(), name.c_str(), target, sizeof target - 1);
    if (n < 0) return fail(BrenikError::io(errno));
    const std::string_view to(target, static_cast<std::size_t>(n));
    if (to.starts_with('/')) {
      auto inside = below(to, real_root_);
      if (!inside) {
        // Perhaps through another link to the vault: its folder's real path decides.
        const std::filesystem::path absolute(to);
        const auto real = real_path(absolute.parent_path().native());
        const auto in_folder = real ? below(*real, real_root_) : std::nullopt;
        if (!in_folder) return fail(outside(typed));
        inside = vault_path::join(*in_folder, absolute.filename().native());
      }
      path = *inside;
    } else {
      // ".." stays as written: the folder walk beneath the root resolves it.
      path = parent.empty() ? std::string(to) : parent + "/" + std::string(to);
    }
  }
  return fail(BrenikError::io(ELOOP));
}

Result<std::string> VaultFs::stored_path(std::string_view rel, std::string_view typed) const {
  std::string stored;
  auto dir = open_beneath("", typed, kFolderFlags);
  if (!dir) return fail(dir.error());
  std::optional<bool> folded;  // the probe's answer, for the folder where it ran
  dev_t probed_on = 0;
  const auto parts = vault_path::components(rel);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string name(parts[i]);
    struct stat here {}, st {};
    if (::fstat(dir->get(), &here) != 0) return fail(BrenikError::io(errno));
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return fail(BrenikError::io(errno));
      // Nothing is stored from here on: the rest stays as typed.
      for (; i < parts.size(); ++i) stored = vault_path::join(stored, parts[i]);
      return stored;
    }
    // Where the name's twin in the other case is not there, the name is
    // stored as given; only a twin that answers needs the probe.
    std::string twin = name;
    for (char& ch : twin) {
      const auto u = static_cast<unsigned char>(ch);
      ch = static_cast<char>(std::islower(u) != 0 ? std::toupper(u) : std::tolower(u));
    }
    struct stat twin_st {};
    const bool twin_there = ::fstatat(dir->get(), twin.c_str(), &twin_st, AT_SYMLINK_NOFOLLOW) == 0;
    if (twin_there && (!folded || probed_on != here.st_dev)) {
      auto ignores = files::ignores_case(dir->get());
      folded = ignores && *ignores;  // a folder nothing can be made in is taken as it reads
      probed_on = here.st_dev;
    }
    if (twin_there && *folded) {
      if (auto spelt = spelling_in(dir->get(), name)) name = std::move(*spelt);
    }
    stored = vault_path::join(stored, name);
    if (i + 1 == parts.size()) break;
    auto next = open_beneath(stored, typed, kFolderFlags);
    if (!next) return fail(next.error());
    dir = std::move(next);
  }
  return stored;
}

Status VaultFs::check(std::string_view rel, std::string_view typed, bool through_note) const {
  const std::string parent = vault_path::parent(rel);
  std::string deepest = parent;
  for (;;) {
    auto dir = open_beneath(deepest, typed, O_PATH | O_DIRECTORY);
    if (dir) break;
    const int err = dir.error().os_error();
    if (dir.error().kind() != ErrorKind::Io || (err != ENOENT && err != ENOTDIR)) return fail(dir.error());
    // Folders still to be made cannot be links: the deepest one there decides.
    if (deepest.empty()) return {};
    deepest = vault_path::parent(deepest);
  }
  if (through_note && deepest == parent) {
    auto landing = land(rel, typed);
    if (!landing && landing.error().kind() == ErrorKind::InvalidVault) return fail(landing.error());
  }
  return {};
}

Status VaultFs::create(std::string_view rel, std::string_view text, std::string_view typed, bool make_folders,
                       std::vector<std::string>* made_folders) const {
  std::vector<std::string> made;
  auto dir = make_folder_path(vault_path::parent(rel), typed, make_folders, &made);
  Status done = dir ? files::create_at(dir->get(), vault_path::last(rel), text) : fail(dir.error());
  if (!done) {
    remove_empty_folders(made, typed);
  } else if (made_folders != nullptr) {
    *made_folders = std::move(made);
  }
  return done;
}

void VaultFs::remove_empty_folders(const std::vector<std::string>& made, std::string_view typed) const {
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    auto dir = folder(vault_path::parent(*it), typed);
    // A folder someone has put something in since is theirs now: it stays.
    if (!dir || ::unlinkat(dir->get(), vault_path::last(*it).c_str(), AT_REMOVEDIR) != 0) return;
  }
}

Status VaultFs::replace(std::string_view rel, std::string_view text, std::string_view typed) const {
  auto landing = land(rel, typed);
  if (!landing) return fail(landing.error());
  const int dir = landing->dir.get();
  if (!landing->exists) return files::create_at(dir, landing->name, text);
  const struct stat& st = landing->st;
  if (S_ISDIR(st.st_mode)) return fail(BrenikError::io(EISDIR));
  // Named as a read of the same file names it.
  if (!S_ISREG(st.st_mode)) return fail(files::not_regular(root_ / rel));
  if (auto writable = refuse_unwritable(dir, landing->name, st, typed); !writable) return writable;
  return files::replace_at(dir, landing->name, text);
}

Status VaultFs::check_writable(std::string_view rel, std::string_view typed) const {
  auto landing = land(rel, typed);
  if (!landing) return fail(landing.error());
  if (!landing->exists || !S_ISREG(landing->st.st_mode)) return {};
  return refuse_unwritable(landing->dir.get(), landing->name, landing->st, typed);
}

Status VaultFs::rename(std::string_view from, std::string_view to, std::string_view typed_from,
                       std::string_view typed_to, bool make_folders) const {
  auto from_dir = folder(vault_path::parent(from), typed_from);
  if (!from_dir) return fail(from_dir.error());
  auto to_dir = folder(vault_path::parent(to), typed_to, make_folders);
  if (!to_dir) return fail(to_dir.error());
  return files::rename_at(from_dir->get(), vault_path::last(from), to_dir->get(), vault_path::last(to));
}

Status VaultFs::remove(std::string_view rel, std::string_view typed) const {
  if (vault_path::last(rel).empty()) return fail(BrenikError::io(EISDIR));  // the root is a folder
  auto dir = folder(vault_path::parent(rel), typed);
  if (!dir) return fail(dir.error());
  if (::unlinkat(dir->get(), vault_path::last(rel).c_str(), 0) != 0) return fail(BrenikError::io(errno));
  return {};
}

Status VaultFs::remove_tree(std::string_view rel, std::string_view typed) const {
  const std::string name = vault_path::last(rel);
  if (name.empty()) return fail(outside(typed));  // never the root itself
  auto dir = folder(vault_path::parent(rel), typed);
  if (!dir) return fail(dir.error());
  struct stat st {};
  if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(BrenikError::io(errno));
  if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(BrenikError::io(ENOTDIR));
  return files::remove_tree_at(dir->get(), name);
}

Status VaultFs::make_folder(std::string_view rel, std::string_view typed, bool make_parents) const {
  auto dir = folder(vault_path::parent(rel), typed, make_parents);
  if (!dir) return fail(dir.error());
  if (::mkdirat(dir->get(), vault_path::last(rel).c_str(), 0777) != 0) return fail(BrenikError::io(errno));
  return {};
}

}  // namespace brenik
