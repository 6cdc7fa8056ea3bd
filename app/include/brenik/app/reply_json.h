// The JSON text of the largest reply, the index's notes, written directly.
//
// open_vault and list_notes answer every row of the index, tens of megabytes
// for a large vault; building a JSON tree first and escaping it byte by byte
// took longer than the rest of an unchanged open. The text is exactly what
// nlohmann's compact dump of the records gives (keys in field order, null for
// an absent optional, invalid UTF-8 replaced by U+FFFD). Pure, thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "brenik/vault/db.h"

namespace brenik::app {

// Appends text as a JSON string: quotes, backslashes and control characters
// escaped, everything else as it is.
void append_json_string(std::string& out, std::string_view text);

std::string note_records_json(const std::vector<vault::NoteRecord>& notes);

}  // namespace brenik::app
