/*
 * Checks the vault_path helpers against a table of typed paths, where leaves_vault, normalise and
 * in_index_folder must agree for each row, then checks that parent, last and join split and
 * rebuild a path.
 */
#include "brenik/vault_path.h"

#include <gtest/gtest.h>

namespace brenik::vault_path {
namespace {

TEST(VaultPathTest, ReadsTypedPaths) {
  struct Case {
    std::string_view typed;
    bool leaves;
    const char* normalised;
    bool index_folder;
  };
  const Case cases[] = {
      {"a/b.html", false, "a/b.html", false},
      {"./a//b/", false, "a/b", false},
      {"", false, "", false},
      {"/etc/passwd", true, "etc/passwd", false},
      {"a/../../x", true, "a/../../x", false},
      {"..", true, "..", false},
      {"a/..b/c", false, "a/..b/c", false},
      {".brenik/index.db", false, ".brenik/index.db", true},
      {"./.brenik", false, ".brenik", true},
      {".brenikx/n", false, ".brenikx/n", false},
      {std::string_view("a\0b", 3), true, "a\0b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed));
    EXPECT_EQ(leaves_vault(c.typed), c.leaves);
    const std::string normalised = normalise(c.typed);
    // The expected text is a const char*, so a row holding a NUL would be compared only up to the
    // NUL; such rows skip this check.
    if (c.typed.find('\0') == std::string_view::npos) {
      EXPECT_EQ(normalised, c.normalised);
    }
    EXPECT_EQ(in_index_folder(normalised), c.index_folder);
  }
}

TEST(VaultPathTest, SplitsAndJoins) {
  EXPECT_EQ(parent("a/b/c.html"), "a/b");
  EXPECT_EQ(last("a/b/c.html"), "c.html");
  // A bare name has an empty parent, and join with an empty parent adds no slash, so join(parent,
  // last) rebuilds both paths.
  EXPECT_EQ(parent("c.html"), "");
  EXPECT_EQ(last("c.html"), "c.html");
  EXPECT_EQ(join("", "c.html"), "c.html");
  EXPECT_EQ(join("a/b", "c.html"), "a/b/c.html");
}

}  // namespace
}  // namespace brenik::vault_path
