// Writing note files, and the timestamps they carry.
//
// serialize_note and new_note_html read the system clock (every write stamps
// `brenik:modified` with the moment of writing) and never fail.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "brenik/vault/parser.h"

namespace brenik::vault {

// "&" -> "&amp;", then "<", ">" and '"'; the apostrophe stays.
std::string html_escape(std::string_view text);

// The whole file text for meta and body; meta.modified is ignored.
std::string serialize_note(const NoteMeta& meta, std::string_view body);

// A new note: version "1", the title, created now, no tags, no extra entries.
std::string new_note_html(std::string_view title, std::string_view body);

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 in UTC: "2024-05-01T12:00:00+00:00", with ".123", ".123456" or
// ".123456789" only when the fraction is not zero (the fewest that show it).
std::string format_rfc3339(Timestamp t);
// format_rfc3339 of the current system time.
std::string now_rfc3339();

}  // namespace brenik::vault
