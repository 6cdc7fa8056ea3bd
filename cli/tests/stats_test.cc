#include "cmd/stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cli_harness.h"

namespace brenik::cli::testing {
namespace {

std::string tags(const std::string& text) { return "  <meta name=\"brenik:tags\" content=\"" + text + "\">\n"; }
std::string link(const std::string& target) { return "<brenik-link target=\"" + target + "\">t</brenik-link>"; }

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

}  // namespace
}  // namespace brenik::cli::testing
