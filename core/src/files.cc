#include "brenik/files.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <time.h>

#include <fmt/format.h>

#include "brenik/json.h"
#include "brenik/terminal_text.h"
#include "brenik/unique_fd.h"

namespace brenik::files {
namespace {

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(BrenikError::io(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

constexpr std::string_view kTemporaryPrefix = ".brenik-tmp-";

// A name in a folder that no other writer uses at the same time. It is short
// and of fixed length, so a note whose own name is as long as the file system
// allows can still be replaced; it begins with "." and does not end in
// ".html", so walkers and watchers pass it by.
std::string temporary_name() {
  static std::atomic<unsigned> counter{0};
  return fmt::format("{}{:08x}{:08x}", kTemporaryPrefix, static_cast<unsigned>(::getpid()), counter.fetch_add(1));
}

// Temporary files being written now, for a signal handler to remove: a slot
// is free (0), being filled (1) or holds a folder and a name (2).
struct PendingSlot {
  std::atomic<int> state{0};
  int dir = -1;
  char name[32] = {};
};
PendingSlot g_pending[32];

// Held while a temporary file exists; a slot is optional (when all are taken
// the file is still removed on every error path, only not on a signal).
class PendingTemporary {
 public:
  PendingTemporary(int dir, const std::string& name) {
    for (auto& slot : g_pending) {
      int expected = 0;
      if (!slot.state.compare_exchange_strong(expected, 1)) continue;
      slot.dir = dir;
      const std::size_t n = std::min(name.size(), sizeof slot.name - 1);
      name.copy(slot.name, n);
      slot.name[n] = '\0';
      slot.state.store(2);
      slot_ = &slot;
      break;
    }
  }
  PendingTemporary(const PendingTemporary&) = delete;
  PendingTemporary& operator=(const PendingTemporary&) = delete;
  ~PendingTemporary() {
    if (slot_ != nullptr) slot_->state.store(0);
  }

 private:
  PendingSlot* slot_ = nullptr;
};

// A temporary file in dir, open for writing: removed when dropped unless kept.
class Temporary {
 public:
  static Result<std::unique_ptr<Temporary>> create(int dir, mode_t mode) {
    for (int attempt = 0;; ++attempt) {
      // Registered before it exists, so a signal never leaves it behind.
      std::unique_ptr<Temporary> temp(new Temporary(dir, temporary_name()));
      temp->fd_.reset(::openat(dir, temp->name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (temp->fd_.ok()) return temp;
      temp->kept_ = true;  // not ours to remove
      if (errno != EEXIST || attempt > 100) return fail(BrenikError::io(errno));
    }
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    fd_.reset();
    if (!kept_) ::unlinkat(dir_, name_.c_str(), 0);
  }
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  // Writes text, flushes it (or, unless sync, only starts its write to disk)
  // and closes the file.
  Status finish(std::string_view text, bool sync = true) {
    if (auto written = write_all(fd_.get(), text); !written) return written;
    if (sync ? ::fsync(fd_.get()) != 0 : ::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
      return fail(BrenikError::io(errno));
    }
    if (::close(fd_.release()) != 0) return fail(BrenikError::io(errno));
    return {};
  }
  // The temporary name is gone (renamed into place).
  void keep() { kept_ = true; }

 private:
  Temporary(int dir, std::string name) : dir_(dir), name_(std::move(name)), pending_(dir, name_) {}
  int dir_;
  std::string name_;
  UniqueFd fd_;
  PendingTemporary pending_;
  bool kept_ = false;
};

// The file a write to path lands in: a link's final target, or path itself.
Result<std::filesystem::path> landing_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return std::filesystem::path(resolved);
  if (errno != ENOENT) return fail(BrenikError::io(errno));
  return path;  // a dangling link is replaced by the file itself
}

Status regular_note(const std::filesystem::path& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return fail(BrenikError::io(EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return fail(not_regular(path));
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxNoteBytes) {
    return fail(too_large(path, static_cast<std::uint64_t>(st.st_size)));
  }
  return {};
}

}  // namespace

// EFBIG marks the refusal, so callers can tell it from other failures.
BrenikError too_large(const std::filesystem::path& path, std::uint64_t size) {
  return BrenikError::io_message(
      fmt::format("note file too large: {} ({} bytes)", utf8_lossy(path.native()), size), EFBIG);
}

BrenikError not_regular(const std::filesystem::path& path) {
  return BrenikError::io_message(fmt::format("{} is not a regular file", utf8_lossy(path.native())));
}

Result<std::string> read_note_file(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    return fail(BrenikError::io_message("file name contained an unexpected NUL byte"));
  }
  // Checked before opening, so no device is ever opened; and again on the
  // descriptor, in case the entry was swapped in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(BrenikError::io(errno));
  if (auto ok = regular_note(path, st); !ok) return fail(ok.error());
  // O_NONBLOCK: a FIFO swapped in after the check must not wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return fail(BrenikError::io(errno));
  if (::fstat(fd.get(), &st) != 0) return fail(BrenikError::io(errno));
  if (auto ok = regular_note(path, st); !ok) return fail(ok.error());

  // One allocation for a file that keeps its size, bounded by the cap.
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  char buf[65536];
  for (;;) {
    // Never more than one byte past the cap: enough to know the file is over it.
    const std::size_t room = static_cast<std::size_t>(kMaxNoteBytes + 1 - text.size());
    const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, room));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(BrenikError::io(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxNoteBytes) {
      return fail(too_large(path, std::max<std::uint64_t>(text.size(), static_cast<std::uint64_t>(st.st_size))));
    }
  }
  return text;
}

bool is_too_large(const BrenikError& error) {
  return error.kind() == ErrorKind::Io && error.os_error() == EFBIG;
}

// The line names a file of the vault: shown escaped, never as terminal control.
std::string skipped_line(const BrenikError& error) {
  return terminal_safe(fmt::format("Warning: {}; skipped", error.message()));
}

std::string content_state(std::string_view bytes) {
  // FNV-1a over every byte, with the length beside it.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return fmt::format("{}-{:016x}", bytes.size(), h);
}

Status replace_contents(const std::filesystem::path& file, std::string_view text) {
  auto target = landing_file(file);
  if (!target) return fail(target.error());
  const auto folder = target->parent_path().empty() ? std::filesystem::path(".") : target->parent_path();
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return fail(BrenikError::io(errno));
  return replace_at(dir.get(), target->filename().native(), text);
}

Status replace_at(int dir, const std::string& name, std::string_view text) {
  struct stat old {};
  const bool exists = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return fail(BrenikError::io(errno));
  if (exists && !S_ISREG(old.st_mode)) return fail(BrenikError::io(S_ISDIR(old.st_mode) ? EISDIR : EINVAL));

  auto temp = Temporary::create(dir, exists ? 0600 : 0666);
  if (!temp) return fail(temp.error());
  if (exists) {
    // The owner first: a change of owner may clear the mode's special bits.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      if (::fchown((*temp)->fd(), old.st_uid, old.st_gid) != 0) (void)::fchown((*temp)->fd(), static_cast<uid_t>(-1), old.st_gid);
    }
    if (::fchmod((*temp)->fd(), old.st_mode & 07777) != 0) return fail(BrenikError::io(errno));
  }
  if (auto done = (*temp)->finish(text); !done) return done;
  if (::renameat(dir, (*temp)->name().c_str(), dir, name.c_str()) != 0) return fail(BrenikError::io(errno));
  (*temp)->keep();
  sync_folder(dir);
  return {};
}

namespace {

// Whether linkat's failure says the file system makes no hard links.
bool no_hard_links(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }

// A new file `name` made exclusively and written in place, for a file system
// that can neither rename exclusively nor link: Io EEXIST when anything is
// there. A failure after it was made removes it again, so `name` holds the
// whole text or nothing (a crash while it is written may leave it short;
// no better is possible there).
Status write_in_place(int dir, const std::string& name, std::string_view text) {
  UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.ok()) return fail(BrenikError::io(errno));
  Status done = write_all(fd.get(), text);
  if (done && ::fsync(fd.get()) != 0) done = fail(BrenikError::io(errno));
  if (done && ::close(fd.release()) != 0) done = fail(BrenikError::io(errno));
  if (!done) ::unlinkat(dir, name.c_str(), 0);
  return done;
}

// The whole of a temporary file this process wrote.
Result<std::string> read_temporary(int dir, const std::string& name) {
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return fail(BrenikError::io(errno));
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(BrenikError::io(errno));
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

// Links the temporary file `from` in dir into place as `name`, never over
// anything; the temporary name is removed either way. text is what `from`
// holds, when the caller still has it.
Status link_into_place(int dir, const std::string& from, const std::string& name,
                       std::optional<std::string_view> text = std::nullopt) {
  if (::renameat2(dir, from.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return {};
  Status done;
  if (errno != EINVAL && errno != ENOSYS) {
    done = fail(BrenikError::io(errno));
  } else if (::linkat(dir, from.c_str(), dir, name.c_str(), 0) != 0) {
    // linkat never follows or replaces what is at the new name.
    if (!no_hard_links(errno)) {
      done = fail(BrenikError::io(errno));
    } else if (text) {
      done = write_in_place(dir, name, *text);
    } else if (auto read = read_temporary(dir, from)) {
      done = write_in_place(dir, name, *read);
    } else {
      done = fail(read.error());
    }
  }
  ::unlinkat(dir, from.c_str(), 0);
  return done;
}

}  // namespace

Status create_at(int dir, const std::string& name, std::string_view text) {
  auto temp = Temporary::create(dir, 0666);
  if (!temp) return fail(temp.error());
  if (auto done = (*temp)->finish(text); !done) return done;
  (*temp)->keep();  // link_into_place removes the temporary name
  if (auto placed = link_into_place(dir, (*temp)->name(), name, text); !placed) return placed;
  sync_folder(dir);
  return {};
}

Result<std::string> write_aside(int dir, const std::string& name, std::string_view text) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return fail(BrenikError::io(EEXIST));
  if (errno != ENOENT) return fail(BrenikError::io(errno));
  auto temp = Temporary::create(dir, 0666);
  if (!temp) return fail(temp.error());
  if (auto done = (*temp)->finish(text, false); !done) return fail(done.error());
  (*temp)->keep();
  return (*temp)->name();
}

Status sync_aside(int dir, const std::string& temp) {
  UniqueFd fd(::openat(dir, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok() || ::fsync(fd.get()) != 0) return fail(BrenikError::io(errno));
  return {};
}

Status place_aside(int dir, const std::string& temp, const std::string& name) {
  return link_into_place(dir, temp, name);
}

void sync_folder(int dir) { (void)::fsync(dir); }

Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return rename_at(AT_FDCWD, from.native(), AT_FDCWD, to.native());
}

Status rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(BrenikError::io(errno));

  struct stat st {};
  if (::fstatat(from_dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(BrenikError::io(errno));
  if (S_ISDIR(st.st_mode)) {
    // No exclusive way for a folder here: check, then rename.
    struct stat dest {};
    if (::fstatat(to_dir, to.c_str(), &dest, AT_SYMLINK_NOFOLLOW) == 0) return fail(BrenikError::io(EEXIST));
    if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return fail(BrenikError::io(errno));
    return {};
  }
  if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) {
    if (!no_hard_links(errno)) return fail(BrenikError::io(errno));
    // Neither an exclusive rename nor a link: check, then rename, as for a folder.
    struct stat dest {};
    if (::fstatat(to_dir, to.c_str(), &dest, AT_SYMLINK_NOFOLLOW) == 0) return fail(BrenikError::io(EEXIST));
    if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return fail(BrenikError::io(errno));
    return {};
  }
  if (::unlinkat(from_dir, from.c_str(), 0) != 0) {
    const int err = errno;
    ::unlinkat(to_dir, to.c_str(), 0);  // leave the file where it was rather than under two names
    return fail(BrenikError::io(err));
  }
  return {};
}

namespace {

// An open folder being walked, and its name in the folder above.
struct Level {
  DIR* dir = nullptr;
  std::string name;
  Level(DIR* d, std::string n) : dir(d), name(std::move(n)) {}
  Level(Level&& o) noexcept : dir(std::exchange(o.dir, nullptr)), name(std::move(o.name)) {}
  Level& operator=(Level&&) = delete;
  ~Level() {
    if (dir != nullptr) ::closedir(dir);
  }
};

// The folder `name` of at, opened without following a link.
Result<DIR*> open_folder_at(int at, const char* name) {
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(BrenikError::io(errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return fail(BrenikError::io(err));
  }
  return dir;
}

// Whether an entry is a folder (never a link to one).
Result<bool> is_folder(int at, const dirent& e) {
  if (e.d_type != DT_UNKNOWN) return e.d_type == DT_DIR;
  struct stat st {};
  if (::fstatat(at, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(BrenikError::io(errno));
  return S_ISDIR(st.st_mode);
}

}  // namespace

Status remove_tree_at(int at, const std::string& name) {
  struct stat st {};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(BrenikError::io(errno));
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(at, name.c_str(), 0) != 0) return fail(BrenikError::io(errno));
    return {};
  }
  std::vector<Level> levels;
  auto first = open_folder_at(at, name.c_str());
  if (!first) return fail(first.error());
  levels.emplace_back(*first, name);
  while (!levels.empty()) {
    const int here = ::dirfd(levels.back().dir);
    errno = 0;
    const dirent* e = ::readdir(levels.back().dir);
    if (e == nullptr) {
      if (errno != 0) return fail(BrenikError::io(errno));
      const std::string done = std::move(levels.back().name);
      levels.pop_back();
      const int above = levels.empty() ? at : ::dirfd(levels.back().dir);
      if (::unlinkat(above, done.c_str(), AT_REMOVEDIR) != 0) return fail(BrenikError::io(errno));
      continue;
    }
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    auto folder = is_folder(here, *e);
    if (!folder) return fail(folder.error());
    if (!*folder) {
      if (::unlinkat(here, e->d_name, 0) != 0) return fail(BrenikError::io(errno));
      continue;
    }
    auto sub = open_folder_at(here, e->d_name);
    if (!sub) return fail(sub.error());
    levels.emplace_back(*sub, std::string(entry));
  }
  return {};
}

Result<bool> ignores_case(int dir) {
  auto probe = Temporary::create(dir, 0600);
  if (!probe) return fail(probe.error());
  std::string twin = (*probe)->name();
  for (char& c : twin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct stat st {};
  if (::fstatat(dir, twin.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno != ENOENT) return fail(BrenikError::io(errno));
  return false;
}

bool is_temporary_name(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix) || name.size() != kTemporaryPrefix.size() + 16) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kTemporaryPrefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void remove_pending_temporaries() noexcept {
  for (auto& slot : g_pending) {
    if (slot.state.load() == 2) ::unlinkat(slot.dir, slot.name, 0);
  }
}

std::size_t sweep_stale_temporaries(const std::filesystem::path& root, long max_age_seconds) {
  const time_t cutoff = ::time(nullptr) - max_age_seconds;
  std::size_t removed = 0;
  std::vector<Level> levels;
  auto first = open_folder_at(AT_FDCWD, root.c_str());
  if (!first) return 0;
  levels.emplace_back(*first, "");
  while (!levels.empty()) {
    const int here = ::dirfd(levels.back().dir);
    const dirent* e = ::readdir(levels.back().dir);
    if (e == nullptr) {
      levels.pop_back();
      continue;
    }
    const std::string_view name = e->d_name;
    if (name.starts_with('.')) {
      struct stat st {};
      if (is_temporary_name(name) && ::fstatat(here, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode) && st.st_mtime < cutoff && ::unlinkat(here, e->d_name, 0) == 0) {
        ++removed;
      }
      continue;  // hidden folders hold no notes, so no replacement ever ran there
    }
    auto folder = is_folder(here, *e);
    if (!folder || !*folder) continue;
    if (auto sub = open_folder_at(here, e->d_name)) levels.emplace_back(*sub, std::string(name));
  }
  return removed;
}

}  // namespace brenik::files
