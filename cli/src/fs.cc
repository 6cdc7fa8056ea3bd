/*
 * Wraps the command line's file-system calls in Status and Result values. Each path-taking call
 * passes through check, which refuses a NUL byte before any system call. System failures carry
 * errno through BrenikError::io. The file also builds the error values that walks and bulk
 * commands use to warn about a file and skip it.
 */
#include "fs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "brenik/files.h"
#include "brenik/json.h"
#include "brenik/unique_fd.h"
#include "output.h"

namespace brenik::cli::fs {
namespace {

Status check(const std::string& path) { return refuse_nul(path); }

}  // namespace

std::string join(std::string_view root, std::string_view rel) {
  if (root.empty()) return std::string(rel);
  std::string out(root);
  if (out.back() != '/') out += '/';
  out += rel;
  return out;
}

Status refuse_nul(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return fail(BrenikError::io_message("file name contained an unexpected NUL byte"));
  }
  return {};
}

BrenikError not_utf8() { return BrenikError::io_message("stream did not contain valid UTF-8"); }

Result<bool> exists(const std::string& path) {
  if (auto ok = check(path); !ok) return fail(ok.error());
  struct stat st;
  // Any stat failure, permission included, reads as false; only a NUL byte makes this fail.
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_fd(int fd) {
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EBADF is tolerated only before any byte has arrived; after that it is a failure.
      if (errno == EBADF && text.empty()) return text;  // a closed standard input is empty
      return fail(BrenikError::io(errno));
    }
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
    // The check comes after appending: a body of exactly kMaxNoteBytes passes, and one byte more
    // fails with EFBIG.
    if (text.size() > files::kMaxNoteBytes) {
      return fail(BrenikError::io_message(
          "body too large: more than " + std::to_string(files::kMaxNoteBytes) + " bytes", EFBIG));
    }
  }
}

Result<std::string> read_any_file(const std::string& path) {
  if (auto ok = check(path); !ok) return fail(ok.error());
  // O_NOCTTY keeps a terminal given as body file from becoming the controlling terminal; O_CLOEXEC
  // keeps the descriptor out of child processes.
  UniqueFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (f.get() < 0) return fail(BrenikError::io(errno));
  return read_fd(f.get());
}

void warn_skipped(const BrenikError& why) {
  output::write_warning(files::skipped_line(why));
}

BrenikError name_not_utf8(std::string_view path) {
  return BrenikError::io_message(utf8_lossy(path) + " has a name that is not valid UTF-8");
}

BrenikError about_file(const BrenikError& error, std::string_view path) {
  const std::string message = utf8_lossy(path) + ": " + error.message();
  switch (error.kind()) {
    case ErrorKind::Io:
      // The errno is carried over, so the exit status stays the same.
      return BrenikError::io_message(message, error.os_error());
    case ErrorKind::Parse:
      return BrenikError::parse(message);
    default:
      // Other kinds come back unchanged, without the path.
      return error;
  }
}

std::optional<BrenikError> left_out(const BrenikError& error, std::string_view path) {
  // Too-large errors and Io errors without an errno (the standing refusals) pass unchanged.
  // ENAMETOOLONG gets the path in front. Anything else, such as EACCES, yields none, so the caller
  // fails.
  if (files::is_too_large(error) || (error.kind() == ErrorKind::Io && error.os_error() == 0)) return error;
  if (error.os_error() == ENAMETOOLONG) return about_file(error, path);
  return std::nullopt;
}

Status create_dirs(const std::string& path) {
  if (auto ok = check(path); !ok) return ok;
  // An empty path succeeds without a system call.
  if (path.empty()) return {};
  std::error_code ec;
  // Folders that already exist are no error.
  std::filesystem::create_directories(path, ec);  // mode 0777 before the umask
  if (ec) return fail(BrenikError::io(ec.value()));
  return {};
}

Result<std::string> canonical(const std::string& path) {
  if (auto ok = check(path); !ok) return fail(ok.error());
  // With a null buffer, realpath allocates the result; it is copied, then freed.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail(BrenikError::io(errno));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace brenik::cli::fs
