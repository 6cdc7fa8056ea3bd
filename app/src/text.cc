/*
 * Text helpers for note names and paths, built on ICU: lower-casing, turning a title into a
 * dash-separated slug, percent-encoding, and trimming Unicode white space. slugify lower-cases
 * first and then walks the result one code point at a time, letting is_alphanumeric decide which
 * code points are kept. trim_unicode passes its input through utf8_lossy before decoding it. The
 * functions keep no state between calls.
 */
#include <algorithm>
#include "brenik/app/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "brenik/json.h"

namespace brenik::app {
namespace {

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Letters of any script count, as does anything with the Alphabetic property, along with three
// kinds of number: decimal digits of any script, letter numbers such as Roman numerals, and other
// numbers such as superscripts or fractions.
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

// Lowering uses the root locale, so no language-specific rule applies; for example, 'I' always
// becomes 'i'.
std::string lower_case(std::string_view text) {
  // ASCII maps to ASCII: the common file name needs no conversion.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // ICU's fromUTF8 replaces ill-formed byte sequences with U+FFFD, so the result of the slow path
  // is well-formed UTF-8.
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  return to_utf8(s);
}

// A run of any length of separators becomes a single dash, and separators at either end vanish.
// This works because a dash is only written once a kept character follows and slug is not empty.
// Example: "  Hello, World! " gives "hello-world".
std::string slugify(std::string_view title) {
  const std::string lowered = lower_case(title);
  std::string slug;
  slug.reserve(lowered.size());
  bool dash_pending = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(lowered.data());
  const auto length = static_cast<int32_t>(lowered.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT yields a negative value for an ill-formed sequence, which is then treated like any
    // other separator.
    if (c >= 0 && is_alphanumeric(c)) {
      if (dash_pending && !slug.empty()) slug += '-';
      dash_pending = false;
      // The kept code point is copied as its original bytes from lowered, not re-encoded.
      slug.append(lowered, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    } else {
      dash_pending = true;
    }
  }
  return slug;
}

// Each byte outside the unreserved set A-Z a-z 0-9 - . _ ~ becomes %XX in upper-case hex, so
// multi-byte UTF-8 is encoded byte by byte: "é" (C3 A9) gives "%C3%A9". '/' is kept so that path
// segments stay apart.
std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                       b == '-' || b == '.' || b == '_' || b == '~' || b == '/';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      // High nibble first, then the low one: a space (0x20) becomes "%20".
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

// Returns the bytes from the first to the last non-white-space code point, keeping any white space
// in between. Empty or all-white-space input returns an empty string.
std::string trim_unicode(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  const auto* bytes = reinterpret_cast<const uint8_t*>(valid.data());
  const auto length = static_cast<int32_t>(valid.size());
  int32_t begin = -1;
  int32_t end = 0;
  for (int32_t i = 0; i < length;) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) continue;
    if (begin < 0) begin = at;
    // end moves past every non-space code point, so it finally marks the byte after the last one.
    end = i;
  }
  if (begin < 0) return {};
  return valid.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace brenik::app
