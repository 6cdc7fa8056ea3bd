// The desktop program's typed view of the shared settings document.
//
// The document remembers the last vault and each vault's favourite notes.
// Members this program does not know are kept, in the file's order, after
// the two it knows. Whether a document can be used is the rule of
// brenik/settings_file.h (shared with the command-line tool), and here also:
// an object whose last_vault_path is a text or null and whose favorites is an
// object of lists of texts. A document that exists but cannot be used loads
// as the default, with the reason; update() then changes and writes nothing,
// so a hand edit with one stray comma never costs the favourites. Every load
// reads the file anew. update() holds the shared advisory lock around
// load-change-save and replaces the file by renaming a complete temporary
// file over it. Safe on any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brenik/error.h"
#include "brenik/settings_file.h"

namespace brenik::app::settings {

struct Settings {
  std::optional<std::string> last_vault_path;
  // The vault's root path as the page passed it -> vault-relative note paths.
  std::map<std::string, std::vector<std::string>> favorites;
  // Every other member of the document, in its order.
  nlohmann::ordered_json others = nlohmann::ordered_json::object();
  bool operator==(const Settings&) const = default;
};

// Where the document lives; tests inject their own.
using PathSource = std::function<Result<std::filesystem::path>()>;
// The shared location both programs use.
PathSource shared_location();

// The document's path, creating its folder (and missing parents) when needed.
Result<std::filesystem::path> settings_file(const PathSource& source);

// The settings, and why the document cannot be used when it exists and
// cannot (its error names the file). No location is no problem: the default.
struct Loaded {
  Settings settings;
  std::optional<BrenikError> problem;
};
Loaded read(const PathSource& source);
Settings load(const PathSource& source);
Status save(const PathSource& source, const Settings& settings);

// Load, change, save under the shared lock. Refused (the document's
// problem, nothing changed or written) when the document exists and cannot
// be used. Otherwise the settings as changed are answered even when locking
// or saving failed (saved then holds the error and the file is as before).
struct Updated {
  Settings settings;
  Status saved;
};
Result<Updated> update(const PathSource& source, const std::function<void(Settings&)>& change);

// The document's text: two-space pretty JSON, last_vault_path, favorites,
// then the other members (their numbers as texts gives them), no line break
// after the final "}".
Result<std::string> to_document(const Settings& settings, const settings_file::NumberTexts& texts = {});
// The typed view of a loaded document; Parse "{file}: {reason}" when its
// shape is not the one above.
Result<Settings> from_document(const settings_file::Document& doc, const std::filesystem::path& file);

}  // namespace brenik::app::settings
