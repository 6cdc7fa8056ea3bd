#include "brenik/vault/parser.h"

#include <gtest/gtest.h>

#include "brenik/html/document.h"
#include "brenik/vault/format.h"

namespace brenik::vault {
namespace {

using namespace std::literals;
using Extra = MetaExtra;
using List = std::vector<std::string>;

ParsedNote parse(std::string_view text) {
  auto note = parse_note(text);
  EXPECT_TRUE(note.has_value());
  return note.value_or(ParsedNote{});
}

std::string head(std::string_view metas) { return "<html><head>" + std::string(metas) + "</head><body></body></html>"; }

TEST(ParserTest, EmptyTextIsAnEmptyNote) {
  const ParsedNote n = parse("");
  EXPECT_EQ(n.meta.version, "1");
  EXPECT_EQ(n.meta.title, "Untitled");
  EXPECT_EQ(n.meta.created, "");
  EXPECT_EQ(n.meta.modified, "");
  EXPECT_TRUE(n.meta.tags.empty());
  EXPECT_TRUE(n.meta.extra.empty());
  EXPECT_EQ(n.body, "");
  EXPECT_TRUE(n.links.empty());
}

TEST(ParserTest, WrittenNotesReadBackUnchanged) {
  NoteMeta meta{.version = "2", .title = R"(Say "hi" & <wave> 'now')", .created = "2024-01-01T00:00:00.5+00:00",
                .modified = "", .tags = {R"(a"b)", "x&y", "<z>"},
                .extra = {{"accent", "#fff"}, {R"(odd"name)", "v&<>\""}, {"", "empty key"}}};
  const std::string body = "<p>One &amp; <brenik-link target=\"a/b\">two</brenik-link></p>";
  const ParsedNote n = parse(serialize_note(meta, body));
  EXPECT_EQ(n.meta.version, meta.version);
  EXPECT_EQ(n.meta.title, meta.title);
  EXPECT_EQ(n.meta.created, meta.created);
  EXPECT_NE(n.meta.modified, "");
  EXPECT_EQ(n.meta.tags, meta.tags);
  EXPECT_EQ(n.meta.extra, meta.extra);
  EXPECT_EQ(n.body, body);
  EXPECT_EQ(n.links, List{"a/b"});
}

// A hand-made or imported note keeps its extra meta lines in their order on
// every write: reading and writing it back changes nothing but `modified`.
TEST(ParserTest, ExtraMetaKeepsTheFileOrder) {
  const std::vector<std::vector<std::pair<std::string, std::string>>> orders = {
      {{"zeta", "1"}, {"accent", "#123456"}, {"custom:author", "Ann"}, {"b", "2"}, {"a", "3"}},
      {{"subtitle", "S"}, {"cover", "c.png"}, {"accent", "red"}},
      {{"m", "x"}, {"", "empty"}, {"m2", "y"}, {"Z", "upper"}, {"0", "digit"}},
  };
  for (const auto& order : orders) {
    std::string lines;
    for (const auto& [name, value] : order) {
      lines += "  <meta name=\"brenik:" + name + "\" content=\"" + value + "\">\n";
    }
    const auto file = [&](const std::string& modified) {
      return "<!DOCTYPE html>\n<html>\n<head>\n"
             "  <meta name=\"brenik:version\" content=\"1\">\n"
             "  <meta name=\"brenik:title\" content=\"Hand made\">\n"
             "  <meta name=\"brenik:created\" content=\"2024-01-02T03:04:05+00:00\">\n"
             "  <meta name=\"brenik:modified\" content=\"" + modified + "\">\n"
             "  <meta name=\"brenik:tags\" content=\"a,b\">\n" + lines +
             "</head>\n<body>\n<p>Body</p>\n</body>\n</html>";
    };
    const std::string original = file("2024-01-02T03:04:05+00:00");
    std::string text = original;
    for (int write = 0; write < 3; ++write) {
      const ParsedNote n = parse(text);
      text = serialize_note(n.meta, n.body);
    }
    const std::string modified = parse(text).meta.modified;
    EXPECT_EQ(text, file(modified)) << lines;
  }

  // A name that comes again keeps its first place with the later value; a
  // new name goes after the others.
  const ParsedNote n = parse(head(R"(<meta name="brenik:b" content="1"><meta name="brenik:a" content="2">)"
                                  R"(<meta name="brenik:b" content="3">)"));
  EXPECT_EQ(n.meta.extra, (Extra{{"b", "3"}, {"a", "2"}}));
  Extra more = n.meta.extra;
  more.insert_or_assign("0", "new");
  more.insert_or_assign("a", "changed");
  EXPECT_EQ(more, (Extra{{"b", "3"}, {"a", "changed"}, {"0", "new"}}));
  EXPECT_NE(more, (Extra{{"a", "changed"}, {"b", "3"}, {"0", "new"}}));
}

TEST(ParserTest, MetaCollectionRules) {
  struct Case {
    std::string text;
    std::string title;
    Extra extra;
  };
  const Case cases[] = {
      // The later of two elements with one name wins.
      {head(R"(<meta name="brenik:title" content="A"><meta name="brenik:title" content="B">)"), "B", {}},
      // One in the body counts like one in the head.
      {R"(<head></head><body><p><meta name="brenik:title" content="In body"></p></body>)", "In body", {}},
      // Attribute names ignore case; the name's value does not.
      {head(R"(<meta NAME="brenik:title" Content="Upper attrs">)"), "Upper attrs", {}},
      {head(R"(<meta name="Brenik:title" content="X"><meta name="BRENIK:tags" content="t">)"), "Untitled", {}},
      // Both attributes are needed; entities are decoded.
      {head(R"(<meta name="brenik:title"><meta content="x"><meta name="brenik:k" content="a &amp; b">)"),
       "Untitled",
       {{"k", "a & b"}}},
      // A present but empty title is kept; "brenik:" alone is the empty key.
      {head(R"(<meta name="brenik:title" content=""><meta name="brenik:" content="e">)"), "", {{"", "e"}}},
      {head(R"(<meta name="brenik:x" content="1"><meta name="brenik:x" content="2"><meta name="og:y" content="3">)"),
       "Untitled",
       {{"x", "2"}}},
  };
  for (const auto& c : cases) {
    const ParsedNote n = parse(c.text);
    EXPECT_EQ(n.meta.title, c.title) << c.text;
    EXPECT_EQ(n.meta.extra, c.extra) << c.text;
    EXPECT_TRUE(n.meta.tags.empty()) << c.text;
  }
}

TEST(ParserTest, TitleFallsBackToTheTitleElement) {
  struct Case {
    std::string text;
    std::string title;
  };
  const Case cases[] = {
      {"<title>  Hello  </title>", "Hello"},
      {"<title>\xC2\xA0\xE3\x80\x80Hello world\t\n</title>", "Hello world"},  // no-break and ideographic space
      {"<title>a &amp; b</title>", "a & b"},
      {"<title>   </title>", "Untitled"},
      {"<title></title><title>Second</title>", "Untitled"},  // only the first counts
      {"<p>no title</p>", "Untitled"},
      {R"(<title>Element</title><meta name="brenik:title" content="Meta">)", "Meta"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).meta.title, c.title) << c.text;
}

TEST(ParserTest, TagsAreSplitTrimmedAndEmptyOnesDropped) {
  struct Case {
    std::string content;
    List tags;
  };
  const Case cases[] = {
      {"a, b,,c ", {"a", "b", "c"}},
      {"x,x", {"x", "x"}},
      {"", {}},
      {" , ,", {}},
      {"\xE3\x80\x80one\xC2\xA0,two words", {"one", "two words"}},
      {"a &quot;q&quot;", {"a \"q\""}},
  };
  for (const auto& c : cases) {
    const ParsedNote n = parse(head(R"(<meta name="brenik:tags" content=")" + c.content + "\">"));
    EXPECT_EQ(n.meta.tags, c.tags) << c.content;
    EXPECT_TRUE(n.meta.extra.empty());
  }
}

TEST(ParserTest, BodyIsCutFromTheRawTextBetweenTheMarkers) {
  const std::string dotted_i = "\xC4\xB0";  // U+0130: longer when lower-cased by Unicode rules
  struct Case {
    std::string text;
    std::string body;
  };
  const Case cases[] = {
      {"<html><body>\n  <p>x &amp; y</p>\n</body></html>", "<p>x &amp; y</p>"},
      {"<BODY>upper</BODY>", "upper"},
      {"<bOdY>mixed</BoDy>", "mixed"},
      {"<body></body>", ""},
      {"<body>\xC2\xA0\xE3\x80\x80 x \t\n</body>", "x"},
      {"<head><title>" + dotted_i + dotted_i + "</title></head><body>" + dotted_i + "ok</body>", dotted_i + "ok"},
      // First start marker, last end marker.
      {"<body>a<body>b</body>c</body>d", "a<body>b</body>c"},
      // Missing or out of order: the whole text, untrimmed.
      {"  just text  ", "  just text  "},
      {" <body>no end ", " <body>no end "},
      {" no start</body> ", " no start</body> "},
      {"</body>x<body>", "</body>x<body>"},
      {"<body", "<body"},
      // A body tag with attributes is a start marker too.
      {R"(<body class="x">attrs</body>)", "attrs"},
      {"<BODY\n\tid=x data-y>ws</body>", "ws"},
      {R"(<body title="a>b" alt='c>d'>quoted</body>)", "quoted"},
      {R"(<body a=x"y>unquoted</body>)", "unquoted"},
      {"<body/>slash</body>", "slash"},
      {"<bodyx>no marker</body>", "<bodyx>no marker</body>"},
      {"<body-x>a<body>b</body>", "b"},
      {R"(<body class="open>never closed</body>)", R"(<body class="open>never closed</body>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).body, c.body) << c.text;
}

// Rewriting a note whose body tag has attributes must replace its metadata,
// not nest the old document inside the new body.
TEST(ParserTest, RewritingANoteWithBodyAttributesKeepsOneDocument) {
  const std::string original =
      "<!DOCTYPE html>\n<html>\n<head>\n  <meta name=\"brenik:title\" content=\"Old\">\n</head>\n"
      "<body class=\"x\">\n<p>Text</p>\n</body>\n</html>";
  ParsedNote first = parse(original);
  ASSERT_EQ(first.body, "<p>Text</p>");
  first.meta.title = "New";
  const ParsedNote second = parse(serialize_note(first.meta, first.body));
  EXPECT_EQ(second.meta.title, "New");
  EXPECT_EQ(second.body, "<p>Text</p>");
}

TEST(ParserTest, LinksInDocumentOrderWithDuplicates) {
  const ParsedNote n = parse(
      "<body><p><brenik-link target=\"b\">1</brenik-link> <BRENIK-LINK TARGET=\"a\">2</BRENIK-LINK>"
      "<brenik-link>no target</brenik-link><brenik-link target=\"b\">3</brenik-link>"
      "<brenik-link target=\" spaced.html \"></brenik-link><brenik-link target=\"\"></brenik-link></p></body>");
  EXPECT_EQ(n.links, (List{"b", "a", "b", " spaced.html ", ""}));

  // A NUL in a tag name is part of the name, so neither of the first two is a link.
  const html::Document doc = html::Document::parse(
      "<brenik-linkx target=no><brenik-link\0 target=nul><brenik-link target=yes>"sv);
  EXPECT_EQ(extract_links(doc), List{"yes"});
}

TEST(ParserTest, InvalidUtf8AndNulBytesStillParse) {
  const std::string text = std::string("<meta name=\"brenik:title\" content=\"a\xFF\0b\">"sv) + "<body>\xC3</body>";
  const ParsedNote n = parse(text);
  EXPECT_EQ(n.body, "\xC3");
  EXPECT_FALSE(n.meta.title.empty());
}

}  // namespace
}  // namespace brenik::vault
