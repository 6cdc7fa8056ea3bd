// Safe reads and writes of the shared settings document, for both programs.
//
// Writers hold an advisory lock (flock on a sibling "settings.json.lock") for
// the whole load-change-save, and replace the file by renaming a fully written
// temporary file of the same folder over it, so no reader ever sees it half
// written and two programs editing at once never lose each other's change.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brenik/error.h"

namespace brenik::settings_file {

// Exclusive advisory lock on the document's sibling lock file, held until
// destroyed. Creates the document's folder when missing.
class Lock {
 public:
  static Result<Lock> acquire(const std::filesystem::path& settings_path);
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&&) = delete;
  Lock(const Lock&) = delete;
  ~Lock();

 private:
  explicit Lock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The whole file, or nullopt when no metadata can be read for the path.
Result<std::optional<std::string>> read(const std::filesystem::path& settings_path);

// Creates missing parent folders, writes text to a temporary file in the same
// folder, flushes it and renames it over settings_path.
Status write_replace(const std::filesystem::path& settings_path, std::string_view text);

}  // namespace brenik::settings_file
