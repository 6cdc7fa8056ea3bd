/*
 * Makes text fit to print on a terminal. Invalid UTF-8 is first replaced by utf8_lossy. Then C0
 * control bytes other than tab and newline, DEL and the C1 controls U+0080 to U+009F are written
 * as \xNN escapes. For example ESC becomes "\x1b" and U+009B becomes "\x9b".
 */
#include "brenik/terminal_text.h"

#include "brenik/json.h"

namespace brenik {
namespace {

// Writes the low byte of code as two lowercase hex digits after "\x".
void append_escape(std::string& out, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

}  // namespace

std::string terminal_safe(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F) {
      append_escape(out, byte);
    } else if (byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      // U+0080-U+009F: C2 80 to C2 9F once the text is valid UTF-8.
      append_escape(out, static_cast<unsigned char>(valid[i + 1]));
      // Both bytes of the C1 character are consumed, and only the second appears in the escape.
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace brenik
