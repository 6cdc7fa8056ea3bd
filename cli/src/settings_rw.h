// The shared settings document as free JSON: every key survives a rewrite.
//
// Written pretty-printed (two-space indent, keys sorted, no final newline,
// numbers that did not change as the document wrote them), replaced
// atomically through a temporary file. Changes go through update, which
// holds the settings lock from load to save so a concurrent writer (the
// desktop program or another invocation) never loses its change. Whether a
// document can be used is settings_file's rule, shared with the desktop: a
// document that cannot is never written over, and its error names the file.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "brenik/error.h"

namespace brenik::cli::settings_rw {

// The document; an empty object when the file is missing, blank or not a
// regular file. Any JSON value, not necessarily an object.
Result<nlohmann::json> load();

// Writes value as the whole document.
Status save(const nlohmann::json& value);

// Loads, lets change edit the value, and saves it, under the settings lock.
// Nothing is written when the document cannot be used or change fails.
Status update(const std::function<Status(nlohmann::json&)>& change);

// Sets `last_vault_path`; Parse "settings.json is not a JSON object" when the
// document is some other JSON value.
Status set_last_vault_path(std::string_view text);

// The text save writes for value.
Result<std::string> pretty(const nlohmann::json& value);

}  // namespace brenik::cli::settings_rw
