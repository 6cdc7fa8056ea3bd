/*
 * Tests the conversion of a ParsedNote into readable text. The output is a "# title" line, then a
 * "Tags:" line when there are tags, then a blank line, then the body HTML turned into
 * markdown-like text. pre_lang chooses the language of a code block. The render command is also
 * run end to end in a Sandbox vault. note() builds the input and body_text() strips the fixed
 * header, so body cases compare only the converted HTML.
 */
#include "cmd/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace brenik::cli::cmd::render {
namespace {

// Only title, tags and body are set; every other field keeps its default.
vault::ParsedNote note(std::string title, std::vector<std::string> tags, std::string body) {
  vault::ParsedNote n;
  n.meta.title = std::move(title);
  n.meta.tags = std::move(tags);
  n.body = std::move(body);
  return n;
}

// The rendered body alone (what follows the title line and the blank line).
std::string body_text(const std::string& html) {
  // The offset assumes the header with no tags is exactly "# T\n\n". Changing the header format
  // breaks every body case at once.
  const std::string all = render_note(note("T", {}, html));
  return all.substr(std::string("# T\n\n").size());
}

TEST(RenderNote, TitleAndTagsLines) {
  // The header is "# Plan\nTags: alpha, beta\n\n" and the paragraph adds "\nHello\n". An empty
  // body leaves only the header.
  EXPECT_EQ(render_note(note("Plan", {"alpha", "beta"}, "<p>Hello</p>")), "# Plan\nTags: alpha, beta\n\n\nHello\n");
  EXPECT_EQ(render_note(note("Plan", {}, "<p>Hello</p>")), "# Plan\n\n\nHello\n");
  EXPECT_EQ(render_note(note("Empty", {}, "")), "# Empty\n\n");
}

TEST(RenderNote, BodyElements) {
  struct Case {
    const char* html;
    const char* text;
  };
  // brenik-link prints only its target, never its text, and element and attribute names match in
  // any case. Nested list items are indented two spaces per level, with a blank line before and
  // after the inner list. The table count includes the header row, giving 3 rows for one thead row
  // and two tbody rows. Entities are decoded in text and in attributes alike.
  const Case cases[] = {
      {"<a href=\"https://example.org/d\">docs</a>", "[docs](https://example.org/d)"},
      {"<a>docs</a>", "[docs]()"},
      {"<brenik-link target=\"ideas/plan\">Plan</brenik-link>", "[[ideas/plan]]"},
      {"<brenik-link>Plan</brenik-link>", "[[]]"},
      {"<BRENIK-LINK TARGET=\"x\">y</BRENIK-LINK>", "[[x]]"},
      {"<b>a</b><strong>b</strong><i>c</i><em>d</em><code>e</code>", "**a****b***c**d*`e`"},
      {"a<br>b", "a\nb"},
      {"<h1>A</h1><h2>B</h2><h3>C</h3><h4>D</h4>", "\n# A\n\n## B\n\n### C\n\n#### D\n"},
      // Blocks without marks still start and end a line, as in the searchable text.
      {"<h5>Small</h5><h6>Tiny</h6>", "Small\nTiny\n"},
      {"<h5>Weekend</h5><p>milk</p>", "Weekend\n\nmilk\n"},
      {"<div><p>a</p></div>x", "\na\nx"},
      {"<ul><li>a</li><li>b</li></ul>", "\n- a\n- b\n"},
      {"<ol><li>a</li><li>b</li></ol>", "\n1. a\n2. b\n"},
      {"<ul>\n  <li>a</li>\n  <li>b</li>\n</ul>", "\n- a\n- b\n"},
      {"<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>", "\n- a\n\n  - b\n\n- c\n"},
      {"<ol><li>a<ol><li>b</li><li>c</li></ol></li></ol>", "\n1. a\n\n  1. b\n  2. c\n\n"},
      {"<pre><code class=\"x language-sql\">SELECT &lt;b&gt; <b>1</b></code></pre>", "\n```sql\nSELECT <b> 1\n```\n"},
      {"<pre><code class=\"language-\">x</code></pre>", "\n```\nx\n```\n"},
      {"<pre>plain</pre>", "\n```\nplain\n```\n"},
      {"<img src=\"a.png\" alt=\"Alt\">", "![Alt](a.png)"},
      {"<img>", "![]()"},
      {"<table><thead><tr><th>a</th><th>b</th><th>c</th></tr></thead><tbody><tr><td>1</td><td>2</td><td>3</td></tr>"
       "<tr><td>4</td><td>5</td><td>6</td></tr></tbody></table>",
       "\n[table: 3 rows x 3 cols]\n"},
      {"<table></table>", "\n[table: 0 rows x 0 cols]\n"},
      {"<p>a</p>\n  <p>b</p>", "\na\n\n  \nb\n"},
      {"<div><span>a</span><blockquote>b</blockquote><hr></div>", "a\nb\n"},
      {"<!-- hidden --><p>x &amp; y</p>", "\nx & y\n"},
      {"<li>loose</li>", "loose\n"},
      // What nobody sees is not printed, in code blocks neither.
      {"<p>seen</p><script>var x;</script><style>p {}</style><template><p>t</p></template>", "\nseen\n"},
      {"<pre>a<script>x</script>b</pre>", "\n```\nab\n```\n"},
      {"<a href=\"?a=1&amp;b=2\">x &lt; y &eacute;</a>", "[x < y \u00e9](?a=1&b=2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_text(c.html), c.text) << c.html;
}

TEST(RenderNote, PreLang) {
  struct Case {
    const char* html;
    const char* lang;
  };
  // pre_lang takes the first "language-" token of the first code element found below pre, in
  // document order. That makes the go block inside the span win over the py sibling, and c beat d.
  // A tab separates class tokens like a space.
  const Case cases[] = {
      {"<pre><code class=\"language-rust\">x</code></pre>", "rust"},
      {"<pre><code class=\"hl\tlanguage-c language-d\">x</code></pre>", "c"},
      {"<pre><code>x</code></pre>", ""},
      {"<pre><span><code class=\"language-go\">x</code></span><code class=\"language-py\"></code></pre>", "go"},
      {"<pre>x</pre>", ""},
  };
  for (const auto& c : cases) {
    const auto doc = html::Document::parse_fragment(c.html);
    const auto pre = html::first_element(doc.root(), "pre");
    ASSERT_TRUE(pre) << c.html;
    EXPECT_EQ(pre_lang(*pre), c.lang) << c.html;
  }
}

// The walk keeps its own stack: nesting far beyond what recursion survives.
TEST(RenderNote, DeepNestingDoesNotExhaustTheStack) {
  // Recursing once per span would overflow the call stack at this depth; the output is still just
  // "deep".
  constexpr int kDepth = 200000;
  std::string html;
  for (int i = 0; i < kDepth; ++i) html += "<span>";
  html += "deep";
  EXPECT_EQ(body_text(html), "deep");

  std::string lists;
  constexpr int kLevels = 500;
  for (int i = 0; i < kLevels; ++i) lists += "<ul><li>x";
  const std::string text = body_text(lists);
  // The parse keeps a list and its item per level down to its depth bound;
  // the items below go on in the deepest one kept.
  constexpr int kKept = static_cast<int>(html::kMaxTreeDepth) / 2;
  EXPECT_NE(text.find(std::string(2 * (kKept - 1), ' ') + "- x"), std::string::npos);
  EXPECT_EQ(text.find(std::string(2 * kKept, ' ') + "- x"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), 'x'), kLevels);
}

}  // namespace
}  // namespace brenik::cli::cmd::render

namespace brenik::cli::testing {
namespace {

TEST(RenderCommand, PrintsTheNoteAsTextWithoutTheIndex) {
  // The tags come from the brenik:tags meta element, split on commas.
  const std::string tagged = note_html("Plan", "<p>Hello</p>", "  <meta name=\"brenik:tags\" content=\"alpha,beta\">\n");
  Sandbox sb;
  sb.write("ideas/plan.html", tagged);
  // The slug resolves to the same file with or without the .html suffix.
  for (const char* slug : {"ideas/plan", "ideas/plan.html"}) {
    const auto r = sb.in_vault({"render", slug});
    EXPECT_EQ(r.status, 0) << r.err;
    // The body's own line breaks around the paragraph are kept.
    EXPECT_EQ(r.out, "# Plan\nTags: alpha, beta\n\n\nHello\n") << slug;
    EXPECT_EQ(r.err, "");
  }
  // Rendering reads the file directly and creates no .brenik directory.
  EXPECT_FALSE(sb.exists(".brenik"));
}

TEST(RenderCommand, Failures) {
  // A missing note exits 2 with the JSON envelope on stderr. A path outside the vault exits 1,
  // printed as a plain line because of --plain. A file that is not valid UTF-8 is an io_error with
  // status 4.
  run_cases({
      {.name = "missing note",
       .args = {"render", "ideas/plan"},
       .status = 2,
       .err = "{\"error\":\"not_found\",\"message\":\"Note not found: ideas/plan\",\"code\":2}"},
      {.name = "outside the vault",
       .args = {"--plain", "render", "/etc/passwd"},
       .status = 1,
       .err = "error: Invalid vault path: Target is outside the vault: /etc/passwd"},
      {.name = "not UTF-8",
       .setup = [](Sandbox& sb) { sb.write("bad.html", note_html("Bad", "\xff")); },
       .args = {"render", "bad"},
       .status = 4,
       .err = "{\"error\":\"io_error\",\"message\":\"IO error: {VAULT}/bad.html: stream did not contain valid UTF-8\",\"code\":4}"},
  });
}

}  // namespace
}  // namespace brenik::cli::testing
