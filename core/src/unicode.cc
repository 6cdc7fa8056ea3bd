/*
 * UTF-8 helpers built on one strict decoder. decode returns a code point and its length, or
 * kInvalid with length 1 for any byte that starts no well-formed sequence. The scanners step by
 * decode's byte count, so malformed bytes are passed one at a time and copied or counted as they
 * are. ASCII white space is space and tab through carriage return; other white space, letters,
 * digits and case folding come from ICU.
 */
#include "brenik/unicode.h"

#include <unicode/uchar.h>

namespace brenik {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Decoded {
  char32_t c;         // kInvalid for a byte that starts no valid sequence
  std::size_t bytes;  // at least 1
};

// Strict UTF-8 decoding of the sequence starting at s[i].
Decoded decode(std::string_view s, std::size_t i) {
  // Lead bytes C2 to DF start two-byte sequences, E0 to EF three and F0 to F4 four; C0, C1 and F5
  // and above are refused. lo and hi narrow the second byte: E0 needs A0 or more, ED at most 9F,
  // F0 at least 90 and F4 at most 8F. E2 80 83 decodes as 2, then 0x80, then 0x2003.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kInvalid, 1};
  }
  // A sequence cut off by the end of the text is invalid at its lead byte.
  if (i + len > s.size()) return {kInvalid, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {kInvalid, 1};
    c = (c << 6) | (b & 0x3Fu);
  }
  return {c, len};
}

// Tab through carriage return covers tab, line feed, vertical tab, form feed and carriage return.
bool is_ascii_space(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// Length of the white space character starting at s[i], or 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return is_ascii_space(b) ? 1 : 0;
  const Decoded d = decode(s, i);
  return d.c != kInvalid && is_white_space(d.c) ? d.bytes : 0;
}

// Length of the white space character ending at s[end], or 0 when there is none.
std::size_t space_before(std::string_view s, std::size_t end) {
  // Walks back over at most three continuation bytes to a candidate lead byte. It counts only if
  // that byte decodes to a white-space character ending exactly at end, so a stray continuation
  // byte is never taken as space.
  const auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return is_ascii_space(last) ? 1 : 0;
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const Decoded d = decode(s, start);
  return start + d.bytes == end && d.c != kInvalid && is_white_space(d.c) ? d.bytes : 0;
}

// Encodes a code point as one to four bytes, with no check that it is valid.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }

// The back loop stops at begin, so text made only of white space gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t n = space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = space_at(text, i)) {
      pending_space = !out.empty();
      i += n;
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    const std::size_t n = decode(text, i).bytes;
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

// The words are views into text, so they live only as long as text; runs of white space never
// yield an empty word.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = space_at(text, i)) {
      if (i > start) words.push_back(text.substr(start, i - start));
      i += n;
      start = i;
      continue;
    }
    i += decode(text, i).bytes;
  }
  if (start < text.size()) words.push_back(text.substr(start));
  return words;
}

bool has_token_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    i += d.bytes;
    if (d.c == kInvalid) continue;
    if (d.c < 0x80) {
      const auto c = static_cast<unsigned char>(d.c);
      // OR-ing 0x20 folds uppercase ASCII letters onto lowercase for the range test.
      if ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return true;
      continue;
    }
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(d.c));
    // Beyond ASCII, letters, numbers and private-use characters count by their ICU general
    // category.
    if ((mask & (U_GC_L_MASK | U_GC_N_MASK | U_GC_CO_MASK)) != 0) return true;
  }
  return false;
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  // Each invalid byte counts as one character.
  for (std::size_t i = 0; i < text.size(); i += decode(text, i).bytes) ++count;
  return count;
}

std::string_view first_characters(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  // Takes whole characters only, so a valid sequence is never split.
  for (std::size_t count = 0; count < n && i < text.size(); ++count) i += decode(text, i).bytes;
  return text.substr(0, i);
}

std::string fold_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    if (d.c < 0x80) {
      const char c = text[i];
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (d.c == kInvalid) {
      out += text[i];
    } else {
      // ICU's default simple folding maps one code point to one, for example U+03A3 to U+03C3.
      const auto folded = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(d.c), U_FOLD_CASE_DEFAULT));
      append_utf8(out, folded);
    }
    i += d.bytes;
  }
  return out;
}

}  // namespace brenik
