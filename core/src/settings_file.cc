#include "brenik/settings_file.h"

#include "brenik/files.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brenik::settings_file {
namespace {

Status create_parent_folders(const std::filesystem::path& file) {
  if (file.parent_path().empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);  // mode 0777 before the umask
  if (ec) return fail(BrenikError::io(ec.value()));
  return {};
}

}  // namespace

Result<Lock> Lock::acquire(const std::filesystem::path& settings_path) {
  if (auto made = create_parent_folders(settings_path); !made) return fail(made.error());
  const std::string lock_path = settings_path.string() + ".lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(BrenikError::io(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return fail(BrenikError::io(err));
  }
  return Lock(fd);
}

Lock::Lock(Lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

Result<std::optional<std::string>> read(const std::filesystem::path& settings_path) {
  struct stat st;
  if (::stat(settings_path.c_str(), &st) != 0) return std::optional<std::string>();
  const int fd = ::open(settings_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(BrenikError::io(errno));
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(BrenikError::io(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

Status write_replace(const std::filesystem::path& settings_path, std::string_view text) {
  if (auto made = create_parent_folders(settings_path); !made) return made;
  return files::replace_contents(settings_path, text);
}

}  // namespace brenik::settings_file
