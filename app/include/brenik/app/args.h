// Decoding the argument object of an IPC call, and the rule every path from
// the page passes before it is joined to the vault root.
//
// Args holds one parsed argument object. Its readers answer the value or the
// rejection text the page receives ("invalid args `{key}` for command `{cmd}`:
// {why}"). Any text is accepted by Args::parse without throwing; a text that is
// no JSON object reads as an object without members, except that the parse
// error of an unreadable text is reported for the first key asked for.
// Plain values, safe to use on any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brenik/error.h"

namespace brenik::app {

// The rejection text of a call whose arguments could not be decoded.
using ArgError = std::string;

class Args {
 public:
  static Args parse(std::string_view command, std::string_view json_text);

  // A JSON string; missing or of another type is an error.
  std::expected<std::string, ArgError> text(std::string_view key) const;
  // A JSON string, null or missing (both mean absent).
  std::expected<std::optional<std::string>, ArgError> optional_text(std::string_view key) const;
  // A JSON array of strings.
  std::expected<std::vector<std::string>, ArgError> text_list(std::string_view key) const;
  // A JSON array of objects, each handed over as it is.
  std::expected<std::vector<nlohmann::json>, ArgError> object_list(std::string_view key) const;

 private:
  std::string command_;
  nlohmann::json object_;
  std::optional<std::string> parse_error_;

  ArgError invalid(std::string_view key, std::string_view why) const;
  const nlohmann::json* member(std::string_view key) const;
  // The member, or the error of an unreadable text or a missing member.
  std::expected<const nlohmann::json*, ArgError> required(std::string_view key) const;
};

// A path from the page, checked and made vault-relative: "/"-separated with no
// empty or "." components and no trailing "/" (the empty text is the root).
struct VaultPath {
  std::string as_passed;   // for error texts
  std::string normalised;  // for the file system and the index
  bool is_root() const { return normalised.empty(); }
  // The first component is the index's own folder.
  bool in_index_folder() const;
};

// Refuses, with InvalidVault holding the text as passed, a path that is
// absolute, has a ".." component or holds a NUL byte.
Result<VaultPath> check_vault_path(std::string_view text);
// As check_vault_path, and refuses a path inside the index's own folder: for
// commands that write, move or delete.
Result<VaultPath> check_writable_path(std::string_view text);
// Refuses a text holding a NUL byte (before it reaches a file-system call).
Status refuse_nul(std::string_view text);

// "/"-joined, without empty or "." components and without a trailing "/".
std::string normalise_relative(std::string_view text);
// The components of a "/"-separated path, without empty and "." ones.
std::vector<std::string_view> path_components(std::string_view text);

}  // namespace brenik::app
