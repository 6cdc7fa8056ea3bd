#include "cmd/import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

std::string make_source(const Sandbox& sb, const std::map<std::string, std::string>& files,
                        const std::string& name = "src") {
  const std::string src = sb.root() + "/" + name;
  for (const auto& [rel, content] : files) {
    std::filesystem::create_directories(std::filesystem::path(src + "/" + rel).parent_path());
    std::ofstream(src + "/" + rel, std::ios::binary) << content;
  }
  return src;
}

std::string row(const std::string& source, const std::string& target, const std::string& status,
                const std::string& warnings = "") {
  return "{\"source\":\"" + source + "\",\"target\":\"" + target + "\",\"status\":\"" + status + "\",\"warnings\":[" +
         warnings + "]}";
}
const std::string kEmbed = "\"embed syntax converted to brenik-link\"";
const std::string kExists = "\"target exists; use --force to overwrite\"";

std::vector<std::string> fixture_rows(const std::string& src, const std::string& status, bool existing) {
  const std::string exists = existing ? kExists : "";
  return {row(src + "/plan.md", "plan.html", status, exists),
          row(src + "/weekly.md", "weekly.html", status, exists),
          row(src + "/ideas/plan.md", "ideas/plan.html", status, exists),
          row(src + "/ideas/deep/embed.md", "ideas/deep/embed.html", status, existing ? kEmbed + "," + kExists : kEmbed),
          row(src + "/.drafts/d.md", ".drafts/d.html", status, exists)};
}

vault::ParsedNote parsed(const Sandbox& sb, const std::string& rel) {
  auto note = vault::parse_note(sb.read(rel));
  EXPECT_TRUE(note);
  return note ? *note : vault::ParsedNote{};
}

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
  EXPECT_THAT(sb.links(), ElementsAre("ideas/deep/embed.html -> b.png", "ideas/deep/embed.html -> diagram.png",
                                      "weekly.html -> ideas/plan", "weekly.html -> plan"));

  // Searchable text is the body without its markup, as the desktop indexes it.
  EXPECT_THAT(sb.query_index("SELECT body_text FROM notes WHERE path = 'ideas/plan.html'"),
              ElementsAre(::testing::StartsWith("CR LF front matter")));
  const auto plan = parsed(sb, "plan.html");
  EXPECT_EQ(plan.meta.title, "plan");
  EXPECT_EQ(plan.meta.created, plan.meta.modified);
  EXPECT_TRUE(plan.meta.tags.empty());
  EXPECT_THAT(sb.read("plan.html"), ::testing::Not(HasSubstr("brenik:tags")));
  const auto weekly = parsed(sb, "weekly.html");
  EXPECT_EQ(weekly.meta.title, "Weekly plan");
  EXPECT_THAT(weekly.meta.tags, ElementsAre("work", "home"));
  EXPECT_EQ(weekly.meta.extra.at("custom:author"), "Ann");
  EXPECT_NE(weekly.meta.created, "1999-01-01");
  EXPECT_THAT(weekly.body, HasSubstr("<brenik-link target=\"ideas/plan\">the plan</brenik-link>"));
  EXPECT_THAT(weekly.body, HasSubstr("<brenik-link target=\"plan\">plan</brenik-link>"));
  EXPECT_EQ(parsed(sb, "ideas/plan.html").meta.title, "Ideas");
  EXPECT_THAT(parsed(sb, "ideas/plan.html").body, HasSubstr("<em>front matter</em>"));

  const State before = sb.snapshot();
  const auto again = sb.in_vault({"import", src});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.lines(), UnorderedElementsAreArray(fixture_rows(src, "skipped", true)));
  EXPECT_TRUE(sb.snapshot() == before);

  const auto forced = sb.in_vault({"import", src, "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_THAT(forced.lines(), UnorderedElementsAreArray(fixture_rows(src, "created", false)));
  EXPECT_NE(parsed(sb, "weekly.html").meta.modified, weekly.meta.modified);
  EXPECT_EQ(sb.note_paths().size(), 5u);
}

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
      {.name = "not UTF-8",
       .setup = [](Sandbox& sb) { make_source(sb, {{"bad.md", "\xff\xfe"}}); },
       .args = {"import", "../src"},
       .status = 4,
       .err = "{\"error\":\"io_error\",\"message\":\"IO error: stream did not contain valid UTF-8\",\"code\":4}"},
      {.name = "into the index folder",
       .setup = [](Sandbox& sb) { make_source(sb, {{".brenik/x.md", "x"}}); },
       .args = {"import", "../src"},
       .status = 1,
       .err = "{\"error\":\"invalid_vault\",\"message\":\"Invalid vault path: Target is outside the vault: "
              ".brenik/x.html\",\"code\":1}"},
      {.name = "--force onto a FIFO named like the note fails instead of waiting for a reader",
       .setup = [](Sandbox& sb) {
         make_source(sb, {{"p.md", "x"}});
         ASSERT_EQ(::mkfifo((sb.vault() + "/p.html").c_str(), 0644), 0);
       },
       .args = {"import", "../src", "--force"},
       .status = 4,
       .err = "{\"error\":\"io_error\",\"message\":\"IO error: No such device or address (os error 6)\","
              "\"code\":4}"},
      {.name = "missing source imports nothing", .args = {"import", "../nowhere"}},
      {.name = "a file as source imports nothing",
       .setup = [](Sandbox& sb) { make_source(sb, {{"one.md", "x"}}); },
       .args = {"import", "../src/one.md"}},
  });
}

// Files met before a failing one keep their notes and rows; the failing one is
// not written.
TEST(ImportCommand, NotesBeforeAFailureStay) {
  Sandbox sb;
  std::map<std::string, std::string> files;
  // More than one batch of index rows.
  for (int i = 0; i < 600; ++i) files["n" + std::to_string(i) + ".md"] = "note " + std::to_string(i);
  files["zz-embed.md"] = "![[x.png]]";
  const std::string src = make_source(sb, files);
  const auto r = sb.in_vault({"import", src, "--fail-on-unsupported"});
  EXPECT_EQ(r.status, 5);
  EXPECT_FALSE(sb.exists("zz-embed.html"));
  std::vector<std::string> printed;
  for (const auto& line : r.lines()) {
    const auto target = nlohmann::json::parse(line)["target"].get<std::string>();
    EXPECT_TRUE(sb.exists(target)) << target;
    printed.push_back(target);
  }
  std::sort(printed.begin(), printed.end());
  EXPECT_EQ(sb.note_paths(), printed);
}

// Files convert on every core at once; each one keeps all its deletions, however
// the conversions on other threads interleave with it.
TEST(ImportCommand, StrikethroughSurvivesParallelConversion) {
  Sandbox sb;
  std::string struck;
  for (int i = 0; i < 1000; ++i) struck += "a ~~gone " + std::to_string(i) + "~~ b\n";
  std::map<std::string, std::string> files;
  for (int i = 0; i < 64; ++i) files["s" + std::to_string(i) + ".md"] = struck;
  const std::string src = make_source(sb, files);
  const auto r = sb.in_vault({"import", src});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [name, content] : files) {
    const std::string note = sb.read(name.substr(0, name.size() - 3) + ".html");
    EXPECT_THAT(note, Not(HasSubstr("~~"))) << name;
  }
}

}  // namespace
}  // namespace brenik::cli::testing
