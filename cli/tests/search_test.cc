#include "cmd/search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cli_harness.h"

namespace brenik::cli::testing {
namespace {

void five_hits(Sandbox& sb) {
  for (int i = 1; i <= 5; ++i) {
    const std::string words(static_cast<std::size_t>(i), 'x');
    sb.write("n" + std::to_string(i) + ".html", note_html("N" + std::to_string(i), "alpha " + words));
  }
  sb.write("a/b.html", note_html("Deep", "<p>omega</p>"));
  sb.write("other.html", note_html("Other", "beta"));
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
}

TEST(Search, Limits) {
  Sandbox sb;
  five_hits(sb);
  const auto all = sb.in_vault({"search", "alpha"});
  EXPECT_EQ(all.status, 0) << all.err;
  ASSERT_EQ(all.lines().size(), 5u);
  const auto two = sb.in_vault({"search", "alpha", "--limit", "2"});
  ASSERT_EQ(two.lines().size(), 2u);
  EXPECT_EQ(two.lines()[0], all.lines()[0]);
  EXPECT_EQ(two.lines()[1], all.lines()[1]);
  expect_run(sb.in_vault({"search", "alpha", "--limit", "0"}), 0, {}, "");
  EXPECT_EQ(sb.in_vault({"search", "alpha", "--limit", "+99"}).lines(), all.lines());
}

TEST(Search, HitLines) {
  run_cases({
      {.name = "keys in record order, slug without .html",
       .setup = five_hits,
       .args = {"search", "omega"},
       .out = {"{\"slug\":\"a/b\",\"title\":\"Deep\",\"path\":\"a/b.html\",\"snippet\":\"<p><mark>omega</mark></p>\"}"}},
      {.name = "no hit", .setup = five_hits, .args = {"search", "nothing"}},
      {.name = "malformed query",
       .setup = five_hits,
       .args = {"search", "\"open"},
       .status = 4,
       .err = "{\"error\":\"db_error\",\"message\":\"Database error: unterminated string\",\"code\":4}"},
  });
}

}  // namespace
}  // namespace brenik::cli::testing
