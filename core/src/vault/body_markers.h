// Where a note's body lies in its raw text, found the one way the reader and
// the writer both use.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace brenik::vault::detail {

// From the end of the first body start tag ("<body" followed by white space,
// "/" or ">", attributes allowed) to the last "</body>", when both exist in
// that order.
struct BodyMarkers {
  std::size_t start_tag;  // offset of "<body"
  std::size_t content;    // just past the start tag's '>'
  std::size_t end_tag;    // offset of the last "</body>"
};

std::optional<BodyMarkers> find_body_markers(std::string_view text);

}  // namespace brenik::vault::detail
