/*
 * Wraps settings_file's loading, pretty-printing and replacement for the shared settings path,
 * presenting the document as a key-sorted nlohmann::json. Each entry point first resolves the path
 * and passes its error on unchanged. update hands the sorted value to the caller's change inside
 * settings_file::update, so the load, the edit and the rewrite happen as one locked step.
 */
#include "settings_rw.h"

#include "brenik/paths.h"
#include "brenik/settings_file.h"

namespace brenik::cli::settings_rw {
namespace {

// This tool sorts every object's keys; its own view of the document is a
// sorted one.
nlohmann::json sorted(const settings_file::Document& doc) { return nlohmann::json(doc.value); }

}  // namespace

// Unlike update, this passes no recorded number texts, so save has no original spellings to keep.
Result<std::string> pretty(const nlohmann::json& value) { return settings_file::pretty(value, {}); }

Result<nlohmann::json> load() {
  auto path = paths::shared_settings_path();
  if (!path) return fail(path.error());
  auto doc = settings_file::load(*path);
  if (!doc) return fail(doc.error());
  return sorted(*doc);
}

Status save(const nlohmann::json& value) {
  auto path = paths::shared_settings_path();
  if (!path) return fail(path.error());
  auto text = pretty(value);
  if (!text) return fail(text.error());
  return settings_file::write_replace(*path, *text);
}

Status update(const std::function<Status(nlohmann::json&)>& change) {
  auto path = paths::shared_settings_path();
  if (!path) return fail(path.error());
  // The lambda returns the new text for settings_file::update to write. .status() keeps only
  // success or failure and drops that text.
  return settings_file::update(*path, [&](settings_file::Document& doc) -> Result<std::string> {
    nlohmann::json value = sorted(doc);
    if (auto changed = change(value); !changed) return fail(changed.error());
    // doc.numbers lets the numbers that change left alone keep the spelling the file had.
    return settings_file::pretty(value, doc.numbers);
  }).status();
}

Status set_last_vault_path(std::string_view text) {
  return update([&](nlohmann::json& doc) -> Status {
    // The check runs inside the locked update, so a document that is not an object is refused
    // rather than replaced by a new object.
    if (!doc.is_object()) return fail(BrenikError::parse("settings.json is not a JSON object"));
    doc["last_vault_path"] = std::string(text);
    return {};
  });
}

}  // namespace brenik::cli::settings_rw
