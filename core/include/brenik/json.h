// JSON forms of the core records, and the one way text from outside becomes
// JSON-safe.
//
// Records serialise their fields in declaration order (ordered_json); absent
// optionals are null. nlohmann's writer throws on invalid UTF-8, so any text
// that may come from file-system bytes goes through utf8_lossy first.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "brenik/error.h"
#include "brenik/vault/cover.h"
#include "brenik/vault/db.h"
#include "brenik/vault/parser.h"

namespace brenik {

// Valid UTF-8 is returned unchanged; each maximal invalid subsequence becomes
// U+FFFD, as a lossy decoder following the Unicode recommendation does.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Appends text as a JSON string, as nlohmann's compact writer spells it:
// quotes, backslashes and control characters escaped, everything else as it
// is; invalid UTF-8 is replaced as utf8_lossy does. For the largest outputs,
// written without building a document.
void append_json_string(std::string& out, std::string_view text);

nlohmann::ordered_json to_json(const vault::NoteRecord& r);
nlohmann::ordered_json to_json(const vault::SearchResult& r);
nlohmann::ordered_json to_json(const vault::BrokenLink& r);
nlohmann::ordered_json to_json(const vault::NoteMeta& m);
nlohmann::ordered_json to_json(const vault::NoteCover& c);
// The display text as one JSON string.
nlohmann::ordered_json to_json(const BrenikError& e);

}  // namespace brenik
