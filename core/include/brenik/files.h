// File operations both programs need to be exact about: replacing a file's
// whole content so that a crash, a full disk or a killed process never leaves
// it cut short (readers see the old text or the new), and renaming without
// ever replacing what is at the destination.
//
// The new text goes to a temporary file beside the file that is replaced
// (a hidden name no note walker takes), is flushed, and is renamed over it.
// Safe from any thread; two writers of one file at once each leave a whole
// text (the last rename wins).
#pragma once

#include <filesystem>
#include <string_view>

#include "brenik/error.h"

namespace brenik::files {

// Writes text as the whole content of file. An existing file keeps its
// permission bits; a symbolic link keeps pointing where it did and the file
// it leads to is the one replaced. The file, when it exists, must be a
// regular file (callers refuse anything else with their own wording); the
// folder must exist. On failure the old content is untouched and no
// temporary file is left.
Status replace_contents(const std::filesystem::path& file, std::string_view text);

// Renames from to to, failing with Io EEXIST when anything is at to. Where
// the file system cannot rename exclusively (EINVAL, ENOSYS), a file is moved
// by link and unlink, and a folder by a check followed by a plain rename.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace brenik::files
