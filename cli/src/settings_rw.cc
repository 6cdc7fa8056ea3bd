#include "settings_rw.h"

#include "brenik/json.h"
#include "brenik/paths.h"
#include "brenik/settings_file.h"
#include "fs.h"

namespace brenik::cli::settings_rw {
namespace {

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

struct Loaded {
  nlohmann::json doc;
  settings_file::NumberTexts numbers;  // kept as written when saved unchanged
};

Result<Loaded> load_from(const std::filesystem::path& path) {
  auto text = settings_file::read(path);
  if (!text) return fail(text.error());
  if (!*text || blank(**text)) return Loaded{nlohmann::json::object(), {}};
  auto doc = parse_document(**text);
  if (!doc) return fail(doc.error());
  return Loaded{std::move(*doc), settings_file::texts_of_numbers(**text)};
}

Status save_to(const std::filesystem::path& path, const nlohmann::json& value,
               const settings_file::NumberTexts& numbers = {}) {
  auto text = settings_file::pretty(value, numbers);
  if (!text) return fail(text.error());
  return settings_file::write_replace(path, *text);
}

}  // namespace

Result<nlohmann::json> parse_document(std::string_view text) {
  if (!is_valid_utf8(text)) return fail(fs::not_utf8());
  if (auto shallow = settings_file::check_nesting(text); !shallow) return fail(shallow.error());
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(BrenikError::parse(e.what()));
  }
}

Result<std::string> pretty(const nlohmann::json& value) { return settings_file::pretty(value, {}); }

Result<nlohmann::json> load() {
  auto path = paths::shared_settings_path();
  if (!path) return fail(path.error());
  auto loaded = load_from(*path);
  if (!loaded) return fail(loaded.error());
  return std::move(loaded->doc);
}

Status save(const nlohmann::json& value) {
  auto path = paths::shared_settings_path();
  if (!path) return fail(path.error());
  return save_to(*path, value);
}

Status update(const std::function<Status(nlohmann::json&)>& change) {
  auto path = paths::shared_settings_path();
  if (!path) return fail(path.error());
  auto lock = settings_file::Lock::acquire(*path);
  if (!lock) return fail(lock.error());
  auto loaded = load_from(*path);
  if (!loaded) return fail(loaded.error());
  if (auto changed = change(loaded->doc); !changed) return changed;
  return save_to(*path, loaded->doc, loaded->numbers);
}

Status set_last_vault_path(std::string_view text) {
  return update([&](nlohmann::json& doc) -> Status {
    if (!doc.is_object()) return fail(BrenikError::parse("settings.json is not a JSON object"));
    doc["last_vault_path"] = std::string(text);
    return {};
  });
}

}  // namespace brenik::cli::settings_rw
