#include "cmd/import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "brenik/vault/parser.h"

namespace brenik::cli::cmd::import {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;

TEST(FrontMatter, Split) {
  struct Case {
    const char* text;
    std::optional<std::string> block;  // nullopt: no front matter, the whole text is Markdown
    const char* markdown;
  };
  const Case cases[] = {
      {"---\ntitle: a\n---\nbody", "title: a", "body"},
      {"---\ntitle: a\n---\n", "title: a", ""},
      {"---\r\ntitle: a\r\n---\r\nbody\r\n", "title: a", "body\r\n"},
      {"---\ntitle: a\r\n---\r\nbody", "title: a", "body"},
      {"---\r\ntitle: a\n---\nbody", "title: a", "body"},
      {"---\na\n----\nb\n---\nc", "a\n----\nb", "c"},
      {"---\n---\nbody", std::nullopt, "---\n---\nbody"},
      {"---\r\n---\r\nbody", std::nullopt, "---\r\n---\r\nbody"},
      {"---\ntitle: a\n", std::nullopt, "---\ntitle: a\n"},
      {"---\ntitle: a\n---", std::nullopt, "---\ntitle: a\n---"},
      {" ---\ntitle: a\n---\nb", std::nullopt, " ---\ntitle: a\n---\nb"},
      {"--- \ntitle: a\n---\nb", std::nullopt, "--- \ntitle: a\n---\nb"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const Split s = split_front_matter(c.text);
    if (c.block) {
      ASSERT_TRUE(s.front_matter) << c.text;
      EXPECT_EQ(*s.front_matter, *c.block) << c.text;
    } else {
      EXPECT_FALSE(s.front_matter) << c.text;
    }
    EXPECT_EQ(s.markdown, c.markdown) << c.text;
  }
}

TEST(FrontMatter, Fields) {
  const FrontMatter fm = read_front_matter(
      "title: \"Weekly plan\"\n"
      "tags: [\"work\", \"home\",]\n"
      "author: Ann\n"
      "created: 2020-01-01\n"
      "modified: 2020-01-02\n"
      "no colon here\n"
      "  accent : \"#ff0000\"  \r\n"
      "cover: img.png\n"
      "Title: other\n"
      "url: https://example.org/x\n");
  EXPECT_EQ(fm.title, "Weekly plan");
  EXPECT_THAT(fm.tags, ElementsAre("work", "home"));
  EXPECT_THAT(fm.custom, ElementsAre(Pair("custom:author", "Ann"), Pair("custom:accent", "#ff0000"),
                                     Pair("custom:cover", "img.png"), Pair("custom:Title", "other"),
                                     Pair("custom:url", "https://example.org/x")));
}

TEST(FrontMatter, Tags) {
  struct Case {
    const char* block;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"tags: a, b,", {"a", "b", ""}},
      {"tags: \"a\", b", {"\"a\"", "b"}},
      {"tags: [a, , \" b \"]", {"a", " b "}},
      {"tags: []", {}},
      {"tags: [x", {"[x"}},
      {"tags: a\ntags:", {"a"}},
      {"tags: a\ntags: b", {"b"}},
      {"tags: a\ntags: []", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_front_matter(c.block).tags, c.tags) << c.block;
}

TEST(FrontMatter, TitleQuotesAndEmptyValue) {
  EXPECT_EQ(read_front_matter("title: say \"hi\" now").title, "say \"hi\" now");
  EXPECT_EQ(read_front_matter("title: \"\"\"x\"\"").title, "x");
  EXPECT_EQ(read_front_matter("title:").title, "");
  EXPECT_EQ(read_front_matter("author: a").title, std::nullopt);
}

TEST(Links, EmbedsAndWikiLinks) {
  struct Case {
    const char* markdown;
    const char* rewritten;
  };
  const Case cases[] = {
      {"See [[ideas/plan|the plan]].", "See <brenik-link target=\"ideas/plan\">the plan</brenik-link>."},
      {"[[ideas/plan]]", "<brenik-link target=\"ideas/plan\">ideas/plan</brenik-link>"},
      {"![[diagram.png]]", "<brenik-link target=\"diagram.png\">diagram.png</brenik-link>"},
      {"[[a\"b&c|x<y]]", "<brenik-link target=\"a&quot;b&amp;c\">x<y</brenik-link>"},
      {"[[ spaced ]] [[a|b|c]]", "<brenik-link target=\" spaced \"> spaced </brenik-link> "
                                 "<brenik-link target=\"a\">b|c</brenik-link>"},
      {"[[]] [[a|]] [x] [[unclosed", "[[]] [[a|]] [x] [[unclosed"},
      {"[[één]]", "<brenik-link target=\"één\">één</brenik-link>"},
  };
  for (const auto& c : cases) {
    const std::string md = has_embed(c.markdown) ? rewrite_embeds(c.markdown) : c.markdown;
    EXPECT_EQ(rewrite_wiki_links(md), c.rewritten) << c.markdown;
  }
  EXPECT_TRUE(has_embed("text ![[a.png]] more"));
  EXPECT_FALSE(has_embed("text [[a.png]] !x"));
}

TEST(Markdown, ExtensionsAndRawHtml) {
  const std::string html = markdown_to_html(
      "| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~\n\n- [ ] todo\n- [x] done\n\n"
      "Note[^1].\n\n[^1]: the note\n\n<span class=\"k\">raw</span> and "
      "<brenik-link target=\"x\">x</brenik-link>\n");
  EXPECT_THAT(html, HasSubstr("<table>"));
  EXPECT_THAT(html, HasSubstr("<td>1</td>"));
  EXPECT_THAT(html, HasSubstr("<del>gone</del>"));
  EXPECT_THAT(html, HasSubstr("type=\"checkbox\""));
  EXPECT_THAT(html, HasSubstr("checked"));
  EXPECT_THAT(html, Not(HasSubstr("footnote")));
  EXPECT_THAT(html, HasSubstr("<span class=\"k\">raw</span>"));
  EXPECT_THAT(html, HasSubstr("<brenik-link target=\"x\">x</brenik-link>"));
}

TEST(Convert, PlainFileIsAOneLineNote) {
  const Converted c = convert("Hello *you*\n", "plan", "2024-05-01T12:00:00+00:00");
  EXPECT_FALSE(c.had_embed);
  EXPECT_EQ(c.text,
            "<!DOCTYPE html><html><head><meta name=\"brenik:version\" content=\"1\">"
            "<meta name=\"brenik:title\" content=\"plan\">"
            "<meta name=\"brenik:created\" content=\"2024-05-01T12:00:00+00:00\">"
            "<meta name=\"brenik:modified\" content=\"2024-05-01T12:00:00+00:00\">"
            "</head><body><p>Hello <em>you</em></p>\n</body></html>");
}

// What the import writes is read back by the note reader as the front matter said.
TEST(Convert, ReadsBackThroughTheNoteReader) {
  const Converted c = convert(
      "---\r\ntitle: \"A \"quoted\" & <odd> title\"\r\ntags: [work, home]\r\nauthor: Ann\r\n"
      "accent: \"#123456\"\r\ncreated: 1999-01-01\r\n---\r\n"
      "See [[ideas/plan|the plan]] and ![[diagram.png]] and ![[b.png]].\r\n",
      "file", "2024-05-01T12:00:00.5+00:00");
  EXPECT_TRUE(c.had_embed);
  auto parsed = vault::parse_note(c.text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->meta.version, "1");
  EXPECT_EQ(parsed->meta.title, "A \"quoted\" & <odd> title");
  EXPECT_EQ(parsed->meta.created, "2024-05-01T12:00:00.5+00:00");
  EXPECT_EQ(parsed->meta.modified, parsed->meta.created);
  EXPECT_THAT(parsed->meta.tags, ElementsAre("work", "home"));
  EXPECT_EQ(parsed->meta.extra.at("custom:author"), "Ann");
  EXPECT_EQ(parsed->meta.extra.at("custom:accent"), "#123456");
  EXPECT_EQ(parsed->meta.extra.count("accent"), 0u);
  EXPECT_THAT(parsed->links, ElementsAre("ideas/plan", "diagram.png", "b.png"));
  EXPECT_THAT(parsed->body, HasSubstr("<brenik-link target=\"ideas/plan\">the plan</brenik-link>"));
}

TEST(Convert, PlainTagListKeepsItsEmptyPiece) {
  const Converted c = convert("---\ntags: a, b,\n---\nx", "f", "2024-05-01T12:00:00+00:00");
  EXPECT_THAT(c.text, HasSubstr("<meta name=\"brenik:tags\" content=\"a,b,\">"));
  auto parsed = vault::parse_note(c.text);
  ASSERT_TRUE(parsed);
  EXPECT_THAT(parsed->meta.tags, ElementsAre("a", "b"));
}

}  // namespace
}  // namespace brenik::cli::cmd::import
