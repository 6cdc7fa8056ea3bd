/*
 * Computes a note's cover: an accent colour, a cover image and a subtitle. Values in meta.extra
 * under "accent", "cover" and "subtitle" are used first. A missing accent comes from a hash of the
 * title turned into a hue. A missing image or subtitle comes from the body's first img with a src
 * and its first paragraph with text. Those parts come from this thread's remembered entry when it
 * holds exactly this body, otherwise from a fragment parse of the body. The detail part below
 * keeps that one entry per thread and walks a parsed tree to fill it.
 */
#include "brenik/vault/cover.h"

#include <cmath>
#include <fmt/format.h>

#include "ascii.h"
#include "brenik/html/document.h"
#include "brenik/unicode.h"
#include "vault/body_parts.h"

namespace brenik::vault::cover {
namespace {

// Callers pass counts of 13, 16, 17, 21 or 32.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  // One add-rotate-xor round over the four 64-bit lanes.
  void round() {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  }
  // Mixes one 8-byte message word with one round.
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// Reads n bytes, at most 8, as a little-endian word; the bytes not read stay zero.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{p[i]} << (8 * i);
  return m;
}

// The channel of an HSL colour, before the lightness offset, per sector.
struct Rgb {
  double r, g, b;
};

Rgb sector_rgb(int sector, double c, double x) {
  switch (sector) {
    case 0: return {c, x, 0};
    case 1: return {x, c, 0};
    case 2: return {0, c, x};
    case 3: return {0, x, c};
    case 4: return {x, 0, c};
    default: return {c, 0, x};
  }
}

// Adds the lightness offset, scales to 0 to 255 and rounds, capping at 255.
unsigned channel(double v, double m) {
  const double scaled = std::round((v + m) * 255.0);
  return scaled > 255.0 ? 255u : static_cast<unsigned>(scaled);
}

}  // namespace

// The key seeds the four lanes. The message is taken in 8-byte little-endian words, one round
// each. The last word holds the 0 to 7 remaining bytes and the low byte of the length in its top
// byte: a 9-byte input gives one full word, then byte 8 with 9 shifted up by 56. Three more rounds
// finish the hash.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) s.compress(load_le(p + i, 8));
  s.compress(load_le(p + i, n - i) | (std::uint64_t{n & 0xFF} << 56));
  s.v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string title_accent(std::string_view title) {
  // The hash of a text is that of its bytes followed by one 0xFF byte.
  std::string bytes;
  bytes.reserve(title.size() + 1);
  bytes.append(title);
  bytes += '\xFF';
  // The hash modulo 360 gives a hue from 0 to 359.
  const auto hue = static_cast<int>(siphash13(0, 0, bytes) % 360);

  // HSL(hue, 45 %, 48 %) to RGB.
  const double h = hue / 60.0;
  // Chroma is (1 - |2 x 0.48 - 1|) x 0.45 = 0.432, and the offset m is 0.48 - 0.432 / 2 = 0.264.
  const double c = 0.432;
  const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
  const double m = 0.264;
  // h is below 6, so the sector is 0 to 5. A hue of 0 gives (0.432, 0, 0) plus 0.264, that is 177,
  // 67, 67, written as "#b14343".
  const Rgb rgb = sector_rgb(static_cast<int>(h), c, x);
  return fmt::format("#{:02x}{:02x}{:02x}", channel(rgb.r, m), channel(rgb.g, m), channel(rgb.b, m));
}

NoteCover derive(const NoteMeta& meta, std::string_view body_html) {
  NoteCover cover;
  const auto extra = [&](const char* key) -> std::optional<std::string> {
    auto it = meta.extra.find(key);
    if (it == meta.extra.end()) return std::nullopt;
    return it->second;
  };
  cover.accent = extra("accent");
  if (!cover.accent) cover.accent = title_accent(meta.title);
  cover.cover_image = extra("cover");
  cover.subtitle = extra("subtitle");

  // When both values come from meta.extra, the body is not looked at.
  const bool want_image = !cover.cover_image, want_subtitle = !cover.subtitle;
  if (!want_image && !want_subtitle) return cover;
  detail::BodyParts parts;
  // A remembered entry is used only when its stored text equals this body, so a parse of the same
  // body is not repeated.
  if (const detail::BodyParts* known = detail::recall_body_parts(body_html)) {
    parts = *known;
  } else if ((want_image && ascii_find(body_html, "<im") != std::string_view::npos) ||
             (want_subtitle && ascii_find(body_html, "<p") != std::string_view::npos)) {
    // An img element needs "<img" or "<image" in the text, a paragraph with
    // text needs "<p": without them a parse could find nothing.
    const html::Document doc = html::Document::parse_fragment(body_html);
    parts = detail::find_body_parts(doc.root(), want_image, want_subtitle);
  }
  // When neither the cache nor a parse supplied them, the parts are empty and the fields stay
  // unset.
  if (want_image) cover.cover_image = std::move(parts.image);
  if (want_subtitle) cover.subtitle = std::move(parts.subtitle);
  return cover;
}

}  // namespace brenik::vault::cover

namespace brenik::vault::detail {
namespace {

struct Remembered {
  // valid is kept apart from body, so forgetting can keep the body buffer for the next assign.
  bool valid = false;
  std::string body;
  BodyParts parts;
};
// Each thread has its own entry, so remembering and recalling need no locking.
thread_local Remembered t_remembered;

// Longer bodies are not worth keeping a copy of per thread.
constexpr std::size_t kMaxRememberedBody = std::size_t{1} << 20;
// The subtitle is measured in code points, not bytes.
constexpr std::size_t kSubtitleCharacters = 80;

// The subtitle a paragraph yields: its text nodes joined with one space, all
// white space collapsed, shortened to 80 characters and an ellipsis.
std::string paragraph_subtitle(html::Node p) {
  std::string joined;
  html::Walker w(p);
  while (auto step = w.next()) {
    if (!step->node.is_text()) continue;
    joined += step->node.text();
    // A space follows every text node, so words in adjacent nodes stay apart; collapsing then
    // removes the extra spaces.
    joined += ' ';
  }
  std::string words = collapse_white_space(joined);
  if (count_characters(words) > kSubtitleCharacters) {
    // The cut falls on a character boundary: a 100-character paragraph gives its first 80
    // characters followed by an ellipsis.
    words.resize(first_characters(words, kSubtitleCharacters).size());
    words += "\u2026";
  }
  return words;
}

}  // namespace

// Walks the tree in document order and stops as soon as nothing more is wanted. An img without a
// src, or a paragraph whose subtitle is empty, is passed over and the search goes on.
BodyParts find_body_parts(html::Node root, bool want_image, bool want_subtitle) {
  BodyParts parts;
  html::Walker w(root);
  while (want_image || want_subtitle) {
    const auto step = w.next();
    if (!step) break;
    // Each element is looked at once, on entering; leaving steps and non-element nodes are
    // skipped.
    if (step->leaving || !step->node.is_element()) continue;
    const html::Node el = step->node;
    if (want_image && el.name() == "img") {
      if (auto src = el.attribute("src")) {
        parts.image = std::string(*src);
        want_image = false;
      }
    } else if (want_subtitle && el.name() == "p") {
      std::string text = paragraph_subtitle(el);
      if (!text.empty()) {
        parts.subtitle = std::move(text);
        want_subtitle = false;
      }
    }
  }
  return parts;
}

void remember_body_parts(std::string_view body, BodyParts parts) {
  // A body over 1 MiB is not copied, and the previous entry is dropped as well.
  if (body.size() > kMaxRememberedBody) return forget_body_parts();
  t_remembered.valid = true;
  t_remembered.body.assign(body);
  t_remembered.parts = std::move(parts);
}

void forget_body_parts() {
  t_remembered.valid = false;
  // The buffer is freed only when its capacity is over the limit; smaller buffers are kept for
  // reuse.
  if (t_remembered.body.capacity() > kMaxRememberedBody) t_remembered.body = std::string();
}

const BodyParts* recall_body_parts(std::string_view body) {
  // The whole text is compared, so a pointer is returned only for an identical body; it stays
  // valid until this thread's entry is next changed.
  if (!t_remembered.valid || t_remembered.body != body) return nullptr;
  return &t_remembered.parts;
}

}  // namespace brenik::vault::detail
