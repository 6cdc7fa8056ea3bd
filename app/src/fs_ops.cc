/*
 * File-system questions the commands ask. The existence and directory checks use stat, which
 * follows symbolic links. The note read refuses text that is not valid UTF-8. relative_to works
 * only on the text of path components and never touches the disk.
 */
#include "brenik/app/fs_ops.h"

#include <sys/stat.h>

#include "brenik/app/args.h"
#include "brenik/files.h"
#include "brenik/json.h"

namespace brenik::app::fs {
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
  // The error names the file by its path, converted lossily so that the message itself stays valid
  // UTF-8.
  if (!is_valid_utf8(*text)) {
    return fail(BrenikError::io_message(utf8_lossy(path.native()) + ": stream did not contain valid UTF-8"));
  }
  return text;
}

std::optional<std::string> relative_to(std::string_view path, std::string_view root) {
  const bool path_absolute = !path.empty() && path.front() == '/';
  const bool root_absolute = !root.empty() && root.front() == '/';
  // An absolute path is never under a relative root, nor the reverse.
  if (path_absolute != root_absolute) return std::nullopt;
  const auto p = path_components(path);
  const auto r = path_components(root);
  if (p.size() < r.size()) return std::nullopt;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (p[i] != r[i]) return std::nullopt;
  }
  std::string rest;
  // For example, "/v/a/b.html" under "/v" gives "a/b.html", and the root itself gives an empty
  // string.
  for (std::size_t i = r.size(); i < p.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest.append(p[i]);
  }
  return rest;
}

}  // namespace brenik::app::fs
