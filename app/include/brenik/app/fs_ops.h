// File-system reads of the desktop commands. Every write, move and delete
// goes through core's VaultFs (brenik/vault_fs.h), which both programs share.
// Note files are read only when they are regular files, so a FIFO or device
// named like a note never hangs a command. Failures are Io errors carrying errno.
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
// The path relative to root, compared component by component as text (empty
// and "." components ignored); nullopt when path does not lie under root.
std::optional<std::string> relative_to(std::string_view path, std::string_view root);

}  // namespace brenik::app::fs
