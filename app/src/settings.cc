/*
 * Loads, saves and updates the app's settings JSON file, found through a PathSource whose parent
 * folder is created before use. from_document turns the loaded document into Settings: it checks
 * the shape of last_vault_path and favorites and keeps every other key unchanged in others.
 * to_document writes those two keys first, then the kept ones. read reports a bad file alongside
 * default settings, save replaces the file whole, and update runs the caller's change inside
 * settings_file::update on the file's current contents, re-reading the file when that callback
 * never ran.
 */
#include "brenik/app/settings.h"

#include <system_error>

#include <fmt/format.h>

#include "brenik/json.h"
#include "brenik/paths.h"

namespace brenik::app::settings {
namespace {

using ojson = nlohmann::ordered_json;

BrenikError shape_error(const std::filesystem::path& file, std::string_view reason) {
  return BrenikError::parse(fmt::format("{}: {}", utf8_lossy(file.native()), reason));
}

// Wraps settings_file::load. A file that exists but is not a regular file becomes an error;
// everything else is left to from_document.
Result<Loaded> read_from(const std::filesystem::path& path) {
  auto doc = settings_file::load(path);
  if (!doc) return fail(doc.error());
  // Read as missing, but never written over: the window must say why.
  if (doc->found == settings_file::Document::Found::NotRegular) {
    return fail(BrenikError::io_message(utf8_lossy(path.native()) + " is not a regular file; left alone"));
  }
  auto settings = from_document(*doc, path);
  if (!settings) return fail(settings.error());
  return Loaded{std::move(*settings), std::nullopt};
}

}  // namespace

PathSource shared_location() {
  return [] { return paths::shared_settings_path(); };
}

// The parent folder is created first so a later write has somewhere to go. A failure from the
// PathSource is passed through unchanged.
Result<std::filesystem::path> settings_file(const PathSource& source) {
  auto path = source();
  if (!path) return path;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return fail(BrenikError::io(ec.value()));
  return path;
}

Result<Settings> from_document(const settings_file::Document& doc, const std::filesystem::path& file) {
  Settings out;
  // A document that was not found as text, such as a missing file, gives default Settings rather
  // than an error.
  if (doc.found != settings_file::Document::Found::Text) return out;
  if (!doc.value.is_object()) return fail(shape_error(file, "the document is not a JSON object"));
  for (const auto& [key, value] : doc.value.items()) {
    if (key == "last_vault_path") {
      if (value.is_string()) {
        out.last_vault_path = value.get<std::string>();
      } else if (!value.is_null()) {
        return fail(shape_error(file, "\"last_vault_path\" is neither a text nor null"));
      }
    } else if (key == "favorites") {
      if (!value.is_object()) return fail(shape_error(file, "\"favorites\" is not an object"));
      for (const auto& [vault, list] : value.items()) {
        auto& paths = out.favorites[vault];
        if (!list.is_array()) return fail(shape_error(file, "a vault's favourites are not a list"));
        for (const auto& entry : list) {
          if (!entry.is_string()) return fail(shape_error(file, "a favourite is not a text"));
          paths.push_back(entry.get<std::string>());
        }
      }
    } else {
      // Unknown keys are kept as they are, so saving does not lose settings this code does not
      // handle.
      out.others[key] = value;
    }
  }
  return out;
}

Result<std::string> to_document(const Settings& settings, const settings_file::NumberTexts& texts) {
  try {
    ojson doc;
    // ordered_json keeps insertion order, so these two keys always come first in the written
    // document. An unset last_vault_path is written as null, which from_document reads back as
    // unset.
    doc["last_vault_path"] = settings.last_vault_path ? ojson(*settings.last_vault_path) : ojson(nullptr);
    doc["favorites"] = ojson::object();
    for (const auto& [vault, paths] : settings.favorites) doc["favorites"][vault] = paths;
    // Keys in others that match the two known ones are skipped, so they cannot overwrite the
    // values just set.
    for (const auto& [key, value] : settings.others.items()) {
      if (key != "last_vault_path" && key != "favorites") doc[key] = value;
    }
    return settings_file::pretty(doc, texts);
  } catch (const nlohmann::json::exception& e) {
    return fail(BrenikError::parse(e.what()));
  }
}

Loaded read(const PathSource& source) {
  auto path = settings_file(source);
  // Without a usable path, the result is a default Loaded. Only a file that was found but was
  // unreadable or malformed puts its error beside the default settings.
  if (!path) return {};
  auto loaded = read_from(*path);
  if (!loaded) return Loaded{Settings{}, loaded.error()};
  return std::move(*loaded);
}

Settings load(const PathSource& source) { return read(source).settings; }

Status save(const PathSource& source, const Settings& settings) {
  auto path = settings_file(source);
  if (!path) return fail(path.error());
  auto text = to_document(settings);
  if (!text) return fail(text.error());
  return settings_file::write_replace(*path, *text);
}

Result<Updated> update(const PathSource& source, const std::function<void(Settings&)>& change) {
  Updated out;
  auto path = settings_file(source);
  // With no path, the change is still applied, to default settings. The failure is recorded in
  // saved while the call itself succeeds.
  if (!path) {
    change(out.settings);
    out.saved = fail(path.error());
    return out;
  }
  bool changed = false;
  std::optional<BrenikError> unusable;
  auto updated = settings_file::update(*path, [&](settings_file::Document& doc) -> Result<std::string> {
    auto settings = from_document(doc, *path);
    if (!settings) {
      unusable = settings.error();
      return fail(settings.error());
    }
    out.settings = std::move(*settings);
    change(out.settings);
    changed = true;
    return to_document(out.settings, doc.numbers);
  });
  // A file that could not be parsed fails the whole update, whether the callback or
  // settings_file::update found the problem, instead of returning changed defaults.
  if (updated.unusable) unusable = updated.unusable;
  if (unusable) return fail(*unusable);
  out.saved = updated.written;
  // changed stays false only when the callback never ran. saved still carries the outcome of that
  // attempt.
  if (!changed) {
    // The lock failed: the change is answered on what the file holds now.
    auto loaded = read_from(*path);
    if (!loaded) return fail(loaded.error());
    out.settings = std::move(loaded->settings);
    change(out.settings);
  }
  return out;
}

}  // namespace brenik::app::settings
