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
  EXPECT_EQ(first_characters(text, 9), text);
  EXPECT_EQ(count_characters("\xFF\xC3"), 2u);
}

}  // namespace
}  // namespace brenik
