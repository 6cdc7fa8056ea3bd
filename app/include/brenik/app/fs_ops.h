// File-system operations of the desktop commands that must not race or
// follow a link they should not.
//
// New files are created exclusively and renames never replace what is in the
// way, so an existence check can never be outrun by another writer; where the
// file system cannot do either (EINVAL, for example some network and FUSE
// mounts) a file falls back to link + unlink and a folder to check-then-rename.
// Note files are read and written only when they are regular files, so a FIFO
// or device named like a note never hangs a command. Tree removal works through
// descriptors and never follows a symbolic link. Failures are Io errors
// carrying errno; EEXIST is kept so that callers can name what is in the way.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brenik/error.h"

namespace brenik::app::fs {

// The file system reports metadata for the path (symbolic links followed).
bool exists(const std::filesystem::path& path);
// An existing folder (symbolic links followed).
bool is_directory(const std::filesystem::path& path);

// The whole file as UTF-8 text; only a regular file (links followed) of at
// most files::kMaxNoteBytes is read (see files::read_note_file).
Result<std::string> read_note(const std::filesystem::path& path);
// Creates the file or replaces its whole content (an existing file through a
// renamed temporary one, so it is never left half written); refuses anything
// but a regular file.
Status write_note_file(const std::filesystem::path& path, std::string_view text);
// Creates a new file; fails with EEXIST when anything (a dangling link too) is there.
Status create_new(const std::filesystem::path& path, std::string_view text);
// Removes a folder with everything in it, or the entry itself when the path is
// a symbolic link or a file. What was removed before a failure stays removed.
Status remove_tree(const std::filesystem::path& path);

// The path relative to root, compared component by component as text (empty
// and "." components ignored); nullopt when path does not lie under root.
std::optional<std::string> relative_to(std::string_view path, std::string_view root);

// The folder part and last component of a "/"-separated relative path.
std::string parent_part(std::string_view rel);
std::string last_part(std::string_view rel);
// "a/b" for parent "a" and name "b"; the name alone for an empty parent.
std::string join_relative(std::string_view parent, std::string_view name);

// Whether a write to path lands inside the vault whose root, with every link
// resolved, is real_root: the folder holding path (or, for folders still to
// be created, the deepest one that exists) resolves to a place inside it. With
// through_last_link, path itself is followed first when it is a symbolic link
// (dangling or not), as a write through it would be.
bool lands_inside(const std::filesystem::path& real_root, std::filesystem::path path, bool through_last_link);

}  // namespace brenik::app::fs
