#include "brenik/files.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "brenik/json.h"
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

// A name beside target that no other writer uses at the same time. It is
// short and of fixed length, so a note whose own name is as long as the file
// system allows can still be replaced; it begins with "." and does not end in
// ".html", so walkers and watchers pass it by.
std::filesystem::path temporary_name(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  return target.parent_path() /
         fmt::format(".brenik-tmp-{:08x}{:08x}", static_cast<unsigned>(::getpid()), counter.fetch_add(1));
}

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

std::string skipped_line(const BrenikError& error) { return fmt::format("Warning: {}; skipped", error.message()); }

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
  struct stat old {};
  const bool exists = ::stat(target->c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) return fail(BrenikError::io(S_ISDIR(old.st_mode) ? EISDIR : EINVAL));

  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = temporary_name(*target);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt > 100)) return fail(BrenikError::io(errno));
  }
  auto discard = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return fail(BrenikError::io(err));
  };
  if (exists && ::fchmod(fd, old.st_mode & 07777) != 0) return discard(errno);
  if (auto written = write_all(fd, text); !written) return discard(written.error().os_error());
  if (::fsync(fd) != 0) return discard(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return discard(errno);
  if (::rename(temp.c_str(), target->c_str()) != 0) return discard(errno);

  // Make the rename itself durable; a failure here loses nothing already written.
  const auto folder = target->parent_path().empty() ? std::filesystem::path(".") : target->parent_path();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(BrenikError::io(errno));

  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return fail(BrenikError::io(errno));
  if (S_ISDIR(st.st_mode)) {
    // No exclusive way for a folder here: check, then rename.
    struct stat dest {};
    if (::lstat(to.c_str(), &dest) == 0) return fail(BrenikError::io(EEXIST));
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(BrenikError::io(errno));
    return {};
  }
  if (::link(from.c_str(), to.c_str()) != 0) return fail(BrenikError::io(errno));
  if (::unlink(from.c_str()) != 0) {
    const int err = errno;
    ::unlink(to.c_str());  // leave the file where it was rather than under two names
    return fail(BrenikError::io(err));
  }
  return {};
}

}  // namespace brenik::files
