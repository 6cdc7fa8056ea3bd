#include "brenik/app/text.h"

#include <gtest/gtest.h>

namespace brenik::app {
namespace {

TEST(Slugify, Table) {
  struct Case {
    const char* title;
    const char* slug;
  };
  const Case cases[] = {
      {"Hello, World!", "hello-world"},
      {"  My_note--2024 ", "my-note-2024"},
      {"Über Café", "über-café"},
      {"½ cup", "½-cup"},                  // a number of category No
      {"???", ""},
      {"", ""},
      {"cafe\xCC\x81 au lait", "cafe-au-lait"},  // a combining accent is no letter
      {"ΟΔΟΣ", "οδος"},                    // final sigma by the full mapping
      {"İstanbul", "i-stanbul"},  // U+0130 lower-cases to i and a combining dot, no letter
      {"Ⅻ chapters", "ⅻ-chapters"},        // a letter number (Nl)
      {"日本語 ノート", "日本語-ノート"},
      {"a.b/c\\d", "a-b-c-d"},
      {"--x--", "x"},
      {"tab\there", "tab-here"},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.title), c.slug) << c.title;
}

TEST(UrlEncode, Table) {
  EXPECT_EQ(url_encode("Ideas/My plan (part 2).html"), "Ideas/My%20plan%20%28part%202%29.html");
  EXPECT_EQ(url_encode("é"), "%C3%A9");
  EXPECT_EQ(url_encode("?#&="), "%3F%23%26%3D");
  EXPECT_EQ(url_encode("-./_~"), "-./_~");
  EXPECT_EQ(url_encode("%+"), "%25%2B");
}

TEST(TrimUnicode, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode("  Road map \t\n"), "Road map");
  EXPECT_EQ(trim_unicode("\u00A0\u3000Ideas\u3000"), "Ideas");
  EXPECT_EQ(trim_unicode(" \u3000 "), "");
  EXPECT_EQ(trim_unicode("a b"), "a b");
}

TEST(LowerCase, FullMapping) {
  EXPECT_EQ(lower_case("Zebra"), "zebra");
  EXPECT_EQ(lower_case("ΟΔΟΣ"), "οδος");
}

}  // namespace
}  // namespace brenik::app
