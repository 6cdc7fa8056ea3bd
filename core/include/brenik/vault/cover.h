// A note's cover: accent colour, cover image and subtitle.
//
// Each part comes from the note's `accent`, `cover` or `subtitle` extra meta
// entry when present, and is otherwise derived (the accent from the title, the
// image and subtitle from the body parsed as a fragment). Never fails; safe on
// any thread. Deriving right after parse_note, on the same thread and with the
// body it returned, reuses that parse where it shows the same body, so the
// body is usually not parsed twice; the result is the same either way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brenik/vault/parser.h"

namespace brenik::vault {

struct NoteCover {
  std::optional<std::string> accent;  // always set by cover::derive
  std::optional<std::string> cover_image;
  std::optional<std::string> subtitle;
};

namespace cover {

NoteCover derive(const NoteMeta& meta, std::string_view body_html);

// "#rrggbb" derived from the title alone, the same on every machine.
std::string title_accent(std::string_view title);

// SipHash-1-3 with the given keys over the bytes.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace cover
}  // namespace brenik::vault
