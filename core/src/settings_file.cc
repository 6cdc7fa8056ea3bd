#include "brenik/settings_file.h"

#include <atomic>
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

// A name of the settings folder that no other writer uses at the same time.
std::filesystem::path temporary_name(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  return target.parent_path() /
         ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
          std::to_string(counter.fetch_add(1)));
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
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = temporary_name(settings_path);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt > 100)) return fail(BrenikError::io(errno));
  }
  auto discard = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(BrenikError::io(err));
  };
  if (auto written = write_all(fd, text); !written) return discard(written.error().os_error());
  if (::fsync(fd) != 0) return discard(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(BrenikError::io(err));
  }
  if (::rename(temp.c_str(), settings_path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(BrenikError::io(err));
  }
  // Make the rename itself durable; a failure here loses nothing already written.
  const int dir = ::open(settings_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace brenik::settings_file
