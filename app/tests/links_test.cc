// resolve_link: the import's rule, answered from the index.
#include <gtest/gtest.h>

#include "link_cases.h"
#include "test_support.h"

namespace brenik::app {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::note_html;
using testing::TempDir;
using testing::write_file;

// An empty from becomes a null fromPath, otherwise ".html" is appended. A failed call yields a
// null JSON value, so the caller's comparison fails with the target and reply shown.
json resolve(Harness& h, const std::string& target, const std::string& from) {
  auto r = h.call("resolve_link", {{"target", target}, {"fromPath", from.empty() ? json(nullptr) : json(from + ".html")}});
  EXPECT_TRUE(r.ok) << target << ": " << r.text;
  return r.ok ? r.json() : json();
}

TEST(ResolveLink, FollowsTheImportsRule) {
  TempDir vault;
  // Every note named in the shared link cases gets a file, and the vault is opened so the index
  // holds them all.
  for (const auto& note : brenik::testing::kLinkNotes) write_file(vault.path() / (note + ".html"), note_html(note, "<p>x</p>"));
  Harness h;
  h.open(vault.path());
  for (const auto& c : brenik::testing::kLinkCases) {
    EXPECT_EQ(resolve(h, c.target, c.from), c.note ? json(*c.note) : json(nullptr)) << c.target << " from " << c.from;
  }
}

// Resolution reads the index as it is now. Once b/plan exists it wins from b/here over a/plan.
// After a/plan is deleted, b/plan is found even from a/here.
TEST(ResolveLink, FindsWhatTheIndexHoldsNow) {
  TempDir vault;
  write_file(vault.path() / "a/plan.html", note_html("Plan", "<p>x</p>"));
  Harness h;
  h.open(vault.path());
  EXPECT_EQ(resolve(h, "Plan", "b/here"), json("a/plan"));
  std::filesystem::create_directories(vault.path() / "b");
  ASSERT_TRUE(h.call("create_note", {{"title", "Plan"}, {"parentDir", "b"}}).ok);
  EXPECT_EQ(resolve(h, "Plan", "b/here"), json("b/plan"));
  ASSERT_TRUE(h.call("delete_note", {{"path", "a/plan.html"}}).ok);
  EXPECT_EQ(resolve(h, "Plan", "a/here"), json("b/plan"));
}

TEST(ResolveLink, WantsAVault) {
  Harness h;
  auto r = h.call("resolve_link", {{"target", "x"}, {"fromPath", nullptr}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Invalid vault path: No vault open");
}

}  // namespace
}  // namespace brenik::app
