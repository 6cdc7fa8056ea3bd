#include "brenik/app/fs_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "brenik/app/args.h"
#include "brenik/files.h"
#include "brenik/json.h"
#include "brenik/unique_fd.h"

namespace brenik::app::fs {
namespace {

BrenikError last_error() { return BrenikError::io(errno); }

BrenikError not_regular(const std::filesystem::path& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return BrenikError::io(EISDIR);
  return files::not_regular(path);
}

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// An open directory stream, closed when dropped.
struct DirStream {
  DIR* dir = nullptr;
  std::string name;  // its name inside the parent stream
  explicit DirStream(DIR* d, std::string n) : dir(d), name(std::move(n)) {}
  DirStream(DirStream&& o) noexcept : dir(std::exchange(o.dir, nullptr)), name(std::move(o.name)) {}
  DirStream& operator=(DirStream&&) = delete;
  ~DirStream() {
    if (dir != nullptr) ::closedir(dir);
  }
};

// Empties the folder open as fd (taken over), never following a link.
Status remove_contents(int fd) {
  DIR* top = ::fdopendir(fd);
  if (top == nullptr) {
    const int e = errno;
    ::close(fd);
    return fail(BrenikError::io(e));
  }
  std::vector<DirStream> stack;
  stack.emplace_back(top, "");
  while (!stack.empty()) {
    errno = 0;
    struct dirent* entry = ::readdir(stack.back().dir);
    if (entry == nullptr) {
      if (errno != 0) return fail(last_error());
      std::string name = std::move(stack.back().name);
      stack.pop_back();
      if (!stack.empty() && ::unlinkat(::dirfd(stack.back().dir), name.c_str(), AT_REMOVEDIR) != 0) {
        return fail(last_error());
      }
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int parent = ::dirfd(stack.back().dir);
    const int child = ::openat(parent, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      // Not a folder (a file, or a link of any kind): remove the entry itself.
      if (errno != ENOTDIR && errno != ELOOP) return fail(last_error());
      if (::unlinkat(parent, entry->d_name, 0) != 0) return fail(last_error());
      continue;
    }
    DIR* sub = ::fdopendir(child);
    if (sub == nullptr) {
      const int e = errno;
      ::close(child);
      return fail(BrenikError::io(e));
    }
    stack.emplace_back(sub, std::string(name));
  }
  return {};
}

}  // namespace

bool exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::string> read_note(const std::filesystem::path& path) {
  auto text = files::read_note_file(path);
  if (!text) return fail(text.error());
  if (!is_valid_utf8(*text)) return fail(BrenikError::io_message("stream did not contain valid UTF-8"));
  return text;
}

Status write_note_file(const std::filesystem::path& path, std::string_view text) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(not_regular(path, st));
    return files::replace_contents(path, text);  // never leaves the note cut short
  }
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd.ok()) return fail(last_error());
  if (::fstat(fd.get(), &st) != 0) return fail(last_error());
  if (!S_ISREG(st.st_mode)) return fail(not_regular(path, st));
  return write_all(fd.get(), text);
}

Status create_new(const std::filesystem::path& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.ok()) return fail(last_error());
  if (auto written = write_all(fd.get(), text); !written) {
    // The file is ours and only half written: do not leave it behind.
    ::unlink(path.c_str());
    return written;
  }
  return {};
}


Status remove_tree(const std::filesystem::path& path) {
  const std::filesystem::path parent_path = path.parent_path().empty() ? "." : path.parent_path();
  const std::string name = path.filename().native();
  UniqueFd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.ok()) return fail(last_error());
  const int fd = ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOTDIR && errno != ELOOP) return fail(last_error());
    if (::unlinkat(parent.get(), name.c_str(), 0) != 0) return fail(last_error());
    return {};
  }
  if (auto emptied = remove_contents(fd); !emptied) return emptied;
  if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) return fail(last_error());
  return {};
}

std::optional<std::string> relative_to(std::string_view path, std::string_view root) {
  const bool path_absolute = !path.empty() && path.front() == '/';
  const bool root_absolute = !root.empty() && root.front() == '/';
  if (path_absolute != root_absolute) return std::nullopt;
  const auto p = path_components(path);
  const auto r = path_components(root);
  if (p.size() < r.size()) return std::nullopt;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (p[i] != r[i]) return std::nullopt;
  }
  std::string rest;
  for (std::size_t i = r.size(); i < p.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest.append(p[i]);
  }
  return rest;
}

std::string parent_part(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

std::string last_part(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}

std::string join_relative(std::string_view parent, std::string_view name) {
  if (parent.empty()) return std::string(name);
  return fmt::format("{}/{}", parent, name);
}

bool lands_inside(const std::filesystem::path& real_root, std::filesystem::path path, bool through_last_link) {
  if (through_last_link) {
    // Follow the links a write to path would follow, dangling ones too.
    for (int hops = 0;; ++hops) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
      if (hops == 40) return false;  // the write would fail with ELOOP anyway
      std::error_code ec;
      const auto target = std::filesystem::read_symlink(path, ec);
      if (ec) return false;
      path = target.is_absolute() ? target : path.parent_path() / target;
    }
  }
  // Folders still missing are created, not resolved: the deepest one that
  // exists decides where the rest lands.
  std::filesystem::path folder = path.parent_path();
  for (;;) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(folder.empty() ? "." : folder, ec);
    if (!ec) return relative_to(real.native(), real_root.native()).has_value();
    if (folder.empty() || folder == folder.parent_path()) return false;
    folder = folder.parent_path();
  }
}

}  // namespace brenik::app::fs
