// Any bytes are a note: parse_note, cover::derive and searchable_text never
// fail or crash, the body is a piece of the input, a cover and a searchable
// text taken right after the parse (which may reuse the parse) equal those
// from the body alone, and what the writer makes of a parsed note reads back
// the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brenik/unicode.h"
#include "brenik/vault/cover.h"
#include "brenik/vault/format.h"
#include "brenik/vault/parser.h"
#include "brenik/vault/text.h"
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

// Whether a parsed value reads back the same once written raw into an
// attribute. A character reference can yield what the parser never keeps from
// raw text: a carriage return (made a line feed), control characters and
// noncharacters (made U+FFFD).
bool survives_rewrite(std::string_view v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto b = static_cast<unsigned char>(v[i]);
    if ((b < 0x20 && b != '\t' && b != '\n' && b != '\f') || b == 0x7F) return false;
    if (b == 0xC2 && i + 1 < v.size() && static_cast<unsigned char>(v[i + 1]) < 0xA0) return false;  // C1
    if (b == 0xEF && i + 2 < v.size()) {
      const auto b1 = static_cast<unsigned char>(v[i + 1]), b2 = static_cast<unsigned char>(v[i + 2]);
      if ((b1 == 0xB7 && b2 >= 0x90 && b2 <= 0xAF) || (b1 == 0xBF && b2 >= 0xBE)) return false;
    }
    // U+1FFFE, U+1FFFF ... U+10FFFF: F0-F4, then xF BF BE/BF.
    if (b >= 0xF0 && i + 3 < v.size() && (static_cast<unsigned char>(v[i + 1]) & 0x0F) == 0x0F &&
        static_cast<unsigned char>(v[i + 2]) == 0xBF && static_cast<unsigned char>(v[i + 3]) >= 0xBE)
      return false;
  }
  return true;
}

bool meta_survives_rewrite(const brenik::vault::NoteMeta& m) {
  if (!survives_rewrite(m.version) || !survives_rewrite(m.title) || !survives_rewrite(m.created)) return false;
  for (const auto& t : m.tags) {
    if (!survives_rewrite(t)) return false;
  }
  for (const auto& [k, v] : m.extra) {
    if (!survives_rewrite(k) || !survives_rewrite(v)) return false;
  }
  return true;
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
  const std::string searchable = searchable_text(note.body);
  detail::forget_body_parts();
  const NoteCover fresh = cover::derive(note.meta, note.body);
  check(cover.cover_image == fresh.cover_image && cover.subtitle == fresh.subtitle);
  check(searchable == searchable_text(note.body));
  check(brenik::trim_white_space(searchable) == searchable);
  if (cover.subtitle && !note.meta.extra.contains("subtitle")) {
    check(brenik::count_characters(*cover.subtitle) <= 81);
  }

  // Metadata in the head survives a rewrite unless the body brings its own.
  auto again = parse_note(serialize_note(note.meta, note.body));
  check(again.has_value());
  check(again->body == brenik::trim_white_space(note.body));
  if (!holds_meta_tag(note.body) && meta_survives_rewrite(note.meta)) {
    check(again->meta.version == note.meta.version);
    check(again->meta.title == note.meta.title);
    check(again->meta.created == note.meta.created);
    check(again->meta.tags == note.meta.tags);
    check(again->meta.extra == note.meta.extra);
  }
  return 0;
}
