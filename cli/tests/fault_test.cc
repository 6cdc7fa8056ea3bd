// Whole-file replacement under faults, end to end: notes with the longest
// names a file system allows, processes killed part-way, a full disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "cli_harness.h"

namespace brenik::cli::testing {
namespace {

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename());
  return out;
}

TEST(FaultTest, ANoteWithTheLongestNameIsSavedAndRenamedInPlace) {
  Sandbox sb;
  const std::string slug(245, 'a');  // 250 bytes with ".html"
  ASSERT_EQ(sb.in_vault({"create", slug, "--title", "Long"}).status, 0);
  auto saved = sb.in_vault({"save", slug}, Stdin::Pipe, "<p>kept</p>");
  ASSERT_EQ(saved.status, 0) << saved.err;
  auto renamed = sb.in_vault({"notes", "rename", slug, "--title", "Longer"});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  const std::string file = sb.read(slug + ".html");
  EXPECT_NE(file.find("<p>kept</p>"), std::string::npos);
  EXPECT_NE(file.find("content=\"Longer\""), std::string::npos);
  EXPECT_EQ(names_in(sb.vault()), (std::set<std::string>{".brenik", slug + ".html"}));  // no temporary file left
}

}  // namespace
}  // namespace brenik::cli::testing
