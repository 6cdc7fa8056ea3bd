// The desktop program's typed view of the shared settings document.
//
// The document remembers the last vault and each vault's favourite notes.
// Only the two known members are read; any other member is skipped when read
// and gone after the next save. A document that cannot be used (unreadable,
// not JSON, not an object, a known member repeated or of the wrong type) loads
// as the default. Every load reads the file anew. Changes go through update(),
// which holds the shared advisory lock around load-change-save and replaces
// the file by renaming a complete temporary file over it, so the command-line
// tool and this program never lose each other's change. Safe on any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenik/error.h"

namespace brenik::app::settings {

struct Settings {
  std::optional<std::string> last_vault_path;
  // The vault's root path as the page passed it -> vault-relative note paths.
  std::map<std::string, std::vector<std::string>> favorites;
  bool operator==(const Settings&) const = default;
};

// Where the document lives; tests inject their own.
using PathSource = std::function<Result<std::filesystem::path>()>;
// The shared location both programs use.
PathSource shared_location();

// The document's path, creating its folder (and missing parents) when needed.
Result<std::filesystem::path> settings_file(const PathSource& source);

Settings load(const PathSource& source);
Status save(const PathSource& source, const Settings& settings);

// Load, change, save under the shared lock. The settings as changed are
// answered even when locking or saving failed (saved then holds the error and
// the document on disk is as before).
struct Updated {
  Settings settings;
  Status saved;
};
Updated update(const PathSource& source, const std::function<void(Settings&)>& change);

// The document's text: two-space pretty JSON, last_vault_path then
// favorites, no line break after the final "}".
Result<std::string> to_document(const Settings& settings);
// nullopt when the text is no usable document.
std::optional<Settings> parse_document(std::string_view text);

}  // namespace brenik::app::settings
