/*
 * Tests the HTML document wrapper by parsing whole documents and fragments and checking the
 * resulting tree: document-order walks with entering and leaving steps, lower-cased element names,
 * default display, attribute rules, source spans and quirks mode. The trace helper turns a walk
 * into a compact string so a whole tree can be checked with one comparison. Other helpers count
 * elements, measure depth and run a parse on a thread with a 256 KiB stack. Hostile inputs then
 * show that nesting is cut at kMaxTreeDepth and kMaxOpenFormatting, that such trees are built and
 * freed without overflowing the stack, that memory stays bounded, and that parse time stays close
 * to a flat note of the same length.
 */
#include "brenik/html/document.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace brenik::html {
namespace {

// "+name" entering an element, "-name" leaving it, "'text'" for text nodes.
std::string trace(Node root) {
  std::string out;
  Walker w(root);
  // next() yields an empty optional when the walk ends. The expected traces show a document or
  // element producing two steps (entering, then leaving) and a text or comment node producing only
  // one.
  while (auto step = w.next()) {
    const Node n = step->node;
    // A separator goes only between tokens, so the string has no leading space.
    if (!out.empty()) out += ' ';
    switch (n.kind()) {
      case NodeKind::Document: out += step->leaving ? "-#doc" : "+#doc"; break;
      case NodeKind::Element: out += (step->leaving ? "-" : "+") + std::string(n.name()); break;
      case NodeKind::Text: out += "'" + std::string(n.text()) + "'"; break;
      case NodeKind::Comment: out += "#comment"; break;
    }
  }
  return out;
}

// Full-document parses always have a body element, implied when the markup has none, so the
// optional is dereferenced without a check.
Node body_of(const Document& doc) { return *first_element(doc.root(), "body"); }

TEST(HtmlDocumentTest, WalksInDocumentOrderWithLeavingSteps) {
  const Document doc = Document::parse("<p>a<b>b</b><!-- c --></p><br>");
  // The void br still gets both an entering and a leaving step, as an ordinary element does.
  EXPECT_EQ(trace(body_of(doc)), "+body +p 'a' +b 'b' -b #comment -p +br -br -body");
  // Only 22 characters are compared: "+#doc +html +head -hea". The implied html and head come
  // before the body, and the rest of the trace is not pinned.
  EXPECT_EQ(trace(doc.root()).substr(0, 22), "+#doc +html +head -hea");
}

TEST(HtmlDocumentTest, SkipChildrenGoesOnWithTheLeavingStep) {
  const Document doc = Document::parse("<div><p>x</p></div><i>y</i>");
  std::string out;
  Walker w(body_of(doc));
  while (auto step = w.next()) {
    if (step->node.is_element()) out += (step->leaving ? "-" : "+") + std::string(step->node.name());
    if (step->node.is_text()) out += "'" + std::string(step->node.text()) + "'";
    // Skipping after a text node must not cut its parent short.
    if (!step->leaving && (step->node.name() == "div" || step->node.is_text())) w.skip_children();
  }
  // After "+div" the p and its text vanish, but "-div" still appears. The skip after the leaf 'y'
  // leaves "-i" and "-body" in place.
  EXPECT_EQ(out, "+body+div-div+i'y'-i-body");
}

TEST(HtmlDocumentTest, ElementNamesAreLowerCaseIncludingUnknownOnes) {
  struct Case {
    const char* html;
    const char* name;
  };
  // Inside svg, the HTML parser spells names such as foreignObject in mixed case, yet here they
  // must still be folded to lower case. The template case passes only if the search reaches
  // template contents.
  const Case cases[] = {
      {"<P>x</P>", "p"},
      {"<brenik-link target=a>x</brenik-link>", "brenik-link"},
      {"<Brenik-LINK\ttarget=a>x</Brenik-LINK>", "brenik-link"},
      {"<brenik-link/>", "brenik-link"},
      {"<svg><brenik-link target=a></brenik-link></svg>", "brenik-link"},
      {"<svg><foreignObject></foreignObject></svg>", "foreignobject"},
      {"<template><em>t</em></template>", "em"},
  };
  for (const auto& c : cases) {
    const Document doc = Document::parse(c.html);
    EXPECT_TRUE(first_element(doc.root(), c.name).has_value()) << c.html << "\n" << trace(doc.root());
  }
}

TEST(HtmlDocumentTest, ElementsKnowTheirDefaultLayout) {
  struct Case {
    const char* name;
    Display display;
  };
  const Case cases[] = {
      {"span", Display::Inline},     {"b", Display::Inline},           {"brenik-link", Display::Inline},
      {"p", Display::Block},         {"li", Display::Block},           {"td", Display::Block},
      {"br", Display::Block},        {"pre", Display::Preformatted},   {"textarea", Display::Preformatted},
      {"script", Display::None},     {"style", Display::None},         {"template", Display::None},
  };
  const Document doc = Document::parse_fragment(
      "<span><b>x</b><brenik-link></brenik-link></span><p>p</p><ul><li>l</li></ul><table><tr><td>c</td></tr></table>"
      "<br><pre>x</pre><textarea>t</textarea><script>s</script><style>s</style><template>t</template>");
  // ASSERT stops the loop on a missing element before el is dereferenced.
  for (const auto& c : cases) {
    const auto el = first_element(doc.root(), c.name);
    ASSERT_TRUE(el.has_value()) << c.name;
    EXPECT_EQ(el->display(), c.display) << c.name;
  }
  // A text node reports Inline even though its parent p is Block.
  const auto text = first_element(doc.root(), "p")->child(0);
  EXPECT_EQ(text.display(), Display::Inline);
}

TEST(HtmlDocumentTest, AttributesFollowHtmlRules) {
  const Document doc = Document::parse(R"(<img SRC="a.png" src="b.png" alt data-x='&amp;&quot;'>)");
  const Node img = *first_element(doc.root(), "img");
  EXPECT_EQ(img.attribute("src"), "a.png");  // the first of a repeated attribute counts
  EXPECT_EQ(img.attribute("SRC"), "a.png");
  EXPECT_EQ(img.attribute("alt"), "");
  EXPECT_EQ(img.attribute("data-x"), "&\"");
  EXPECT_EQ(img.attribute("title"), std::nullopt);
  // The repeated src/SRC pair counts once, so the count is 3, not 4.
  ASSERT_EQ(img.attribute_count(), 3u);
  // Attributes keep source order: src at 0, alt at 1, data-x at 2.
  EXPECT_EQ(img.attribute_at(2).name, "data-x");
  // Asking the document node for an attribute gives nullopt, not an error.
  EXPECT_EQ(doc.root().attribute("src"), std::nullopt);
  // The third argument of first_element requires that the attribute be present; alt matches even
  // though its value is empty.
  EXPECT_EQ(first_element(doc.root(), "img", "alt"), img);
  EXPECT_EQ(first_element(doc.root(), "img", "width"), std::nullopt);
}

TEST(HtmlDocumentTest, AnElementKeepsItsFirstAttributesUpToTheBound) {
  std::string tag = "<p";
  // Builds a start tag with three times the bound of attributes, named a0, a1, a2 and so on, each
  // with the value 'v'.
  for (std::size_t i = 0; i < 3 * kMaxAttributes; ++i) tag += " a" + std::to_string(i) + "='v'";
  tag += ">";
  const std::string html = tag + "text</p><p id=next>more</p>";
  const Document doc = Document::parse(html);
  const Node p = *first_element(doc.root(), "p");
  EXPECT_EQ(p.attribute_count(), kMaxAttributes);
  // The last kept attribute is a(k-1), where k is kMaxAttributes, and a(k) is dropped.
  EXPECT_EQ(p.attribute_at(kMaxAttributes - 1).name, "a" + std::to_string(kMaxAttributes - 1));
  EXPECT_EQ(p.attribute("a" + std::to_string(kMaxAttributes)), std::nullopt);
  // The span is {offset, length} and still covers the whole tag, dropped attributes included.
  EXPECT_EQ(p.start_tag(), (SourceSpan{0, tag.size()}));  // spans still point into the text as written
  EXPECT_EQ(p.text_content(), "text");
  // The text and the following element parse normally, so the overflow swallows nothing after the
  // tag.
  EXPECT_EQ(first_element(doc.root(), "p", "id")->text_content(), "more");
}

TEST(HtmlDocumentTest, WhitespaceOnlyTextAndCdataAreText) {
  const Document doc = Document::parse("<p> </p><p>a &amp; b</p><svg><![CDATA[c]]></svg>");
  const Node body = body_of(doc);
  ASSERT_EQ(body.child(0).child_count(), 1u);
  EXPECT_TRUE(body.child(0).child(0).is_text());
  EXPECT_EQ(body.child(0).text_content(), " ");
  // text_content joins descendant text in document order with no separators: " " + "a & b" + "c"
  // gives " a & bc". This shows entities are decoded and CDATA counts as text.
  EXPECT_EQ(body.text_content(), " a & bc");
  EXPECT_EQ(body.child(0).parent(), body);
  EXPECT_EQ(doc.root().parent(), std::nullopt);
}

TEST(HtmlDocumentTest, TagSpansAndQuirksMode) {
  const Document doc = Document::parse("<!DOCTYPE html><P class=x>a</P><br>");
  const Node p = *first_element(doc.root(), "p");
  // "<!DOCTYPE html>" is 15 bytes, so the start tag begins at 15, and "<P class=x>" is 11 bytes
  // long.
  EXPECT_EQ(p.start_tag(), (SourceSpan{15, 11}));
  // The end tag starts after the 'a': 15 + 11 + 1 = 27, and "</P>" is 4 bytes.
  EXPECT_EQ(p.end_tag(), (SourceSpan{27, 4}));
  EXPECT_EQ(first_element(doc.root(), "body")->start_tag(), std::nullopt);  // implied
  EXPECT_EQ(first_element(doc.root(), "br")->end_tag(), std::nullopt);
  EXPECT_FALSE(doc.quirks_mode());
  EXPECT_TRUE(Document::parse("<p>no doctype").quirks_mode());
  // gumbo never sets a fragment's mode; it must read as no-quirks, so that a
  // table closes an open paragraph.
  const Document frag = Document::parse_fragment("<p>a<table><tr><td>b</td></tr></table>");
  EXPECT_FALSE(frag.quirks_mode());
  // root, then html, then p: the p holds only "a", so the table closed the paragraph instead of
  // nesting inside it.
  EXPECT_EQ(frag.root().child(0).child(0).text_content(), "a");
}

TEST(HtmlDocumentTest, FragmentParsesAsBodyContent) {
  // A head element in a fragment stays where it is; a whole document would
  // move <title> into the head.
  const Document frag = Document::parse_fragment("<title>t</title><p>a</p><img src=x>");
  // The fragment root has exactly one child, html, and the trace shows body content directly under
  // it with no head or body element.
  ASSERT_EQ(frag.root().child_count(), 1u);
  const Node html = frag.root().child(0);
  EXPECT_EQ(html.name(), "html");
  EXPECT_EQ(trace(html), "+html +title 't' -title +p 'a' -p +img -img -html");
  // Even an empty fragment yields a document node and an html element.
  EXPECT_EQ(trace(Document::parse_fragment("").root()), "+#doc +html -html -#doc");
}

TEST(HtmlDocumentTest, DocumentsMoveAndOutliveTheirInput) {
  std::vector<Document> docs;
  for (int i = 0; i < 3; ++i) {
    std::string text = "<p>note " + std::to_string(i) + "</p>";
    // Each Document is moved into the vector, and vector growth moves the earlier ones again.
    docs.push_back(Document::parse(text));
    text.assign(text.size(), 'x');  // the tree keeps its own copy of the text
  }
  // The last document still reads its own text after its input has been overwritten and its
  // neighbours moved.
  EXPECT_EQ(body_of(docs[2]).text_content(), "note 2");
}

std::string nested(const char* tag, int depth) {
  std::string s;
  // Eight bytes per level is enough for the tags used here: "<span>" is 6 bytes and "<div>" is 5.
  s.reserve(static_cast<std::size_t>(depth) * 8);
  for (int i = 0; i < depth; ++i) s += tag;
  return s;
}

struct DeepResult {
  std::size_t elements = 0;
  std::size_t memory = 0;
};

// Parsing, walking and destroying the document all happen inside this call, so on the test thread
// every one of them runs within the small stack.
DeepResult parse_and_count(const std::string& text) {
  DeepResult r;
  const Document doc = Document::parse(text);
  Walker w(doc.root());
  while (auto step = w.next()) {
    // Counting only entering steps counts each element once.
    if (!step->leaving && step->node.is_element()) ++r.elements;
  }
  r.memory = doc.memory_used();
  return r;
}

// Carries the input and the result slot through pthread's single void* argument.
struct ThreadJob {
  const std::string* text;
  DeepResult result;
};

DeepResult parse_on_small_stack(const std::string& text) {
  ThreadJob job{&text, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 256 KiB, so any recursion that is proportional to tree depth would overflow here.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // A lambda with no captures converts to the plain function pointer that pthread_create needs.
  auto run = [](void* arg) -> void* {
    auto* j = static_cast<ThreadJob*>(arg);
    j->result = parse_and_count(*j->text);
    return nullptr;
  };
  EXPECT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  // job lives in this frame, so the join must finish before job.result is read or the function
  // returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return job.result;
}

// Unbounded, freeing such a tree recursively would overflow even the main
// thread's stack.
TEST(HtmlDocumentHostileTest, DeeplyNestedSpansParseAndReleaseOnAnyStack) {
  const std::string spans = nested("<span>", 400'000) + "deep";
  // With 400,000 spans, only kMaxTreeDepth spans are kept, plus the implied html, head and body.
  const std::size_t expected = kMaxTreeDepth + 3;  // html, head, body
  EXPECT_EQ(parse_and_count(spans).elements, expected);
  // The same count must come out of the 256 KiB thread, which shows the tree is built and freed
  // without deep recursion.
  EXPECT_EQ(parse_on_small_stack(spans).elements, expected);
  // The text beyond the depth cut still lands in the body.
  EXPECT_EQ(body_of(Document::parse(spans)).text_content(), "deep");
}

// A <frameset> after a deep body makes the parser itself free that body
// recursively, in the middle of the parse.
TEST(HtmlDocumentHostileTest, FramesetAfterDeepNestingDoesNotOverflow) {
  const std::string text = nested("<span>", 400'000) + "<frameset><frame></frameset>";
  const DeepResult r = parse_on_small_stack(text);
  // Once the frameset replaces the body, the spans are gone, leaving exactly four elements.
  EXPECT_EQ(r.elements, 4u);  // html, head, frameset, frame
}

// Without the error limit this input records gigabytes of error state.
TEST(HtmlDocumentHostileTest, DeeplyNestedDivsFinishWithBoundedMemory) {
  const DeepResult r = parse_and_count(nested("<div>", 20'000));
  EXPECT_EQ(r.elements, kMaxTreeDepth + 3);
  // 64 << 20 is 67,108,864 bytes, or 64 MiB.
  EXPECT_LT(r.memory, std::size_t{64} << 20);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Depth counts elements only, so the document node is not counted: html > body > p gives 3.
std::size_t deepest_element(const Document& doc) {
  std::size_t depth = 0, deepest = 0;
  Walker w(doc.root());
  while (auto step = w.next()) {
    if (!step->node.is_element()) continue;
    if (step->leaving) {
      --depth;
    } else {
      deepest = std::max(deepest, ++depth);
    }
  }
  return deepest;
}

// The parser walks its whole stack of open elements for each of these start
// tags, and reopens every unclosed formatting element at each block: unbounded,
// 100,000 levels take minutes and formatting reopened this way makes billions
// of elements. Bounded, each parses about as fast as a flat note of its size.
TEST(HtmlDocumentHostileTest, PathologicalNestingParsesAboutAsFastAsAFlatNote) {
  // The 30x factor plus 0.05 s of slack at the check allows for timing noise when both parses are
  // very short.
  constexpr double kGenerousFactor = 30;
  struct Case {
    const char* name;
    int levels;
    std::function<std::string(int)> level;  // the markup of level i, holding the text "x"
  };
  const Case cases[] = {
      {"list items", 50'000, [](int) { return "<ul><li>x"; }},
      {"list items", 100'000, [](int) { return "<ul><li>x"; }},
      {"divs", 100'000, [](int) { return "<div>x"; }},
      {"descriptions", 100'000, [](int) { return "<dl><dd>x"; }},
      {"quotes", 100'000, [](int) { return "<blockquote>x"; }},
      {"spans", 100'000, [](int) { return "<span>x"; }},
      {"formatting reopened at every block", 100'000,
       [](int i) { return "<div><b id=" + std::to_string(i) + ">x</div>"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " x " + std::to_string(c.levels));
    std::string text;
    for (int i = 0; i < c.levels; ++i) text += c.level(i);
    std::string flat;
    while (flat.size() < text.size()) flat += "<p>x</p>";

    auto start = std::chrono::steady_clock::now();
    const Document doc = Document::parse(text);
    const double nested_time = seconds_since(start);
    start = std::chrono::steady_clock::now();
    (void)Document::parse(flat);
    const double flat_time = seconds_since(start);

    EXPECT_LE(nested_time, kGenerousFactor * flat_time + 0.05) << nested_time << " s against " << flat_time;
    // Every level's single x must survive in order, so the body text is exactly levels copies of
    // 'x'.
    EXPECT_EQ(body_of(doc).text_content(), std::string(static_cast<std::size_t>(c.levels), 'x'));
    // Reopened formatting can stack up to kMaxOpenFormatting levels on top of a depth-limited
    // tree, so the bound adds both limits and a small constant.
    EXPECT_LE(deepest_element(doc), kMaxTreeDepth + kMaxOpenFormatting + 3);
  }
}

}  // namespace
}  // namespace brenik::html
