#include "brenik/search_query.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace brenik {
namespace {

// The page's table of typed text and the query it sends: the command line
// must read typed text exactly as the window does.
TEST(ForgivingQuery, AgreesWithThePage) {
  std::ifstream in(BRENIK_SOURCE_DIR "/web/src/lib/search-query-cases.json");
  ASSERT_TRUE(in) << "shared table missing";
  std::stringstream text;
  text << in.rdbuf();
  const auto groups = nlohmann::json::parse(text.str());
  std::size_t seen = 0;
  for (const auto& group : groups) {
    SCOPED_TRACE(group.at("why").get<std::string>());
    for (const auto& c : group.at("cases")) {
      const auto typed = c.at(0).get<std::string>();
      EXPECT_EQ(forgiving_query(typed), c.at(1).get<std::string>()) << "typed: " << typed;
      ++seen;
    }
  }
  EXPECT_GT(seen, 0u);
}

// White space beyond ASCII separates words; a private-use character is a
// word character, as the index's tokenizer has it.
TEST(ForgivingQuery, UnicodeSpaceAndPrivateUse) {
  EXPECT_EQ(forgiving_query("a\u00A0b\u3000c"), "\"a\" \"b\" \"c\"*");
  EXPECT_EQ(forgiving_query("\uE000"), "\"\uE000\"*");
  EXPECT_EQ(forgiving_query("\u2014 \u00B7"), "");
}

}  // namespace
}  // namespace brenik
