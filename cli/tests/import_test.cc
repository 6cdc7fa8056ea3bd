/*
 * Tests the Markdown import at two levels. The first namespace calls the conversion steps
 * directly. split_front_matter cuts a leading block between --- lines off the text.
 * read_front_matter turns that block into a title, tags and custom entries. markdown_to_html
 * renders the body and turns wiki links and embeds into brenik-link elements, resolving targets
 * through a LinkResolver when one is given. convert wraps the result in a full note whose metadata
 * the vault's note reader reads back. The second namespace runs the import command on folders
 * built beside the vault and checks rows, warnings, notes written and index rows.
 */
#include "cmd/import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brenik/vault/parser.h"
#include "cli_harness.h"

namespace brenik::cli::cmd::import {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;

// The opening and closing lines must be exactly "---", with LF or CR LF endings freely mixed. A
// "----" line is content. An empty block, a block with no closing line ending, or an opener with
// leading or trailing space means no front matter, and the text is returned unchanged. The body
// keeps its own line endings.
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
  // A case with no block only checks that nothing was split off. In both kinds of case the
  // Markdown part is compared.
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

// Keys and values are trimmed, a trailing CR included, and one pair of surrounding quotes is
// removed. A line with no colon is ignored. The value starts after the first colon, so the url
// keeps its own. Keys other than title, tags, created and modified become custom entries in file
// order, "Title" among them since case counts.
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

// The plain comma form keeps quotes and a trailing empty piece. The bracket form strips quotes,
// drops empty pieces and keeps spaces inside quotes. An unclosed bracket is read as one plain tag.
// A later tags line replaces an earlier one, but an empty later value leaves it alone.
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

// Inner quotes stay when they do not wrap the value. A run of several leading and trailing quotes
// is stripped to give "x". An empty value gives an empty title rather than none, and no title key
// gives nullopt.
TEST(FrontMatter, TitleQuotesAndEmptyValue) {
  EXPECT_EQ(read_front_matter("title: say \"hi\" now").title, "say \"hi\" now");
  EXPECT_EQ(read_front_matter("title: \"\"\"x\"\"").title, "x");
  EXPECT_EQ(read_front_matter("title:").title, "");
  EXPECT_EQ(read_front_matter("author: a").title, std::nullopt);
}

// One paragraph's HTML for Markdown without a resolver: targets as written.
TEST(Links, EmbedsAndWikiLinks) {
  struct Case {
    const char* markdown;
    const char* html;
    bool embed = false;
  };
  // An embed renders the same element as a plain link and only sets had_embed. The alias starts
  // after the first bar, and later bars stay in it. Targets and text are HTML-escaped and their
  // spaces kept. An empty target or an empty alias leaves the text as written.
  const Case cases[] = {
      {"See [[ideas/plan|the plan]].", "<p>See <brenik-link target=\"ideas/plan\">the plan</brenik-link>.</p>\n"},
      {"[[ideas/plan]]", "<p><brenik-link target=\"ideas/plan\">ideas/plan</brenik-link></p>\n"},
      {"![[diagram.png]] ![[b.png]]",
       "<p><brenik-link target=\"diagram.png\">diagram.png</brenik-link> "
       "<brenik-link target=\"b.png\">b.png</brenik-link></p>\n",
       true},
      {"[[a\"b&c|x<y]]", "<p><brenik-link target=\"a&quot;b&amp;c\">x&lt;y</brenik-link></p>\n"},
      {"[[ spaced ]] [[a|b|c]]",
       "<p><brenik-link target=\" spaced \"> spaced </brenik-link> <brenik-link target=\"a\">b|c</brenik-link></p>\n"},
      {"[[]] [[a|]] [x] [[unclosed", "<p>[[]] [[a|]] [x] [[unclosed</p>\n"},
      {"[[\xC3\xA9\xC3\xA9n]]", "<p><brenik-link target=\"\xC3\xA9\xC3\xA9n\">\xC3\xA9\xC3\xA9n</brenik-link></p>\n"},
      // The content is Markdown, and emphasis around a link parses as around its text.
      {"[[a|*b* c]] *[[d]]* **[[e|f]]**",
       "<p><brenik-link target=\"a\"><em>b</em> c</brenik-link> <em><brenik-link target=\"d\">d</brenik-link></em> "
       "<strong><brenik-link target=\"e\">f</brenik-link></strong></p>\n"},
      // The placeholder's own character in a file is text like any other.
      {"\xE2\xB8\xA8" "0\xE2\xB8\xA9 [[a]]",
       "<p>\xE2\xB8\xA8" "0\xE2\xB8\xA9 <brenik-link target=\"a\">a</brenik-link></p>\n"},
  };
  // markdown_to_html is called without a context here, so targets are kept exactly as written.
  for (const auto& c : cases) {
    const Body body = markdown_to_html(c.markdown);
    EXPECT_EQ(body.html, c.html) << c.markdown;
    EXPECT_EQ(body.had_embed, c.embed) << c.markdown;
  }
}

// Code is left as written, and so is a link whose ends land apart.
TEST(Links, CodeAndSplitLinksStayAsWritten) {
  // Code spans, fences, indented blocks and the info string keep the bracket syntax, and had_embed
  // stays false even for ![[...]] in code. A link split by a code span, a paragraph break or a
  // newline in its target stays literal, as does one inside link titles, alt text or destinations.
  struct Case {
    const char* markdown;
    const char* html;
  };
  const Case cases[] = {
      {"`[[a]]` and ``![[b.png]] [[c|d]]``",
       "<p><code>[[a]]</code> and <code>![[b.png]] [[c|d]]</code></p>\n"},
      {"```[[info]]\n[[a]] ![[b]]\n[[c|d]]\n```\n",
       "<pre><code class=\"language-[[info]]\">[[a]] ![[b]]\n[[c|d]]\n</code></pre>\n"},
      {"    [[a]] <x>\n", "<pre><code>[[a]] &lt;x&gt;\n</code></pre>\n"},
      {"- item\n\n      [[a]]\n", "<ul>\n<li>\n<p>item</p>\n<pre><code>[[a]]\n</code></pre>\n</li>\n</ul>\n"},
      // A code span that starts inside a link's text takes its closing brackets.
      {"[[a `b]]` c", "<p>[[a <code>b]]</code> c</p>\n"},
      {"[[a\n\nb]]", "<p>[[a</p>\n<p>b]]</p>\n"},
      {"[x](u \"[[a]]\") ![alt [[a]]](i.png) [y](<[[a]]>)",
       "<p><a href=\"u\" title=\"[[a]]\">x</a> <img src=\"i.png\" alt=\"alt [[a]]\" /> "
       "<a href=\"%5B%5Ba%5D%5D\">y</a></p>\n"},
      {"[[a\nb|c]]", "<p>[[a\nb|c]]</p>\n"},
      // Prose around code still links.
      {"[[a]] `x` [[b|`c`]]",
       "<p><brenik-link target=\"a\">a</brenik-link> <code>x</code> "
       "<brenik-link target=\"b\"><code>c</code></brenik-link></p>\n"},
  };
  for (const auto& c : cases) {
    const Body body = markdown_to_html(c.markdown);
    EXPECT_EQ(body.html, c.html) << c.markdown;
    EXPECT_FALSE(body.had_embed) << c.markdown;
  }
}

// Raw HTML passes through, links inside it included, and a table cell holds
// a link with an alias written with the table's escaped bar.
TEST(Links, RawHtmlAndTables) {
  // The resolver knows only notes/plan, so the bare "plan" becomes notes/plan in both the raw HTML
  // and the table, while the unknown "x" stays as written. The escaped bar in a table cell serves
  // as the alias separator.
  const LinkResolver resolver({"notes/plan"});
  const Body body = markdown_to_html(
      "<div class=\"k\">[[plan]]</div>\n\n| a | b |\n|---|---|\n| [[plan\\|the plan]] | [[x|y]] |\n",
      LinkContext{&resolver, "top"});
  EXPECT_EQ(body.html,
            "<div class=\"k\"><brenik-link target=\"notes/plan\">plan</brenik-link></div>\n"
            "<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
            "<td><brenik-link target=\"notes/plan\">the plan</brenik-link></td>\n"
            "<td><brenik-link target=\"x\">y</brenik-link></td>\n</tr>\n</tbody>\n</table>\n");
}

// Tables, strikethrough and task lists are on. Footnotes are off, so no footnote markup appears.
// Raw HTML, a brenik-link written by hand among it, passes through as written.
TEST(Markdown, ExtensionsAndRawHtml) {
  const std::string html = markdown_to_html(
      "| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~\n\n- [ ] todo\n- [x] done\n\n"
      "Note[^1].\n\n[^1]: the note\n\n<span class=\"k\">raw</span> and "
      "<brenik-link target=\"x\">x</brenik-link>\n").html;
  EXPECT_THAT(html, HasSubstr("<table>"));
  EXPECT_THAT(html, HasSubstr("<td>1</td>"));
  EXPECT_THAT(html, HasSubstr("<del>gone</del>"));
  EXPECT_THAT(html, HasSubstr("type=\"checkbox\""));
  EXPECT_THAT(html, HasSubstr("checked"));
  EXPECT_THAT(html, Not(HasSubstr("footnote")));
  EXPECT_THAT(html, HasSubstr("<span class=\"k\">raw</span>"));
  EXPECT_THAT(html, HasSubstr("<brenik-link target=\"x\">x</brenik-link>"));
}

// With no front matter the title comes from the name argument, created and modified both get the
// timestamp argument, and no tags meta is written. The body's trailing newline from rendering is
// kept before </body>.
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

// Every front matter entry is written, escaped, in file order: a key given
// twice gives two entries, unlike the note reader's merged view.
TEST(Convert, FrontMatterEntriesAreWrittenAsTheFileHasThem) {
  // Names and values are escaped in attributes. Tags are joined with commas without their quotes.
  // The second author follows the first, not merged with it.
  const Converted c = convert(
      "---\nauthor: Ann\ntitle: \"R&D <notes>\"\ntags: [a, \"b\"]\nk\"&: v<>\"\nauthor: Bob\n---\n[[x]]\n", "f",
      "2024-05-01T12:00:00.25+00:00");
  EXPECT_EQ(c.text,
            "<!DOCTYPE html><html><head><meta name=\"brenik:version\" content=\"1\">"
            "<meta name=\"brenik:title\" content=\"R&amp;D &lt;notes&gt;\">"
            "<meta name=\"brenik:created\" content=\"2024-05-01T12:00:00.25+00:00\">"
            "<meta name=\"brenik:modified\" content=\"2024-05-01T12:00:00.25+00:00\">"
            "<meta name=\"brenik:tags\" content=\"a,b\">"
            "<meta name=\"brenik:custom:author\" content=\"Ann\">"
            "<meta name=\"brenik:custom:k&quot;&amp;\" content=\"v&lt;&gt;\">"
            "<meta name=\"brenik:custom:author\" content=\"Bob\">"
            "</head><body><p><brenik-link target=\"x\">x</brenik-link></p>\n</body></html>");
}

// What the import writes is read back by the note reader as the front matter said.
TEST(Convert, ReadsBackThroughTheNoteReader) {
  // CR LF front matter with quotes, escapes and an embed must survive a round trip through
  // vault::parse_note. The created date written in the front matter is not used: created and
  // modified both come from the argument.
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
  // Custom entries are stored only under the "custom:" prefix, so the bare key is absent.
  EXPECT_EQ(parsed->meta.extra.count("accent"), 0u);
  EXPECT_THAT(parsed->links, ElementsAre("ideas/plan", "diagram.png", "b.png"));
  EXPECT_THAT(parsed->body, HasSubstr("<brenik-link target=\"ideas/plan\">the plan</brenik-link>"));
}

// The written tag text keeps the plain list's empty last piece ("a,b,"), and the note reader drops
// it when reading.
TEST(Convert, PlainTagListKeepsItsEmptyPiece) {
  const Converted c = convert("---\ntags: a, b,\n---\nx", "f", "2024-05-01T12:00:00+00:00");
  EXPECT_THAT(c.text, HasSubstr("<meta name=\"brenik:tags\" content=\"a,b,\">"));
  auto parsed = vault::parse_note(c.text);
  ASSERT_TRUE(parsed);
  EXPECT_THAT(parsed->meta.tags, ElementsAre("a", "b"));
}

}  // namespace
}  // namespace brenik::cli::cmd::import

namespace brenik::cli::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

// A Markdown folder beside the vault: front matter (LF and CR LF), nested
// folders, wiki links with and without aliases, embeds, a hidden folder, and
// files that are not Markdown.
const std::map<std::string, std::string> kFixture = {
    {"plan.md", "Hello plan\n"},
    {"weekly.md",
     "---\ntitle: \"Weekly plan\"\ntags: [\"work\", \"home\",]\nauthor: Ann\ncreated: 1999-01-01\n---\n"
     "See [[ideas/plan|the plan]] and [[plan]].\n"},
    {"ideas/plan.md", "---\r\ntitle: Ideas\r\n---\r\nCR LF *front matter*\r\n"},
    {"ideas/deep/embed.md", "![[diagram.png]] and ![[b.png]]\n"},
    {".drafts/d.md", "draft\n"},
    {"README.MD", "not imported\n"},
    {"notes.markdown", "not imported\n"},
    {"c.txt", "not imported\n"},
};

// Writes each file in binary mode so CR LF endings survive, creating parent folders first. Returns
// the absolute source path under the sandbox root, beside the vault.
std::string make_source(const Sandbox& sb, const std::map<std::string, std::string>& files,
                        const std::string& name = "src") {
  const std::string src = sb.root() + "/" + name;
  for (const auto& [rel, content] : files) {
    std::filesystem::create_directories(std::filesystem::path(src + "/" + rel).parent_path());
    std::ofstream(src + "/" + rel, std::ios::binary) << content;
  }
  return src;
}

// Builds an expected output line verbatim: key order source, target, status, then warnings given
// as already-quoted JSON strings joined by commas.
std::string row(const std::string& source, const std::string& target, const std::string& status,
                const std::string& warnings = "") {
  return "{\"source\":\"" + source + "\",\"target\":\"" + target + "\",\"status\":\"" + status + "\",\"warnings\":[" +
         warnings + "]}";
}
const std::string kEmbed = "\"embed syntax converted to brenik-link\"";
const std::string kExists = "\"target exists; use --force to overwrite\"";

// Gives the five rows the fixture yields. README.MD, notes.markdown and c.txt are not imported,
// but the hidden .drafts folder is. On a repeat run each row gains the exists warning, and the
// embed note lists its embed warning first.
std::vector<std::string> fixture_rows(const std::string& src, const std::string& status, bool existing) {
  const std::string exists = existing ? kExists : "";
  return {row(src + "/plan.md", "plan.html", status, exists),
          row(src + "/weekly.md", "weekly.html", status, exists),
          row(src + "/ideas/plan.md", "ideas/plan.html", status, exists),
          row(src + "/ideas/deep/embed.md", "ideas/deep/embed.html", status, existing ? kEmbed + "," + kExists : kEmbed),
          row(src + "/.drafts/d.md", ".drafts/d.html", status, exists)};
}

// The files in the vault, outside its index folder, sorted.
std::vector<std::string> files_on_disk(const Sandbox& sb) {
  // Walks the whole vault, keeps regular files whose relative path does not start with .brenik,
  // and sorts them so they compare with note_paths.
  std::vector<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sb.vault())) {
    const std::string rel = std::filesystem::relative(entry.path(), sb.vault()).string();
    if (entry.is_regular_file() && !rel.starts_with(".brenik")) on_disk.push_back(rel);
  }
  std::sort(on_disk.begin(), on_disk.end());
  return on_disk;
}

// EXPECT rather than ASSERT, so a note that does not parse yields an empty ParsedNote and the
// calling test goes on with its remaining checks.
vault::ParsedNote parsed(const Sandbox& sb, const std::string& rel) {
  auto note = vault::parse_note(sb.read(rel));
  EXPECT_TRUE(note);
  return note ? *note : vault::ParsedNote{};
}

// Three runs in one sandbox: a first import, a second that must skip every file without changing
// anything, and a forced one that rewrites them all.
TEST(ImportCommand, FixtureFolderThenAgainWithoutAndWithForce) {
  Sandbox sb;
  const std::string src = make_source(sb, kFixture);
  const auto first = sb.in_vault({"import", src});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_THAT(first.lines(), UnorderedElementsAreArray(fixture_rows(src, "created", false)));

  EXPECT_THAT(sb.note_paths(), ElementsAre(".drafts/d.html", "ideas/deep/embed.html", "ideas/plan.html", "plan.html",
                                           "weekly.html"));
  for (const char* absent : {"README.html", "README.MD", "notes.html", "c.html"}) EXPECT_FALSE(sb.exists(absent));
  // Link targets are recorded as written in the source: [[plan]] stays "plan" though ideas/plan.md
  // also exists, and embed targets count as links.
  EXPECT_THAT(sb.links(), ElementsAre("ideas/deep/embed.html -> b.png", "ideas/deep/embed.html -> diagram.png",
                                      "weekly.html -> ideas/plan", "weekly.html -> plan"));

  // Searchable text is the body without its markup, as the desktop indexes it.
  EXPECT_THAT(sb.query_index("SELECT body_text FROM notes WHERE path = 'ideas/plan.html'"),
              ElementsAre(::testing::StartsWith("CR LF front matter")));
  // A file with no front matter takes its title from its file name without .md, and its note
  // carries no tags meta at all.
  const auto plan = parsed(sb, "plan.html");
  EXPECT_EQ(plan.meta.title, "plan");
  EXPECT_EQ(plan.meta.created, plan.meta.modified);
  EXPECT_TRUE(plan.meta.tags.empty());
  EXPECT_THAT(sb.read("plan.html"), ::testing::Not(HasSubstr("brenik:tags")));
  const auto weekly = parsed(sb, "weekly.html");
  EXPECT_EQ(weekly.meta.title, "Weekly plan");
  EXPECT_THAT(weekly.meta.tags, ElementsAre("work", "home"));
  EXPECT_EQ(weekly.meta.extra.at("custom:author"), "Ann");
  // The created date from the front matter is ignored in favour of the import time.
  EXPECT_NE(weekly.meta.created, "1999-01-01");
  EXPECT_THAT(weekly.body, HasSubstr("<brenik-link target=\"ideas/plan\">the plan</brenik-link>"));
  EXPECT_THAT(weekly.body, HasSubstr("<brenik-link target=\"plan\">plan</brenik-link>"));
  EXPECT_EQ(parsed(sb, "ideas/plan.html").meta.title, "Ideas");
  EXPECT_THAT(parsed(sb, "ideas/plan.html").body, HasSubstr("<em>front matter</em>"));

  // The repeat run must report every file as skipped and leave the sandbox exactly as it was.
  const State before = sb.snapshot();
  const auto again = sb.in_vault({"import", src});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.lines(), UnorderedElementsAreArray(fixture_rows(src, "skipped", true)));
  EXPECT_TRUE(sb.snapshot() == before);

  // --force reports created again and writes a new modified time. The index still holds five
  // notes, with no duplicate rows.
  const auto forced = sb.in_vault({"import", src, "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_THAT(forced.lines(), UnorderedElementsAreArray(fixture_rows(src, "created", false)));
  EXPECT_NE(parsed(sb, "weekly.html").meta.modified, weekly.meta.modified);
  EXPECT_EQ(sb.note_paths().size(), 5u);
}

// Both a file and a folder at the target path count as existing. plan.html was written without a
// reindex, so the index ends up holding only the note the import wrote.
TEST(ImportCommand, ExistingNotesAreSkippedAndKept) {
  Sandbox sb;
  const std::string src = make_source(sb, {{"plan.md", "new"}, {"dir.md", "new"}, {"fresh.md", "new"}});
  sb.write("plan.html", note_html("Mine", "keep"));
  sb.mkdir("dir.html");
  const auto r = sb.in_vault({"import", src});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.lines(), UnorderedElementsAreArray({row(src + "/plan.md", "plan.html", "skipped", kExists),
                                                    row(src + "/dir.md", "dir.html", "skipped", kExists),
                                                    row(src + "/fresh.md", "fresh.html", "created")}));
  EXPECT_EQ(sb.read("plan.html"), note_html("Mine", "keep"));
  EXPECT_THAT(sb.note_paths(), ElementsAre("fresh.html"));
}

// A dry run prints the rows a real run would, the skip of the existing plan.html included, but
// creates neither notes nor the .brenik folder.
TEST(ImportCommand, DryRunWritesNothing) {
  Sandbox sb;
  const std::string src = make_source(sb, kFixture);
  sb.write("plan.html", "mine");
  const auto r = sb.in_vault({"import", src, "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto rows = fixture_rows(src, "created", false);
  rows[0] = row(src + "/plan.md", "plan.html", "skipped", kExists);
  EXPECT_THAT(r.lines(), UnorderedElementsAreArray(rows));
  EXPECT_FALSE(sb.exists(".brenik"));
  EXPECT_FALSE(sb.exists("weekly.html"));
  EXPECT_EQ(sb.read("plan.html"), "mine");
}

// With --fail-on-unsupported, an embed fails the run before the exists check and even with
// --dry-run, while an embed shown in code does not. A target in .brenik or behind a link out of
// the vault is refused, with nothing written there. --force onto a FIFO fails with io_error rather
// than blocking. A source that is missing, a file or below a file is an error, never an empty
// success.
TEST(ImportCommand, Failures) {
  run_cases({
      {.name = "embed with --fail-on-unsupported",
       .setup = [](Sandbox& sb) { make_source(sb, {{"e.md", "x ![[a.png]]"}}); },
       .args = {"import", "../src", "--fail-on-unsupported"},
       .status = 5,
       .err = "{\"error\":\"parse_error\",\"message\":\"Parse error: unsupported embed in ../src/e.md\",\"code\":5}"},
      {.name = "embed with --fail-on-unsupported, even when the target exists and with --dry-run",
       .setup = [](Sandbox& sb) {
         make_source(sb, {{"e.md", "![[a.png]]"}});
         sb.write("e.html", "mine");
       },
       .args = {"import", "../src", "--fail-on-unsupported", "--dry-run"},
       .status = 5,
       .err = "{\"error\":\"parse_error\",\"message\":\"Parse error: unsupported embed in ../src/e.md\",\"code\":5}"},
      {.name = "an embed shown as code is no embed, even with --fail-on-unsupported",
       .setup = [](Sandbox& sb) { make_source(sb, {{"e.md", "`![[a.png]]`\n\n```\n![[b.png]]\n```\n"}}); },
       .args = {"import", "../src", "--fail-on-unsupported"},
       .out = {row("../src/e.md", "e.html", "created")},
       .check = [](const Sandbox& sb) { EXPECT_THAT(sb.links(), ::testing::IsEmpty()); }},
      {.name = "into the index folder",
       .setup = [](Sandbox& sb) { make_source(sb, {{".brenik/x.md", "x"}}); },
       .args = {"import", "../src"},
       .status = 1,
       .err = "{\"error\":\"invalid_vault\",\"message\":\"Invalid vault path: Target is outside the vault: "
              ".brenik/x.html\",\"code\":1}"},
      {.name = "through a folder link that leads out of the vault",
       .setup = [](Sandbox& sb) {
         make_source(sb, {{"out/x.md", "x"}});
         std::filesystem::create_directory(sb.root() + "/elsewhere");
         sb.symlink("../elsewhere", "out");
       },
       .args = {"import", "../src"},
       .status = 1,
       .err = "{\"error\":\"invalid_vault\",\"message\":\"Invalid vault path: Target is outside the vault: "
              "out/x.html\",\"code\":1}",
       .check = [](const Sandbox& sb) { EXPECT_TRUE(std::filesystem::is_empty(sb.root() + "/elsewhere")); }},
      {.name = "--force onto a FIFO named like the note fails instead of waiting for a reader",
       .setup = [](Sandbox& sb) {
         make_source(sb, {{"p.md", "x"}});
         ASSERT_EQ(::mkfifo((sb.vault() + "/p.html").c_str(), 0644), 0);
       },
       .args = {"import", "../src", "--force"},
       .status = 4,
       .err = "{\"error\":\"io_error\",\"message\":\"IO error: {VAULT}/p.html is not a regular file\",\"code\":4}"},
      // A source that is no folder is an error, never a silent success.
      {.name = "missing source",
       .args = {"import", "../nowhere"},
       .status = 2,
       .err = "{\"error\":\"not_found\",\"message\":\"Note not found: ../nowhere\",\"code\":2}"},
      {.name = "missing source, dry run",
       .args = {"import", "/no-such-dir", "--dry-run"},
       .status = 2,
       .err = "{\"error\":\"not_found\",\"message\":\"Note not found: /no-such-dir\",\"code\":2}"},
      {.name = "a file as source",
       .setup = [](Sandbox& sb) { make_source(sb, {{"one.md", "x"}}); },
       .args = {"import", "../src/one.md"},
       .status = 4,
       .err = "{\"error\":\"io_error\",\"message\":\"IO error: ../src/one.md: Not a directory (os error 20)\","
              "\"code\":4}"},
      {.name = "below a file",
       .setup = [](Sandbox& sb) { make_source(sb, {{"one.md", "x"}}); },
       .args = {"import", "../src/one.md/x"},
       .status = 2,
       .err = "{\"error\":\"not_found\",\"message\":\"Note not found: ../src/one.md/x\",\"code\":2}"},
  });
}

// Among good notes, each source that cannot become a note is named once and
// left out, and the import goes on: a body that is not UTF-8, a name that is
// not (it would be written under one name and reported under another), a
// file over the cap, a FIFO, a folder nested past the longest path. What is
// written, printed and indexed agree.
TEST(ImportCommand, SkipsWhatCannotBeANoteAndImportsTheRest) {
  // The same tree runs both as a real import and as a dry run, and each must give the same
  // warnings and the same 30 targets.
  for (const bool dry_run : {false, true}) {
    SCOPED_TRACE(dry_run ? "dry run" : "import");
    Sandbox sb;
    // latin.md has a byte that is not valid UTF-8 in its body, and the second file has one in its
    // name.
    std::map<std::string, std::string> files{{"latin.md", "caf\xe9\n"}, {"bad\xff.md", "fine text\n"}};
    for (int i = 0; i < 30; ++i) files["n" + std::to_string(i) + ".md"] = "note " + std::to_string(i);
    const std::string src = make_source(sb, files);
    std::ofstream(src + "/big.md").close();
    // A sparse file one byte past 64 MiB, 67108865 bytes as the warning prints it. It is enough to
    // pass the size cap without writing that data.
    std::filesystem::resize_file(src + "/big.md", (std::uint64_t{64} << 20) + 1);
    ASSERT_EQ(::mkfifo((src + "/p.md").c_str(), 0644), 0);
    std::string too_long;
    // The helper nests folders down to deep.md. The first level whose path, as the import will
    // print it from "../src/", reaches PATH_MAX is the one the warning names.
    for (const auto& level : nest_past_path_max(src, "deep.md")) {
      if (too_long.empty() && ("../src/" + level).size() >= PATH_MAX) too_long = "../src/" + level;
    }

    std::vector<std::string> args{"import", "../src"};
    if (dry_run) args.push_back("--dry-run");
    const auto r = sb.in_vault(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> warnings{
        "Warning: ../src/bad\xEF\xBF\xBD.md has a name that is not valid UTF-8; skipped",
        "Warning: ../src/latin.md: stream did not contain valid UTF-8; skipped",
        "Warning: ../src/p.md is not a regular file; skipped",
        "Warning: " + too_long + ": File name too long (os error 36); skipped",
        "Warning: note file too large: ../src/big.md (67108865 bytes); skipped",
    };
    // Sources are converted in parallel, so warnings arrive in no fixed order and both sides are
    // sorted.
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(sorted_lines(r.err), warnings);
    std::vector<std::string> printed;
    for (const auto& line : r.lines()) printed.push_back(nlohmann::json::parse(line)["target"].get<std::string>());
    std::sort(printed.begin(), printed.end());
    // Exactly the 30 good notes are printed, and none of the skipped ones.
    ASSERT_EQ(printed.size(), 30u);
    EXPECT_EQ(printed.front(), "n0.html");
    // A dry run leaves the vault empty, while a real run writes and indexes exactly what it
    // printed.
    EXPECT_EQ(files_on_disk(sb), dry_run ? std::vector<std::string>{} : printed);
    EXPECT_EQ(sb.note_paths(), dry_run ? std::vector<std::string>{} : printed);
  }
}

// Files met before a failing one keep their notes and rows; the failing one,
// and every file after it, is not written (workers write ahead of the
// failure, and what they wrote is taken back).
TEST(ImportCommand, NotesBeforeAFailureStay) {
  Sandbox sb;
  std::map<std::string, std::string> files;
  // More than one batch of index rows, and notes after the failing one.
  for (int i = 0; i < 600; ++i) files["n" + std::to_string(i) + ".md"] = "note " + std::to_string(i);
  // This name sorts between n3 and n30, so good notes come both before and after the failing one.
  files["n3-embed.md"] = "![[x.png]]";
  const std::string src = make_source(sb, files);
  const auto r = sb.in_vault({"import", src, "--fail-on-unsupported"});
  EXPECT_EQ(r.status, 5);
  EXPECT_FALSE(sb.exists("n3-embed.html"));
  std::vector<std::string> printed;
  for (const auto& line : r.lines()) {
    const auto target = nlohmann::json::parse(line)["target"].get<std::string>();
    EXPECT_TRUE(sb.exists(target)) << target;
    printed.push_back(target);
  }
  std::sort(printed.begin(), printed.end());
  // files.size() - 1 is the 600 good notes. Printing fewer shows the failure stopped the run
  // before all of them were written.
  EXPECT_LT(printed.size(), files.size() - 1);
  // Every printed row has its note on disk and its row in the index, and nothing else is left
  // behind.
  EXPECT_EQ(sb.note_paths(), printed);
  EXPECT_EQ(files_on_disk(sb), printed);
}

// An index update that fails half-way through a note: the notes before it,
// in the same batch of rows, keep theirs whole; the failing note keeps its file
// and gets no row.
TEST(ImportCommand, IndexFailureKeepsTheRowsBeforeIt) {
  Sandbox sb;
  std::map<std::string, std::string> files;
  // Every good note links to n0 and to other, so each printed note should leave exactly two link
  // rows.
  for (int i = 0; i < 30; ++i) files["n" + std::to_string(i) + ".md"] = "see [[n0]] and [[other]]";
  // boom.md's n0 link comes before the refused boom link, so its first row would already be in
  // when the insert fails.
  files["boom.md"] = "[[n0]] [[boom]]";
  const std::string src = make_source(sb, files);
  // The index must exist before a trigger can be added to its links table.
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
  // The SQL trigger aborts any insert of a link row whose target_name is boom, so indexing fails
  // partway through boom.md.
  sb.exec_index("CREATE TRIGGER fail_boom BEFORE INSERT ON links WHEN NEW.target_name = 'boom' "
                "BEGIN SELECT RAISE(ABORT, 'boom refused'); END;");
  const auto r = sb.in_vault({"import", src});
  EXPECT_EQ(r.status, 4);
  // The database message is passed through as a db_error with code 4, and nothing else is printed
  // to stderr.
  EXPECT_EQ(r.err, "{\"error\":\"db_error\",\"message\":\"Database error: boom refused\",\"code\":4}\n");
  EXPECT_TRUE(sb.exists("boom.html"));
  std::vector<std::string> printed, links;
  for (const auto& line : r.lines()) {
    const auto target = nlohmann::json::parse(line)["target"].get<std::string>();
    printed.push_back(target);
    links.push_back(target + " -> n0");
    links.push_back(target + " -> other");
  }
  std::sort(printed.begin(), printed.end());
  std::sort(links.begin(), links.end());
  // Only printed notes have rows, each with both of its links. boom.md's n0 row is not kept.
  EXPECT_EQ(sb.note_paths(), printed);
  EXPECT_EQ(sb.links(), links);
  // boom.html is on disk though it has no row and was never printed.
  printed.push_back("boom.html");
  std::sort(printed.begin(), printed.end());
  EXPECT_EQ(files_on_disk(sb), printed);
}

// Ctrl-C stops the import after the note at hand: every note it wrote keeps
// its row, and the signal still ends the process.
TEST(ImportCommand, InterruptedImportKeepsTheRowsOfWhatItWrote) {
  Sandbox sb;
  std::map<std::string, std::string> files;
  // More notes than the three batches that can be under way when the first
  // line comes (one printed, one indexed, one taken).
  for (int i = 0; i < 8000; ++i) files["d" + std::to_string(i % 7) + "/n" + std::to_string(i) + ".md"] = "[[n0]] x";
  const std::string src = make_source(sb, files);

  // The binary is spawned directly so a real SIGINT can be sent. stdout goes to a pipe, stdin and
  // stderr to /dev/null, and the child does not keep the pipe's read end.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string binary = binary_path(), vault = sb.vault();
  std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>("--vault"),
                             const_cast<char*>(vault.c_str()), const_cast<char*>("import"),
                             const_cast<char*>(src.c_str()), nullptr};
  // The environment holds only HOME, pointed at the sandbox home, so the run reads no settings
  // from outside the sandbox.
  const std::string home = "HOME=" + sb.home();
  std::vector<char*> envp = {const_cast<char*>(home.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  FILE* rows = ::fdopen(out[0], "r");
  std::vector<std::string> printed;
  char line[4096];
  // SIGINT is sent once, on the first line. Reading then goes on to end of file, so every row the
  // process printed before dying is counted.
  while (std::fgets(line, sizeof line, rows) != nullptr) {
    if (printed.empty()) ::kill(pid, SIGINT);
    printed.push_back(nlohmann::json::parse(line)["target"].get<std::string>());
  }
  std::fclose(rows);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The process must end by the signal itself, not by an exit status.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);

  const std::vector<std::string> on_disk = files_on_disk(sb);
  std::sort(printed.begin(), printed.end());
  // Fewer notes than sources means the interrupt stopped the run. The index, the printed rows and
  // the disk must all list the same notes.
  EXPECT_LT(on_disk.size(), files.size());
  EXPECT_EQ(sb.note_paths(), on_disk);
  EXPECT_EQ(printed, on_disk);
}

// A tree linked the way Markdown vaults link: by note name across folders,
// two notes of one name, headings, blocks, aliases, letter case, punctuation
// and other scripts in names, code that shows link syntax, and links to
// nothing. A note skipped because its target exists is still linked to.
TEST(ImportCommand, WikiLinksResolveAcrossTheTree) {
  // Bare names resolve across folders with letter case ignored. Heading and block suffixes are
  // dropped, so [[#Create a vault|this page]] links the note to itself. Reference/Index.html
  // already exists and is skipped, yet Why? in Reference still links to Reference/Index, while
  // notes in other folders resolve Index to Notes/Index. Names that match nothing, the embed among
  // them, stay as written.
  Sandbox sb;
  const std::string src = make_source(
      sb, {
              {"Getting started/Create a vault.md",
               "# Create a vault\n\nFirst steps. ^first\n\n"
               "See [[Settings & Sync]] and [[#Create a vault|this page]] and [[Index]].\n"},
              {"Getting started/Settings & Sync.md",
               "Back to [[create a VAULT]], [[Getting started/Create a vault#Create a vault|by path]] and "
               "[[Create a vault^first]].\n"},
              {"Reference/Why?.md", "[[Caf\xC3\xA9]], [[Notes/Index]] and [[Index]].\n"},
              {"Reference/Index.md", "reference index\n"},
              {"Notes/Index.md", "notes index\n"},
              {"Caf\xC3\xA9.md",
               "Ask [[why?|why ask]], [[Index]], [[Nowhere]] and [[Reference/Nowhere]].\n\n"
               "```\n[[Create a vault]] in a fence\n```\n\n    [[Index]] indented\n\n"
               "Inline `[[Why?]]` and ![[image.png]].\n"},
          });
  sb.write("Reference/Index.html", note_html("Mine", "kept"));
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);

  const auto r = sb.in_vault({"import", src});
  ASSERT_EQ(r.status, 0) << r.err;
  // The skipped note's existing content is left as it was.
  EXPECT_EQ(sb.read("Reference/Index.html"), note_html("Mine", "kept"));
  EXPECT_THAT(sb.links(), UnorderedElementsAreArray({
                              "Caf\xC3\xA9.html -> Nowhere",
                              "Caf\xC3\xA9.html -> Notes/Index",
                              "Caf\xC3\xA9.html -> Reference/Nowhere",
                              "Caf\xC3\xA9.html -> Reference/Why?",
                              "Caf\xC3\xA9.html -> image.png",
                              "Getting started/Create a vault.html -> Getting started/Create a vault",
                              "Getting started/Create a vault.html -> Getting started/Settings & Sync",
                              "Getting started/Create a vault.html -> Notes/Index",
                              "Getting started/Settings & Sync.html -> Getting started/Create a vault",
                              "Reference/Why?.html -> Caf\xC3\xA9",
                              "Reference/Why?.html -> Notes/Index",
                              "Reference/Why?.html -> Reference/Index",
                          }));
  const std::string cafe = parsed(sb, "Caf\xC3\xA9.html").body;
  EXPECT_THAT(cafe, HasSubstr("<brenik-link target=\"Reference/Why?\">why ask</brenik-link>"));
  EXPECT_THAT(cafe, HasSubstr("<code>[[Create a vault]] in a fence\n</code>"));
  EXPECT_THAT(cafe, HasSubstr("<code>[[Index]] indented\n</code>"));
  EXPECT_THAT(cafe, HasSubstr("<code>[[Why?]]</code>"));
  const std::string sync = parsed(sb, "Getting started/Settings & Sync.html").body;
  // Three differently written links all resolve to the same note, and each keeps its own text as
  // the element's content.
  for (const char* text : {"create a VAULT", "by path", "Create a vault^first"}) {
    EXPECT_THAT(sync, HasSubstr("<brenik-link target=\"Getting started/Create a vault\">" + std::string(text) +
                                "</brenik-link>"));
  }

  // Unresolved targets show up as broken links, the embed's image included, since no note has that
  // name.
  const auto broken = sb.in_vault({"links", "broken"});
  ASSERT_EQ(broken.status, 0) << broken.err;
  EXPECT_THAT(broken.lines(), UnorderedElementsAreArray({
                                  "{\"source\":\"Caf\xC3\xA9.html\",\"target\":\"Nowhere\"}",
                                  "{\"source\":\"Caf\xC3\xA9.html\",\"target\":\"Reference/Nowhere\"}",
                                  "{\"source\":\"Caf\xC3\xA9.html\",\"target\":\"image.png\"}",
                              }));
}

// Files convert on every core at once; each one keeps all its deletions, however
// the conversions on other threads interleave with it.
TEST(ImportCommand, StrikethroughSurvivesParallelConversion) {
  Sandbox sb;
  std::string struck;
  // 1000 lines each holding one struck span, for a body large enough that conversions on different
  // threads overlap.
  for (int i = 0; i < 1000; ++i) struck += "a ~~gone " + std::to_string(i) + "~~ b\n";
  std::map<std::string, std::string> files;
  for (int i = 0; i < 64; ++i) files["s" + std::to_string(i) + ".md"] = struck;
  const std::string src = make_source(sb, files);
  const auto r = sb.in_vault({"import", src});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [name, content] : files) {
    // Drops the three-character ".md" and adds ".html" to get each note's name. A "~~" left in any
    // note means a deletion was not converted.
    const std::string note = sb.read(name.substr(0, name.size() - 3) + ".html");
    EXPECT_THAT(note, Not(HasSubstr("~~"))) << name;
  }
}

}  // namespace
}  // namespace brenik::cli::testing
