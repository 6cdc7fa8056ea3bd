#include "brenik/app/settings.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "brenik/json.h"
#include "brenik/paths.h"
#include "brenik/settings_file.h"

namespace brenik::app::settings {
namespace {

using json = nlohmann::json;

// Reads the document in one pass. The default parser keeps the last of two
// equal members silently; a repeated member here makes the document unusable,
// so it is read through the event interface, which sees every key.
class DocumentReader final : public nlohmann::json_sax<json> {
 public:
  Settings result;

  bool null() override { return scalar(nullptr); }
  bool boolean(bool) override { return scalar(nullptr, false); }
  bool number_integer(number_integer_t) override { return scalar(nullptr, false); }
  bool number_unsigned(number_unsigned_t) override { return scalar(nullptr, false); }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr, false); }
  bool string(string_t& s) override { return scalar(&s, false); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    switch (where_) {
      case Where::Start: where_ = Where::Root; return true;
      case Where::SkipValue: where_ = Where::Root; skip_depth_ = 1; return true;
      case Where::FavoritesValue: where_ = Where::Favorites; return true;
      default: return false;
    }
  }
  bool end_object() override {
    if (skip_depth_ > 0) return --skip_depth_, true;
    if (where_ == Where::Root) return where_ = Where::Done, true;
    if (where_ == Where::Favorites) return where_ = Where::Root, true;
    return false;
  }
  bool start_array(std::size_t) override {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    if (where_ == Where::SkipValue) return where_ = Where::Root, skip_depth_ = 1, true;
    if (where_ == Where::ListValue) return where_ = Where::List, true;
    return false;
  }
  bool end_array() override {
    if (skip_depth_ > 0) return --skip_depth_, true;
    if (where_ == Where::List) return where_ = Where::Favorites, true;
    return false;
  }
  bool key(string_t& k) override {
    if (skip_depth_ > 0) return true;
    if (where_ == Where::Root) {
      if (k == "last_vault_path") {
        if (seen_last_) return false;
        seen_last_ = true;
        where_ = Where::LastValue;
      } else if (k == "favorites") {
        if (seen_favorites_) return false;
        seen_favorites_ = true;
        where_ = Where::FavoritesValue;
      } else {
        where_ = Where::SkipValue;
      }
      return true;
    }
    if (where_ == Where::Favorites) {
      auto [it, inserted] = result.favorites.try_emplace(k);
      if (!inserted) return false;
      list_ = &it->second;
      where_ = Where::ListValue;
      return true;
    }
    return false;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool complete() const { return where_ == Where::Done; }

 private:
  enum class Where { Start, Root, LastValue, FavoritesValue, Favorites, ListValue, List, SkipValue, Done };

  // A scalar value; text is set for strings, is_null for null.
  bool scalar(string_t* text, bool is_null = true) {
    if (skip_depth_ > 0) return true;
    switch (where_) {
      case Where::SkipValue: where_ = Where::Root; return true;
      case Where::LastValue:
        if (text != nullptr) {
          result.last_vault_path = std::move(*text);
        } else if (!is_null) {
          return false;
        }
        where_ = Where::Root;
        return true;
      case Where::List:
        if (text == nullptr) return false;
        list_->push_back(std::move(*text));
        return true;
      default: return false;
    }
  }

  Where where_ = Where::Start;
  int skip_depth_ = 0;
  bool seen_last_ = false;
  bool seen_favorites_ = false;
  std::vector<std::string>* list_ = nullptr;
};

}  // namespace

PathSource shared_location() {
  return [] { return paths::shared_settings_path(); };
}

Result<std::filesystem::path> settings_file(const PathSource& source) {
  auto path = source();
  if (!path) return path;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return fail(BrenikError::io(ec.value()));
  return path;
}

std::optional<Settings> parse_document(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  DocumentReader reader;
  try {
    if (!json::sax_parse(text, &reader, json::input_format_t::json, true)) return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!reader.complete()) return std::nullopt;
  return std::move(reader.result);
}

Result<std::string> to_document(const Settings& settings) {
  try {
    nlohmann::ordered_json doc;
    doc["last_vault_path"] =
        settings.last_vault_path ? nlohmann::ordered_json(*settings.last_vault_path) : nullptr;
    doc["favorites"] = nlohmann::ordered_json::object();
    for (const auto& [vault, paths] : settings.favorites) doc["favorites"][vault] = paths;
    return doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return fail(BrenikError::parse(e.what()));
  }
}

namespace {
Settings load_from(const std::filesystem::path& path) {
  auto text = settings_file::read(path);
  if (!text || !text->has_value()) return {};
  return parse_document(**text).value_or(Settings{});
}

Status save_to(const std::filesystem::path& path, const Settings& settings) {
  auto text = to_document(settings);
  if (!text) return fail(text.error());
  return settings_file::write_replace(path, *text);
}
}  // namespace

Settings load(const PathSource& source) {
  auto path = settings_file(source);
  if (!path) return {};
  return load_from(*path);
}

Status save(const PathSource& source, const Settings& settings) {
  auto path = settings_file(source);
  if (!path) return fail(path.error());
  return save_to(*path, settings);
}

Updated update(const PathSource& source, const std::function<void(Settings&)>& change) {
  Updated out;
  auto path = settings_file(source);
  if (!path) {
    change(out.settings);
    out.saved = fail(path.error());
    return out;
  }
  auto lock = settings_file::Lock::acquire(*path);
  out.settings = load_from(*path);
  change(out.settings);
  out.saved = lock ? save_to(*path, out.settings) : Status(fail(lock.error()));
  return out;
}

}  // namespace brenik::app::settings
