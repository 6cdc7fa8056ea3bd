// ASCII letter case for markup, which HTML defines byte by byte: nothing here
// looks at other scripts, so no byte offset ever shifts.
#pragma once

#include <cstddef>
#include <string_view>

namespace brenik {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether text holds `lower` (lower-case ASCII) at i, ignoring ASCII case.
inline bool ascii_matches_at(std::string_view text, std::size_t i, std::string_view lower) {
  if (i > text.size() || lower.size() > text.size() - i) return false;
  for (std::size_t k = 0; k < lower.size(); ++k) {
    if (ascii_lower(text[i + k]) != lower[k]) return false;
  }
  return true;
}

inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// First position at or after `from` where text holds `lower`, ignoring ASCII
// case, or npos. `lower` must begin with a character that is no letter ('<').
inline std::size_t ascii_find(std::string_view text, std::string_view lower, std::size_t from = 0) {
  for (std::size_t i = text.find(lower[0], from); i != std::string_view::npos; i = text.find(lower[0], i + 1)) {
    if (ascii_matches_at(text, i, lower)) return i;
  }
  return std::string_view::npos;
}

// Last position where text holds `lower` (same rule as ascii_find), or npos.
inline std::size_t ascii_rfind(std::string_view text, std::string_view lower) {
  for (std::size_t end = text.size(); end > 0;) {
    const std::size_t i = text.rfind(lower[0], end - 1);
    if (i == std::string_view::npos) break;
    if (ascii_matches_at(text, i, lower)) return i;
    end = i;
  }
  return std::string_view::npos;
}

}  // namespace brenik
