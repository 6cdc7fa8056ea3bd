// What the cover and the index take from a body: the first image, the first
// paragraph and the searchable text.
//
// cover::derive and searchable_text find them in a fragment parse of the body
// text. parse_note has just parsed the whole note, and when its document shows
// the body exactly as a fragment parse would (checked from the markup around
// it), it leaves what it found here for the body it returned, so deriving the
// cover or the searchable text right after parsing does not parse the body a
// second time. One entry per thread, keyed by the body text itself, so a stale
// entry can never be used.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "brenik/html/document.h"

namespace brenik::vault::detail {

struct BodyParts {
  std::optional<std::string> image;     // the src of the first img[src]
  std::optional<std::string> subtitle;  // from the first paragraph with text
  std::string text;                     // searchable_text of the body
};

BodyParts find_body_parts(html::Node root, bool want_image, bool want_subtitle);

void remember_body_parts(std::string_view body, BodyParts parts);
void forget_body_parts();
// The parts remembered for exactly this body text, or null.
const BodyParts* recall_body_parts(std::string_view body);

}  // namespace brenik::vault::detail
