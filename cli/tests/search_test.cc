#include "cmd/search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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
       .out = {"{\"slug\":\"a/b\",\"title\":\"Deep\",\"path\":\"a/b.html\",\"snippet\":\"<mark>omega</mark>\"}"}},
      {.name = "no hit", .setup = five_hits, .args = {"search", "nothing"}},
  });
}

// What an agent sends as typed: text the full-text syntax cannot parse is
// searched as plain words, with one warning line; valid syntax keeps its
// meaning; a query with no word in it is an argument error.
TEST(Search, QueriesAsTyped) {
  auto notes = [](Sandbox& sb) {
    sb.write("c.html", note_html("C", "<p>C++ templates and e-mail</p>"));
    sb.write("p.html", note_html("P", "<p>don't panic, what's new? phone 555-1234</p>"));
    sb.write("j.html", note_html("J", "<p>日本語 Ωμέγα</p>"));
    sb.write("q.html", note_html("Q", "<p>say \"hi\" quoted open</p>"));
    ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
  };
  auto plain = [](const std::string& words) {
    return "warning: the query is not full-text query syntax; searched as plain words: " + words;
  };
  struct Case {
    std::string query;
    std::vector<std::string> slugs;  // the notes found, in order
    std::string err;                 // the whole of stderr
    int status = 0;
  };
  const Case cases[] = {
      // Punctuation the syntax refuses.
      {"C++", {"c"}, plain(R"("C++"*)")},
      {"don't", {"p"}, plain(R"("don't"*)")},
      {"what's new?", {"p"}, plain(R"("what's" "new?"*)")},
      {"e-mail", {"c"}, plain(R"("e-mail"*)")},
      {"555-1234", {"p"}, plain(R"("555-1234"*)")},
      {"templ(", {"c"}, plain(R"("templ("*)")},
      // Quotes that do not pair up.
      {"\"open", {"q"}, plain(R"("""open"*)")},
      {"say \"hi", {"q"}, plain(R"("say" """hi"*)")},
      // Valid syntax means what it says, with no warning.
      {"templates OR panic", {"c", "p"}, ""},
      {"templ*", {"c"}, ""},
      {"\"what s new\"", {"p"}, ""},
      {"panic NOT templates", {"p"}, ""},
      {"NEAR(panic new)", {"p"}, ""},
      {"ωμέγα", {"j"}, ""},
      {"日本語", {"j"}, ""},
      // Nothing left to search for.
      {"", {}, "QUERY: the query holds no word to search for", 2},
      {"''", {}, "QUERY: the query holds no word to search for", 2},
      {"?! -", {}, "QUERY: the query holds no word to search for", 2},
  };
  Sandbox sb;
  notes(sb);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto r = sb.in_vault({"search", c.query});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 2) {
      EXPECT_THAT(r.err, ::testing::StartsWith("error: " + c.err + "\n\nUsage: brenik search"));
      EXPECT_EQ(r.out, "");
      continue;
    }
    EXPECT_EQ(r.err, c.err.empty() ? "" : c.err + "\n");
    std::vector<std::string> found;
    for (const auto& line : r.lines()) {
      const auto at = line.find("\"slug\":\"") + 8;
      found.push_back(line.substr(at, line.find('"', at) - at));
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.slugs);
  }
  // --quiet keeps standard error for errors.
  const auto quiet = sb.in_vault({"search", "C++", "-q"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.lines().size(), 1u);
}

// A plain-word fallback lists the literal text first: the note saying "C++"
// (the word "c") above notes full of words that begin with c, which the
// last word's prefix finds too and still lists after it.
TEST(Search, FallbackRanksTheLiteralTextFirst) {
  Sandbox sb;
  for (int i = 0; i < 4; ++i) {
    sb.write("c" + std::to_string(i) + ".html",
             note_html("Cats", "<p>cat cow cup cake cod cat cow cup cake cod crow cane</p>"));
  }
  sb.write("lang.html", note_html("Languages", "<p>Long notes about many languages, among them C++ once.</p>"));
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
  const auto r = sb.in_vault({"search", "C++"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = r.lines();
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_THAT(lines[0], ::testing::HasSubstr("\"slug\":\"lang\""));
  // An ordinary query keeps the index's own order.
  const auto prefix = sb.in_vault({"search", "c*"});
  ASSERT_EQ(prefix.lines().size(), 5u);
  EXPECT_THAT(prefix.lines()[4], ::testing::HasSubstr("\"slug\":\"lang\""));
}

// Markup is no text: whichever command put a note in the index, its tag and
// attribute names never match and snippets carry no tags of the note.
TEST(Search, IndexesTheBodyWithoutTags) {
  const std::string body =
      "<p class=\"zebra\">Lantern <b>glow</b></p><brenik-link target=\"ideas/plan\">plan</brenik-link>";
  struct Case {
    const char* name;
    std::function<void(Sandbox&)> make;  // leaves the note at n.html in the index
  };
  const Case cases[] = {
      {"reindex", [&](Sandbox& sb) {
         sb.write("n.html", note_html("N", body));
         ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
       }},
      {"create", [&](Sandbox& sb) { ASSERT_EQ(sb.in_vault({"create", "n"}, Stdin::Pipe, body).status, 0); }},
      {"save", [&](Sandbox& sb) {
         ASSERT_EQ(sb.in_vault({"create", "n"}).status, 0);
         ASSERT_EQ(sb.in_vault({"save", "n"}, Stdin::Pipe, body).status, 0);
       }},
      {"notes rename", [&](Sandbox& sb) {
         sb.write("n.html", note_html("N", body));
         ASSERT_EQ(sb.in_vault({"notes", "rename", "n", "--title", "M"}).status, 0);
       }},
      {"notes move", [&](Sandbox& sb) {
         sb.write("m.html", note_html("N", body));
         ASSERT_EQ(sb.in_vault({"notes", "move", "m", "n"}).status, 0);
       }},
      {"notes duplicate", [&](Sandbox& sb) {
         sb.write("m.html", note_html("N", body));
         ASSERT_EQ(sb.in_vault({"notes", "duplicate", "m"}).status, 0);
         ASSERT_EQ(sb.in_vault({"notes", "move", "m-copy", "n"}).status, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    c.make(sb);
    EXPECT_EQ(sb.query_index("SELECT body_text FROM notes WHERE path = 'n.html'"),
              std::vector<std::string>{"Lantern glow\nplan"});
    for (const char* markup : {"zebra", "class", "brenik", "target", "ideas", "p"}) {
      EXPECT_EQ(sb.in_vault({"search", markup}).out, "") << markup;
    }
    const auto hit = sb.in_vault({"search", "lantern"});
    ASSERT_EQ(hit.lines().size(), 1u) << hit.err;
    EXPECT_THAT(hit.lines()[0], ::testing::HasSubstr("\"snippet\":\"<mark>Lantern</mark> glow\\nplan\""));
  }
}

// A body as the editor writes it, with what hand-written files add: every
// word on the page is found, nothing of scripts, styles or entity names.
TEST(Search, FindsEveryWordAReaderSees) {
  Sandbox sb;
  const std::string body =
      "<h2>Weekend shopping</h2><ul><li>apple</li><li>banana</li></ul>"
      "<p>caf&eacute; &gt; tea<br>if x < 3 then stop; zebra</p><script>var secretcode;</script>";
  ASSERT_EQ(sb.in_vault({"create", "n"}, Stdin::Pipe, body).status, 0);
  for (const char* word : {"weekend", "shopping", "apple", "banana", "café", "tea", "stop", "zebra"}) {
    EXPECT_EQ(sb.in_vault({"search", word}).lines().size(), 1u) << word;
  }
  for (const char* hidden : {"secretcode", "eacute", "gt", "li"}) {
    EXPECT_EQ(sb.in_vault({"search", hidden}).out, "") << hidden;
  }
  // Snippets are JSON text: "<" and "&" as they are, no escaping added.
  EXPECT_THAT(sb.in_vault({"search", "tea"}).out, ::testing::HasSubstr("caf\u00e9 > <mark>tea</mark>\\nif x < 3"));
}

}  // namespace
}  // namespace brenik::cli::testing
