/*
 * Provides the name helpers and the two non-template steps of walk. read_folder lists one folder
 * into memory and closes it, and classify turns a d_type (plus lstat or stat when needed) into a
 * walk decision. A folder that has vanished and an entry gone between listing and classifying
 * yield nothing rather than an error.
 */
#include "tree_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

namespace brenik::cli::tree_walk {

bool has_extension(std::string_view name, std::string_view ext) {
  const auto dot = name.find_last_of('.');
  // dot != 0 keeps a name like ".md" from having the extension "md". "a.b.md" matches "md" but not
  // "b.md", because only the text after the last dot counts.
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == ext;
}

std::string_view stem(std::string_view name) {
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

namespace detail {

Entries read_folder(const std::string& folder, int* error) {
  Entries entries;
  *error = 0;
  // A path with an embedded NUL cannot reach opendir whole through c_str, so it lists nothing,
  // with error 0.
  if (folder.find('\0') != std::string::npos) return entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    // A folder removed, or replaced by a non-folder, since it was seen leaves error 0.
    if (errno != ENOENT && errno != ENOTDIR) *error = errno;
    return entries;
  }
  for (;;) {
    // readdir returns null both at the end and on failure, so errno is cleared first; only a
    // nonzero errno afterwards is an error.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      *error = errno;
      break;
    }
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") entries.emplace_back(std::string(name), e->d_type);
  }
  ::closedir(dir);
  return entries;
}

unsigned char classify(const std::string& path, unsigned char d_type) {
  // A known d_type of folder or regular file needs no system call.
  if (d_type == DT_DIR) return kFolder;
  if (d_type == DT_REG) return kFile;
  struct stat st;
  // With DT_UNKNOWN, lstat learns the type without following a link, and only a link falls through
  // to the stat below.
  if (d_type == DT_UNKNOWN) {
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? kSilent : kOther;
    if (S_ISDIR(st.st_mode)) return kFolder;
    if (S_ISREG(st.st_mode)) return kFile;
    if (!S_ISLNK(st.st_mode)) return kOther;
  } else if (d_type != DT_LNK) {
    return kOther;
  }
  // stat follows the link: a target that is a folder stays silent, and a regular file counts as a
  // file.
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? kSilent : kOther;  // dangling: nothing
  if (S_ISDIR(st.st_mode)) return kSilent;  // not followed, on purpose
  return S_ISREG(st.st_mode) ? kFile : kOther;
}

}  // namespace detail
}  // namespace brenik::cli::tree_walk
