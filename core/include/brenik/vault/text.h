// The searchable text of a note body, shared by both programs so that the
// index rows one writes are the rows the other expects.
//
// Pure; never fails, safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace brenik::vault {

// The searchable text of a body: every character from "<" through ">" removed,
// nothing else changed (no entity decoded, no space put in a tag's place).
std::string strip_html_tags(std::string_view html);

}  // namespace brenik::vault
