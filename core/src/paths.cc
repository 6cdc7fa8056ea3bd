/*
 * Resolves the per-user locations of the shared settings file and of the state folder from
 * environment variables. On Apple platforms only HOME is read, under Library/Application Support;
 * elsewhere XDG_CONFIG_HOME or XDG_STATE_HOME is tried first, then HOME with .config or
 * .local/state. Each candidate is used only when absolute_folder_from accepts it, otherwise the
 * next one is tried. When none qualifies the result is an I/O error.
 */
#include "brenik/paths.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "brenik/json.h"

namespace brenik::paths {
namespace {

// The variable's value when it is set, valid UTF-8 and an absolute path.
std::optional<std::string> absolute_folder_from(const char* name) {
  // getenv gives null for an unset variable, which counts the same as a rejected value.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  // An empty or relative value, or one that is not valid UTF-8, is refused, so a relative XDG
  // variable falls back to HOME.
  if (text.empty() || text.front() != '/' || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The folder name is shared by both lookups, so settings and state sit in sibling trees named
// alike.
constexpr const char* kFolder = "com.corvalen.brenik";
constexpr const char* kFile = "settings.json";

}  // namespace

Result<std::filesystem::path> shared_settings_path() {
#ifdef __APPLE__
  if (auto home = absolute_folder_from("HOME")) {
    return std::filesystem::path(*home) / "Library" / "Application Support" / kFolder / kFile;
  }
#else
  if (auto config = absolute_folder_from("XDG_CONFIG_HOME")) {
    return std::filesystem::path(*config) / kFolder / kFile;
  }
  if (auto home = absolute_folder_from("HOME")) {
    return std::filesystem::path(*home) / ".config" / kFolder / kFile;
  }
#endif
  return fail(BrenikError::io_message("HOME not set"));
}

Result<std::filesystem::path> state_folder() {
#ifdef __APPLE__
  if (auto home = absolute_folder_from("HOME")) {
    return std::filesystem::path(*home) / "Library" / "Application Support" / kFolder;
  }
#else
  if (auto state = absolute_folder_from("XDG_STATE_HOME")) return std::filesystem::path(*state) / kFolder;
  if (auto home = absolute_folder_from("HOME")) return std::filesystem::path(*home) / ".local" / "state" / kFolder;
#endif
  return fail(BrenikError::io_message("HOME not set"));
}

}  // namespace brenik::paths
