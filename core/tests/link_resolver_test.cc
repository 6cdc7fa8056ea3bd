#include "brenik/vault/link_resolver.h"

#include <gtest/gtest.h>

#include "link_cases.h"

namespace brenik::vault {
namespace {

TEST(LinkResolver, Table) {
  const LinkResolver resolver(testing::kLinkNotes);
  for (const auto& c : testing::kLinkCases) {
    EXPECT_EQ(resolver.resolve(c.target, c.from), c.note) << c.target << " from " << c.from;
  }
}

// An index answers by file name and may answer more than was asked: the
// resolver asks by file name only, compares the names itself and passes a
// failure on.
class IndexLike final : public NoteNames {
 public:
  mutable std::vector<std::string> asked;
  bool broken = false;
  Result<std::vector<std::string>> named(std::string_view name) const override {
    asked.emplace_back(name);
    if (broken) return fail(BrenikError::database_message("database is locked"));
    return std::vector<std::string>{"x/Plans", "x/Plan", "Plan/other", "Plan", "y/plan"};
  }
};

TEST(LinkResolver, AsksByFileNameAndComparesItself) {
  IndexLike index;
  struct Case {
    const char* target;
    std::optional<std::string> note;
    const char* asked;
  } cases[] = {
      {"plan", "x/Plan", "plan"},
      {"Y/Plan.html", "y/plan", "Plan"},
      {"../x/PLAN#Step", "x/Plan", "PLAN"},
      {"other/Plan", std::nullopt, "Plan"},
  };
  for (const auto& c : cases) {
    index.asked.clear();
    auto found = resolve_link(c.target, "x/here", index);
    ASSERT_TRUE(found) << c.target;
    EXPECT_EQ(*found, c.note) << c.target;
    ASSERT_FALSE(index.asked.empty()) << c.target;
    EXPECT_EQ(index.asked.back(), c.asked) << c.target;
  }
  index.broken = true;
  auto failed = resolve_link("plan", "x/here", index);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Database);
}

}  // namespace
}  // namespace brenik::vault
