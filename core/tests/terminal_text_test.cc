/*
 * Tests terminal_safe, which rewrites text for showing on a terminal. C0 controls other than tab
 * and newline, DEL and UTF-8-encoded C1 controls become literal \xNN text, and invalid UTF-8
 * becomes U+FFFD. Everything else passes through unchanged, backslashes included.
 */
#include "brenik/terminal_text.h"

#include <gtest/gtest.h>

namespace brenik {
namespace {

TEST(TerminalTextTest, ControlsAreShownEscapedAndTextStays) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text\tand\nlines", "plain text\tand\nlines"},
      {"\x1b]0;TITLE\x07", "\\x1b]0;TITLE\\x07"},     // window title
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},           // clear screen
      {std::string("a\rb\x08\x00z", 6), "a\\x0db\\x08\\x00z"},
      {"del\x7f", "del\\x7f"},
      {"csi\xC2\x9B" "31m osc\xC2\x9D", "csi\\x9b31m osc\\x9d"},  // C1 controls as UTF-8
      {"\xC2\x80\xC2\x9F", "\\x80\\x9f"},                           // both ends of C1
      {"nbsp\xC2\xA0 caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "nbsp\xC2\xA0 caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
      {"back\\slash \\x1b", "back\\slash \\x1b"},
      {"bad\xFF\x1b[31m", "bad\xEF\xBF\xBD\\x1b[31m"},  // invalid bytes as U+FFFD, the escape still shown
      {"\x9b" "raw C1 byte", "\xEF\xBF\xBDraw C1 byte"},   // not UTF-8: replaced, never sent as 0x9b
      {"cut\xC2", "cut\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const std::string out = terminal_safe(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    // Feeding the output back in must change nothing, because a written "\x1b" is four plain
    // characters, not a control. Escaping twice is therefore harmless.
    EXPECT_EQ(terminal_safe(out), out) << "not a fixed point: " << c.in;
  }
}

// Builds every byte value once, then every two-byte C1 sequence. Whatever becomes of the invalid
// bytes, no raw control byte may remain in the output.
TEST(TerminalTextTest, NoControlByteSurvivesAnyInput) {
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  for (int b = 0x80; b < 0xA0; ++b) every += std::string("\xC2") + static_cast<char>(b);
  const std::string out = terminal_safe(every);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    EXPECT_FALSE((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) << "byte " << int(c) << " at " << i;
    // 0xC2 followed by a byte from 0x80 to 0x9F is a C1 control in UTF-8, so any 0xC2 that remains
    // must begin a character at U+00A0 or above.
    if (c == 0xC2 && i + 1 < out.size()) {
      EXPECT_GE(static_cast<unsigned char>(out[i + 1]), 0xA0) << i;
    }
  }
}

}  // namespace
}  // namespace brenik
