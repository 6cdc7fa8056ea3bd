/*
 * Tests the UTF-8 helpers: trimming and collapsing Unicode white space, counting and cutting by
 * scalar value, and case folding. Input may hold invalid UTF-8, and each helper must keep those
 * bytes unchanged, counting each one as a character.
 */
#include "brenik/unicode.h"

#include <gtest/gtest.h>

namespace brenik {
namespace {

const std::string kNbsp = "\xC2\xA0", kIdeographic = "\xE3\x80\x80", kNel = "\xC2\x85", kLineSep = "\xE2\x80\xA8";

TEST(UnicodeTest, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A lone 0xA0 and a cut-off 0xC2 are not the two-byte no-break space, so the trim keeps them,
  // and the ASCII spaces between them are then interior.
  const Case cases[] = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {kNbsp + kIdeographic + "a b" + kNel + kLineSep, "a b"},
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},  // zero-width space is no white space
      {"a\xFF ", "a\xFF"},                          // invalid bytes stay
      {"\xA0 x \xC2", "\xA0 x \xC2"},
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(UnicodeTest, CollapseJoinsWordsWithOneSpace) {
  EXPECT_EQ(collapse_white_space("  a \n\t b" + kNbsp + kIdeographic + "c  "), "a b c");
  EXPECT_EQ(collapse_white_space(" \n "), "");
  EXPECT_EQ(collapse_white_space("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
}

TEST(UnicodeTest, CharactersAreScalarValues) {
  const std::string text = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80";  // 1, 2, 3 and 4 bytes
  EXPECT_EQ(count_characters(text), 4u);
  EXPECT_EQ(first_characters(text, 2), "a\xC3\xA9");
  // Asking for more characters than the text holds returns the whole text.
  EXPECT_EQ(first_characters(text, 9), text);
  // Each invalid byte counts as one character: a stray 0xFF and a truncated 0xC2 make 2.
  EXPECT_EQ(count_characters("\xFF\xC3"), 2u);
}

TEST(UnicodeTest, FoldCase) {
  struct Case {
    const char* text;
    const char* folded;
  };
  const Case cases[] = {
      {"Create A Vault", "create a vault"},
      {"\xC3\x84rger", "\xC3\xA4rger"},          // Ärger
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"},  // ΟΔΟΣ
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // a four-byte capital (Deseret)
      {"a\xFF""B", "a\xFF""b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_case(c.text), c.folded) << c.text;
}

}  // namespace
}  // namespace brenik
