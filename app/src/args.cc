/*
 * Decodes the JSON arguments of a page call into typed values, turning every failure into a
 * rejection text that names the key and the command. Args::parse keeps either the parsed JSON or
 * the parser's message, and each accessor reports that message first, so malformed JSON fails on
 * whichever key is asked for first. required tells a missing key apart from one of the wrong type,
 * while optional_text treats absent and null alike. The path checks at the end apply the shared
 * vault_path rules and refuse with InvalidVault carrying the text as given.
 */
#include "brenik/app/args.h"

#include "brenik/vault_path.h"

#include <fmt/format.h>

namespace brenik::app {
namespace {

// What a value is, in the words of the rejection text.
std::string describe(const nlohmann::json& v) {
  // Strings go through dump, so they appear quoted and escaped; a value 3 reads "integer `3`" and
  // true reads "boolean `true`", and arrays and objects are named without their contents.
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::string: return fmt::format("string {}", v.dump());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

// For example, the number 5 where a string was expected gives "invalid type: integer `5`, expected
// a string".
std::string wrong_type(const nlohmann::json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

}  // namespace

// A parse failure never leaves this function: object_ becomes null, so member finds nothing, and
// the message waits in parse_error_ for the first accessor to report.
Args Args::parse(std::string_view command, std::string_view json_text) {
  Args args;
  args.command_ = std::string(command);
  try {
    args.object_ = nlohmann::json::parse(json_text);
  } catch (const nlohmann::json::exception& e) {
    args.parse_error_ = e.what();
    args.object_ = nullptr;
  }
  return args;
}

// A missing "path" for open_note reads "invalid args `path` for command `open_note`: command
// open_note missing required key path".
ArgError Args::invalid(std::string_view key, std::string_view why) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why);
}

// A top level that is not an object (an array, a number, or the null left by a failed parse) has
// no members, so every key reads as absent rather than reaching find.
const nlohmann::json* Args::member(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

// The parse error is checked before absence, because after a failed parse every key would
// otherwise be reported as missing.
std::expected<const nlohmann::json*, ArgError> Args::required(std::string_view key) const {
  if (parse_error_) return std::unexpected(invalid(key, *parse_error_));
  const nlohmann::json* v = member(key);
  if (v == nullptr) {
    return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  }
  return v;
}

std::expected<std::string, ArgError> Args::text(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return std::unexpected(invalid(key, wrong_type(**v, "a string")));
  return (*v)->get<std::string>();
}

// Unlike text, an absent key and a JSON null both answer an empty optional; only a present value
// of another type is refused.
std::expected<std::optional<std::string>, ArgError> Args::optional_text(std::string_view key) const {
  if (parse_error_) return std::unexpected(invalid(key, *parse_error_));
  const nlohmann::json* v = member(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(invalid(key, wrong_type(*v, "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

// The first element that is not a string refuses the whole list, and the message describes that
// element rather than the list; an empty array answers an empty vector.
std::expected<std::vector<std::string>, ArgError> Args::text_list(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_array()) return std::unexpected(invalid(key, wrong_type(**v, "a sequence")));
  std::vector<std::string> out;
  out.reserve((*v)->size());
  for (const auto& item : **v) {
    if (!item.is_string()) return std::unexpected(invalid(key, wrong_type(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Each element is copied whole; only its being an object is checked here, not its members.
std::expected<std::vector<nlohmann::json>, ArgError> Args::object_list(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_array()) return std::unexpected(invalid(key, wrong_type(**v, "a sequence")));
  std::vector<nlohmann::json> out;
  out.reserve((*v)->size());
  for (const auto& item : **v) {
    if (!item.is_object()) return std::unexpected(invalid(key, wrong_type(item, "a map")));
    out.push_back(item);
  }
  return out;
}

std::vector<std::string_view> path_components(std::string_view text) { return vault_path::components(text); }

std::string normalise_relative(std::string_view text) { return vault_path::normalise(text); }

bool VaultPath::in_index_folder() const { return vault_path::in_index_folder(normalised); }

// C file-system calls would read such a text only up to its first NUL byte, so the whole text is
// refused as InvalidVault.
Status refuse_nul(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail(BrenikError::invalid_vault(std::string(text)));
  return {};
}

// Keeps both the text exactly as passed and its normalised form; a text that vault_path judges to
// leave the vault is refused as InvalidVault.
Result<VaultPath> check_vault_path(std::string_view text) {
  auto refused = [&] { return fail(BrenikError::invalid_vault(std::string(text))); };
  if (vault_path::leaves_vault(text)) return refused();
  return VaultPath{std::string(text), normalise_relative(text)};
}

// A refusal from check_vault_path passes through unchanged; an accepted path inside the index
// folder is refused as well.
Result<VaultPath> check_writable_path(std::string_view text) {
  auto checked = check_vault_path(text);
  if (checked && checked->in_index_folder()) return fail(BrenikError::invalid_vault(std::string(text)));
  return checked;
}

}  // namespace brenik::app
