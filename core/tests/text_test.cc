#include "brenik/vault/text.h"

#include <gtest/gtest.h>

namespace brenik::vault {
namespace {

TEST(StripHtmlTags, RemovesTagsAndNothingElse) {
  struct Case {
    const char* html;
    const char* text;
  };
  const Case cases[] = {
      {"<p>Tom &amp; Jerry</p>", "Tom &amp; Jerry"},
      {"<p>one</p><p>two</p>", "onetwo"},
      {"a > b", "a  b"},
      {"kept <unclosed rest", "kept "},
      {"<b>é</b>  spaced  ", "é  spaced  "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_html_tags(c.html), c.text) << c.html;
}

}  // namespace
}  // namespace brenik::vault
