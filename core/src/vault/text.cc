#include "brenik/vault/text.h"

namespace brenik::vault {

std::string strip_html_tags(std::string_view html) {
  // "<" and ">" are single bytes that never occur inside a multi-byte UTF-8
  // sequence, so a byte walk equals a walk by characters.
  std::string out;
  out.reserve(html.size());
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out += c;
    }
  }
  return out;
}

}  // namespace brenik::vault
