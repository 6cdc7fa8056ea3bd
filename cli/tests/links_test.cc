/*
 * Tests the backlinks, broken and outgoing subcommands of links by running the CLI in a sandbox
 * vault and comparing the JSON lines it prints. Most cases build notes that link to each other,
 * run reindex, and then query. The outgoing cases check that it parses the note file without
 * creating an index. They also check that a missing note, a path outside the vault and a folder
 * named like a note fail with statuses 2, 1 and 4.
 */
#include "cmd/links.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cli_harness.h"

namespace brenik::cli::testing {
namespace {

// The link text is always "t". The target is pasted in unescaped, so a target containing a quote
// would produce broken markup.
std::string link(const std::string& target) { return "<brenik-link target=\"" + target + "\">t</brenik-link>"; }

// a/b is linked from c and d; d also links twice to a missing note (indexed once).
void linked(Sandbox& sb) {
  sb.write("a/b.html", note_html("B", "<p>b</p>"));
  sb.write("c.html", note_html("C", link("a/b")));
  sb.write("d.html", note_html("D", link("gone") + link("a/b") + link("gone")));
  // A fatal assertion inside this helper returns only from the helper, so a failed reindex still
  // lets the calling test run on.
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
}

TEST(Links, Backlinks) {
  Sandbox sb;
  linked(sb);
  const auto plain = sb.in_vault({"links", "backlinks", "a/b"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_THAT(plain.lines(), ::testing::UnorderedElementsAre("{\"source\":\"c.html\"}", "{\"source\":\"d.html\"}"));
  // "a/b.html" and "./a//b" resolve to the same note as "a/b", so the output must match byte for
  // byte.
  for (const char* same : {"a/b.html", "./a//b"}) EXPECT_EQ(sb.in_vault({"links", "backlinks", same}).out, plain.out);
  // A slug that nothing links to is not an error: the command prints nothing and exits 0.
  expect_run(sb.in_vault({"links", "backlinks", "nobody"}), 0, {}, "");
}

// A target written with ".html" is a link to the note: broken does not list
// it, so backlinks does.
TEST(Links, BacklinksOfTargetsWrittenWithHtml) {
  Sandbox sb;
  sb.write("plan.html", note_html("Plan", "<p>p</p>"));
  sb.write("ext.html", note_html("Ext", link("plan.html")));
  sb.write("bare.html", note_html("Bare", link("plan")));
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
  for (const char* slug : {"plan", "plan.html"}) {
    EXPECT_THAT(sb.in_vault({"links", "backlinks", slug}).lines(),
                ::testing::UnorderedElementsAre("{\"source\":\"ext.html\"}", "{\"source\":\"bare.html\"}"))
        << slug;
  }
  // Neither "plan" nor "plan.html" resolves to a missing note, so nothing is listed as broken.
  expect_run(sb.in_vault({"links", "broken"}), 0, {}, "");
  expect_run(sb.in_vault({"stats", "--orphans"}), 0, {}, "");
}

TEST(Links, BrokenAndOutgoing) {
  run_cases({
      {.name = "broken",
       .setup = linked,
       .args = {"links", "broken"},
       .out = {"{\"source\":\"d.html\",\"target\":\"gone\"}"}},
      {.name = "outgoing keeps order and duplicates",
       .setup = linked,
       .args = {"links", "outgoing", "d"},
       .out = {"{\"target\":\"gone\"}", "{\"target\":\"a/b\"}", "{\"target\":\"gone\"}"}},
      {.name = "outgoing reads the file, not the index",
       .setup = [](Sandbox& sb) { sb.write("x.html", note_html("X", link("y"))); },
       .args = {"links", "outgoing", "x.html"},
       .out = {"{\"target\":\"y\"}"},
       .check = [](const Sandbox& sb) { EXPECT_FALSE(sb.exists(".brenik")); }},
      {.name = "outgoing of a missing note",
       .args = {"links", "outgoing", "ideas/plan.html"},
       .status = 2,
       .err = "{\"error\":\"not_found\",\"message\":\"Note not found: ideas/plan.html\",\"code\":2}"},
      {.name = "outgoing outside the vault",
       .args = {"links", "outgoing", "../x"},
       .status = 1,
       .err = "{\"error\":\"invalid_vault\",\"message\":\"Invalid vault path: Target is outside the vault: ../x\","
              "\"code\":1}"},
      {.name = "outgoing of a folder named like a note",
       .setup = [](Sandbox& sb) { sb.mkdir("f.html"); },
       .args = {"links", "outgoing", "f"},
       .status = 4,
       .err = "{\"error\":\"io_error\",\"message\":\"IO error: Is a directory (os error 21)\",\"code\":4}"},
  });
}

}  // namespace
}  // namespace brenik::cli::testing
