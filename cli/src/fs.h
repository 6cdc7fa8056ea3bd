// File-system calls of the command-line commands, as values.
//
// Every function refuses a path holding a NUL byte before any system call
// (the C interfaces would cut it short and act on another path). Failures are
// Io errors carrying the system's errno, so callers can tell EEXIST apart.
// Paths are bytes, not necessarily UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brenik/error.h"

namespace brenik::cli::fs {

// root joined with a relative path ("" + "a" is "a", "r/" + "a" is "r/a").
std::string join(std::string_view root, std::string_view rel);

// Io "file name contained an unexpected NUL byte" when path holds one.
Status refuse_nul(std::string_view path);

// Whether metadata can be read for path, links followed.
Result<bool> exists(const std::string& path);

// Everything a file or pipe holds, whatever its type (body files), up to
// files::kMaxNoteBytes: a longer body would make a note no command can read.
Result<std::string> read_any_file(const std::string& path);

// Everything readable from fd until its end, up to files::kMaxNoteBytes; a
// closed descriptor reads as empty.
Result<std::string> read_fd(int fd);

// The warning line of a file a walk skips, on standard error.
void warn_skipped(const BrenikError& why);
// Why a walk skips an entry whose name is not UTF-8: no command could name it.
// (A note name on no regular file, or a note too large, is skipped with core's
// files::not_regular and files::too_large.)
BrenikError name_not_utf8(std::string_view path);
// The error with the file it is about in front of its message; kind, errno
// and so the exit status stay.
BrenikError about_file(const BrenikError& error, std::string_view path);
// Why a bulk command leaves a file out rather than failing, naming the file
// (path as the walk names it): what no read can ever take as it stands (over
// the cap, no regular file, not UTF-8: the refusals without an errno) or a
// path too long for the system. None for a failure that may pass, such as a
// read error.
std::optional<BrenikError> left_out(const BrenikError& error, std::string_view path);

// Creates the folder and every missing parent, mode 0777 before the umask.
Status create_dirs(const std::string& path);
// realpath(3).
Result<std::string> canonical(const std::string& path);

// The Io error of a text that is not UTF-8.
BrenikError not_utf8();

}  // namespace brenik::cli::fs
