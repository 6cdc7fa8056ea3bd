/*
 * End-to-end checks of the stats command. Each case prepares a Sandbox vault, reindexes it and
 * compares the JSON lines printed. Plain stats prints counts of notes, distinct tags, links and
 * broken links. --tags prints tags by falling count, --orphans prints notes with no links either
 * way, and when both flags are given the tag listing is printed.
 */
#include "cmd/stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace brenik::cli::testing {
namespace {

// Builds the tags meta line that note_html takes; the content is a comma-separated list.
std::string tags(const std::string& text) { return "  <meta name=\"brenik:tags\" content=\"" + text + "\">\n"; }
std::string link(const std::string& target) { return "<brenik-link target=\"" + target + "\">t</brenik-link>"; }

// Two notes tagged a,b and b. Note two links to one and to a missing slug, giving 2 notes, 2
// distinct tags, 2 links and 1 broken.
void tagged(Sandbox& sb) {
  sb.write("one.html", note_html("One", "x", tags("a,b")));
  sb.write("two.html", note_html("Two", link("one") + link("missing"), tags("b")));
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
}

TEST(Stats, Summary) {
  run_cases({
      {.name = "empty vault", .args = {"stats"}, .out = {"{\"broken\":0,\"links\":0,\"notes\":0,\"tags\":0}"}},
      {.name = "counts", .setup = tagged, .args = {"stats"}, .out = {"{\"broken\":1,\"links\":2,\"notes\":2,\"tags\":2}"}},
      {.name = "a quote in a tag falls back to counting pieces",
       .setup = [](Sandbox& sb) {
         // The quote arrives through the entity in the attribute; the pieces say "hi", b and c\d
         // make 3 distinct tags across the two notes.
         sb.write("q.html", note_html("Q", "x", tags("say &quot;hi&quot;,b")));
         sb.write("r.html", note_html("R", "x", tags("b,c\\d")));
         ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
       },
       .args = {"stats"},
       .out = {"{\"broken\":0,\"links\":0,\"notes\":2,\"tags\":3}"}},
  });
}

TEST(Stats, TagsAndOrphans) {
  run_cases({
      {.name = "tags by count", .setup = tagged, .args = {"stats", "--tags"},
       .out = {"{\"tag\":\"b\",\"count\":2}", "{\"tag\":\"a\",\"count\":1}"}},
      {.name = "tags win over orphans", .setup = tagged, .args = {"stats", "--orphans", "--tags"},
       .out = {"{\"tag\":\"b\",\"count\":2}", "{\"tag\":\"a\",\"count\":1}"}},
      {.name = "empty vault: no tags", .args = {"stats", "--tags"}},
      {.name = "empty vault: no orphans", .args = {"stats", "--orphans"}},
      {.name = "orphans",
       .setup = [](Sandbox& sb) {
         // self links to itself, out and to-in link outward, and in is linked to, so only
         // sub/alone has no link either way.
         sb.write("self.html", note_html("Self", link("self")));
         sb.write("out.html", note_html("Out", link("nowhere")));
         sb.write("in.html", note_html("In", "x"));
         sb.write("to-in.html", note_html("ToIn", link("in")));
         sb.write("sub/alone.html", note_html("Alone", "x"));
         ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
       },
       .args = {"stats", "--orphans"},
       .out = {"{\"slug\":\"sub/alone\",\"path\":\"sub/alone.html\"}"}},
  });
}

// Counts that tie come in the order `list` first shows their tags, and
// orphans in the order `list` shows them: the listings agree with each other,
// whatever order the index keeps equal times in.
TEST(Stats, TiesFollowTheListing) {
  Sandbox sb;
  const std::vector<std::pair<std::string, std::string>> notes = {
      {"p.html", "c,a"}, {"q.html", "b"}, {"r.html", "a,b,c"}, {"s.html", "d"}, {"t.html", ""}, {"u/v.html", "d,e"},
  };
  for (const auto& [path, tag_text] : notes) {
    sb.write(path, note_html(path, "x", tag_text.empty() ? "" : tags(tag_text)));
  }
  sb.write("w.html", note_html("W", link("q")));
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);

  const auto list = sb.in_vault({"list"});
  ASSERT_EQ(list.status, 0);
  std::vector<std::string> order, orphans;
  std::map<std::string, int> counts;
  for (const auto& line : list.lines()) {
    const auto j = nlohmann::json::parse(line);
    const std::string path = j["path"];
    // q is linked from w and w links out, so every other listed note is expected as an orphan.
    if (path != "q.html" && path != "w.html") orphans.push_back(path);
    for (const auto& tag : j["tags"]) {
      // The post-increment test records each tag once, at its first appearance in list order.
      if (counts[tag]++ == 0) order.push_back(tag);
    }
  }
  // Here a, b, c and d all count 2 and e counts 1; the stable sort by falling count keeps tied
  // tags in first-seen order.
  std::stable_sort(order.begin(), order.end(), [&](const auto& x, const auto& y) { return counts[x] > counts[y]; });
  std::vector<std::string> expected_tags;
  for (const auto& tag : order) {
    expected_tags.push_back("{\"tag\":\"" + tag + "\",\"count\":" + std::to_string(counts[tag]) + "}");
  }
  expect_run(sb.in_vault({"stats", "--tags"}), 0, expected_tags, "");
  std::vector<std::string> expected_orphans;
  for (const auto& path : orphans) {
    // The slug drops the five characters of .html, so u/v.html gives u/v.
    expected_orphans.push_back("{\"slug\":\"" + path.substr(0, path.size() - 5) + "\",\"path\":\"" + path + "\"}");
  }
  expect_run(sb.in_vault({"stats", "--orphans"}), 0, expected_orphans, "");
}

}  // namespace
}  // namespace brenik::cli::testing
