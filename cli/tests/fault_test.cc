// Faults and hostile input end to end: notes with the longest names a file
// system allows, nesting built to make the parse slow, processes killed
// part-way, a full disk.

#include <gtest/gtest.h>

#include <chrono>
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

// Every command that parses a note: 100,000 nested list items once took
// minutes, now about as long as a flat note of the same size.
TEST(FaultTest, DeepNestingCostsNoMoreThanItsSize) {
  Sandbox sb;
  std::string nested, flat;
  for (int i = 0; i < 100'000; ++i) nested += "<ul><li>x";
  while (flat.size() < nested.size()) flat += "<p>x</p>";
  sb.write("nested.html", note_html("Nested", nested));
  sb.write("flat.html", note_html("Flat", flat));
  auto seconds = [&](std::vector<std::string> args) {
    const auto start = std::chrono::steady_clock::now();
    const auto r = sb.in_vault(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
  for (const char* command : {"read", "render", "cover"}) {
    SCOPED_TRACE(command);
    const double nested_time = seconds({command, "nested"});
    const double flat_time = seconds({command, "flat"});
    EXPECT_LE(nested_time, 20 * flat_time + 0.5) << nested_time << " s against " << flat_time;
  }
}

}  // namespace
}  // namespace brenik::cli::testing
