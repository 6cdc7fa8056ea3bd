// Any bytes are a note: parse_note and cover::derive never fail or crash, the
// body is a piece of the input, a cover derived right after the parse (which
// may reuse the parse) equals one from the body alone, and what the writer
// makes of a parsed note reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brenik/unicode.h"
#include "brenik/vault/cover.h"
#include "brenik/vault/format.h"
#include "brenik/vault/parser.h"
#include "vault/body_parts.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool holds_meta_tag(std::string_view text) {
  for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
    std::string_view rest = text.substr(i + 1, 4);
    if (rest.size() == 4 && (rest[0] | 0x20) == 'm' && (rest[1] | 0x20) == 'e' && (rest[2] | 0x20) == 't' &&
        (rest[3] | 0x20) == 'a')
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenik::vault;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_note(text);
  check(parsed.has_value());
  const ParsedNote& note = *parsed;
  check(text.find(note.body) != std::string_view::npos);

  const NoteCover cover = cover::derive(note.meta, note.body);
  check(cover.accent.has_value());
  detail::forget_body_parts();
  const NoteCover fresh = cover::derive(note.meta, note.body);
  check(cover.cover_image == fresh.cover_image && cover.subtitle == fresh.subtitle);
  if (cover.subtitle && !note.meta.extra.contains("subtitle")) {
    check(brenik::count_characters(*cover.subtitle) <= 81);
  }

  // Metadata in the head survives a rewrite unless the body brings its own.
  auto again = parse_note(serialize_note(note.meta, note.body));
  check(again.has_value());
  check(again->body == brenik::trim_white_space(note.body));
  if (!holds_meta_tag(note.body)) {
    check(again->meta.version == note.meta.version);
    check(again->meta.title == note.meta.title);
    check(again->meta.created == note.meta.created);
    check(again->meta.tags == note.meta.tags);
    check(again->meta.extra == note.meta.extra);
  }
  return 0;
}
