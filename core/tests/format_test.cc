/*
 * Pins down the note file format. html_escape, serialize_note, new_note_html, write_note,
 * serialize_note_over and format_rfc3339 are compared against exact expected texts, and parse_note
 * reads written files back. A note is an HTML document whose head carries brenik: meta entries
 * (version, title, created, modified, tags and any extra names) and whose body holds the note's
 * own HTML. Writers called without a time stamp it from the current clock, so those tests check
 * only the stamp's shape and order. Writers given a time produce a fixed text. serialize_note_over
 * rewrites an existing file, keeping its own head content and the white space around its body.
 */
#include "brenik/vault/format.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "brenik/vault/parser.h"

namespace brenik::vault {
namespace {

// "dddd-dd-ddTdd:dd:dd", then "." and 3, 6 or 9 digits or nothing, then "+00:00".
bool is_timestamp(const std::string& s) {
  // Checks shape only: digits where the mask has d and the literal separators elsewhere. For
  // example, "2024-03-05T07:08:09.120+00:00" passes.
  const std::string mask = "dddd-dd-ddTdd:dd:dd";
  // The mask plus the 6-character "+00:00" is the shortest valid text, 25 characters.
  if (s.size() < mask.size() + 6 || !s.ends_with("+00:00")) return false;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != mask[i]) return false;
  }
  const std::string fraction = s.substr(mask.size(), s.size() - mask.size() - 6);
  if (fraction.empty()) return true;
  // With its dot, the fraction is 4, 7 or 10 characters long, so a one-digit fraction such as ".5"
  // fails.
  if (fraction[0] != '.' || (fraction.size() != 4 && fraction.size() != 7 && fraction.size() != 10)) return false;
  return fraction.find_first_not_of("0123456789", 1) == std::string::npos;
}

// The content of the meta line named `name`, or "<none>".
std::string meta_line(const std::string& file, const std::string& name) {
  // The lead begins with a newline and two spaces, so only the multi-line layout matches. It ends
  // with the quote that closes the name, so "k" cannot match an entry named "k&amp;".
  const std::string lead = "\n  <meta name=\"brenik:" + name + "\" content=\"";
  const auto at = file.find(lead);
  if (at == std::string::npos) return "<none>";
  const auto begin = at + lead.size();
  // Stops at the first quote-and-'>' after the value; since '"' is written as &quot;, the value
  // itself cannot hold that pair.
  return file.substr(begin, file.find("\">", begin) - begin);
}

TEST(FormatTest, HtmlEscapeReplacesFourCharactersAmpersandFirst) {
  struct Case {
    const char* in;
    const char* out;
  };
  // '&' must be replaced before '<', '>' and '"', or the '&' of each new entity would be escaped
  // again. "&amp;" shows that existing entities are escaped too; the single quote and UTF-8 bytes
  // pass through unchanged.
  const Case cases[] = {
      {"", ""},
      {"plain 1-2:3+4.5", "plain 1-2:3+4.5"},
      {R"(a "b" & <c> 'd')", "a &quot;b&quot; &amp; &lt;c&gt; 'd'"},
      {"&amp;", "&amp;amp;"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

TEST(FormatTest, SerializeWritesTheExactLayout) {
  // modified is set to "ignored" to show that serialize_note writes its own stamp instead of
  // copying the field.
  NoteMeta meta{.version = "1", .title = "Hello", .created = "2024-01-02T03:04:05+00:00",
                .modified = "ignored", .tags = {"a", "b c"}, .extra = {{"accent", "red"}}};
  // Two clock readings bracket the stamp. String comparison follows time order here because the
  // fields have fixed width and '+' sorts below '.' and every digit, so a whole second with no
  // fraction sorts before any fraction of that second.
  const std::string before = now_rfc3339();
  const std::string file = serialize_note(meta, "<p>Hi</p>\n<p>there</p>");
  const std::string after = now_rfc3339();
  const std::string modified = meta_line(file, "modified");
  EXPECT_TRUE(is_timestamp(modified)) << modified;
  EXPECT_LE(before, modified);
  EXPECT_LE(modified, after);
  // One entry per line, indented by two spaces, in the order version, title, created, modified,
  // tags, then extras. Tags are joined by commas without spaces, and the body stands between
  // <body> and </body> on lines of its own.
  EXPECT_EQ(file,
            "<!DOCTYPE html>\n<html>\n<head>\n"
            "  <meta name=\"brenik:version\" content=\"1\">\n"
            "  <meta name=\"brenik:title\" content=\"Hello\">\n"
            "  <meta name=\"brenik:created\" content=\"2024-01-02T03:04:05+00:00\">\n"
            "  <meta name=\"brenik:modified\" content=\"" + modified + "\">\n"
            "  <meta name=\"brenik:tags\" content=\"a,b c\">\n"
            "  <meta name=\"brenik:accent\" content=\"red\">\n"
            "</head>\n<body>\n<p>Hi</p>\n<p>there</p>\n</body>\n</html>");
}

TEST(FormatTest, SerializeEscapesEveryValueAndNameAndLeavesOutEmptyTags) {
  // created is not checked as a time, so "<c>" is written escaped as given, and the empty modified
  // still receives a stamp.
  NoteMeta meta{.version = "1&", .title = R"(A "q" & <b>)", .created = "<c>", .modified = "", .tags = {},
                .extra = {{R"(k"&)", R"(v"<>)"}}};
  const std::string file = serialize_note(meta, "");
  EXPECT_EQ(meta_line(file, "version"), "1&amp;");
  EXPECT_EQ(meta_line(file, "title"), "A &quot;q&quot; &amp; &lt;b&gt;");
  EXPECT_EQ(meta_line(file, "created"), "&lt;c&gt;");
  EXPECT_EQ(meta_line(file, "k&quot;&amp;"), "v&quot;&lt;&gt;");
  EXPECT_EQ(meta_line(file, "tags"), "<none>");
}

TEST(FormatTest, NewNoteHasVersionTitleAndTwoCurrentTimestamps) {
  // An empty body still leaves a blank line between <body> and </body>.
  const std::string file = new_note_html("New & <note>", "");
  EXPECT_EQ(meta_line(file, "version"), "1");
  EXPECT_EQ(meta_line(file, "title"), "New &amp; &lt;note&gt;");
  const std::string created = meta_line(file, "created"), modified = meta_line(file, "modified");
  EXPECT_TRUE(is_timestamp(created)) << created;
  EXPECT_TRUE(is_timestamp(modified)) << modified;
  // Both stamps come from the clock, the created one first, so created can never be later.
  EXPECT_LE(created, modified);
  EXPECT_TRUE(file.ends_with("\n</head>\n<body>\n\n</body>\n</html>")) << file;
  EXPECT_EQ(file.find("brenik:tags"), std::string::npos);
}

// Given the time to stamp, every writer gives one text, whatever the clock says.
TEST(FormatTest, AGivenTimeGivesAFixedText) {
  // A one-digit fraction, which the writers copy as given even though is_timestamp would reject
  // it.
  const std::string t = "2024-05-01T12:00:00.5+00:00";
  const NoteMeta meta{.version = "1", .title = "Hello", .created = "2024-01-02T03:04:05+00:00",
                      .modified = "ignored", .tags = {"a", "b c"}, .extra = {{"accent", "red"}}};
  // An empty tag still gets its comma: {"x", ""} is written as "x,".
  const std::vector<std::string> tags = {"x", ""};
  // Names may repeat; they are written in order, each as its own entry, with names and values
  // escaped.
  const std::vector<MetaExtra::value_type> repeated = {{"k", "1"}, {"k&", "<2>"}, {"k", "3"}};
  const NoteHead head{.version = "1", .title = "T", .created = "c", .modified = t, .tags = tags, .extra = repeated};
  struct Case {
    const char* what;
    std::string file;
    const char* text;
  };
  // In the one-line layout there are no newlines or indentation between elements, and the body is
  // copied as given, trailing newline included.
  const Case cases[] = {
      {"saved note", serialize_note(meta, "<p>Hi</p>", t),
       "<!DOCTYPE html>\n<html>\n<head>\n"
       "  <meta name=\"brenik:version\" content=\"1\">\n"
       "  <meta name=\"brenik:title\" content=\"Hello\">\n"
       "  <meta name=\"brenik:created\" content=\"2024-01-02T03:04:05+00:00\">\n"
       "  <meta name=\"brenik:modified\" content=\"2024-05-01T12:00:00.5+00:00\">\n"
       "  <meta name=\"brenik:tags\" content=\"a,b c\">\n"
       "  <meta name=\"brenik:accent\" content=\"red\">\n"
       "</head>\n<body>\n<p>Hi</p>\n</body>\n</html>"},
      {"new note", new_note_html("New & <note>", "", t),
       "<!DOCTYPE html>\n<html>\n<head>\n"
       "  <meta name=\"brenik:version\" content=\"1\">\n"
       "  <meta name=\"brenik:title\" content=\"New &amp; &lt;note&gt;\">\n"
       "  <meta name=\"brenik:created\" content=\"2024-05-01T12:00:00.5+00:00\">\n"
       "  <meta name=\"brenik:modified\" content=\"2024-05-01T12:00:00.5+00:00\">\n"
       "</head>\n<body>\n\n</body>\n</html>"},
      {"a name twice, one entry a line", write_note(head, "<p>x</p>"),
       "<!DOCTYPE html>\n<html>\n<head>\n"
       "  <meta name=\"brenik:version\" content=\"1\">\n"
       "  <meta name=\"brenik:title\" content=\"T\">\n"
       "  <meta name=\"brenik:created\" content=\"c\">\n"
       "  <meta name=\"brenik:modified\" content=\"2024-05-01T12:00:00.5+00:00\">\n"
       "  <meta name=\"brenik:tags\" content=\"x,\">\n"
       "  <meta name=\"brenik:k\" content=\"1\">\n"
       "  <meta name=\"brenik:k&amp;\" content=\"&lt;2&gt;\">\n"
       "  <meta name=\"brenik:k\" content=\"3\">\n"
       "</head>\n<body>\n<p>x</p>\n</body>\n</html>"},
      {"a name twice, on one line", write_note(head, "<p>x</p>\n", NoteLayout::kOneLine),
       "<!DOCTYPE html><html><head>"
       "<meta name=\"brenik:version\" content=\"1\">"
       "<meta name=\"brenik:title\" content=\"T\">"
       "<meta name=\"brenik:created\" content=\"c\">"
       "<meta name=\"brenik:modified\" content=\"2024-05-01T12:00:00.5+00:00\">"
       "<meta name=\"brenik:tags\" content=\"x,\">"
       "<meta name=\"brenik:k\" content=\"1\">"
       "<meta name=\"brenik:k&amp;\" content=\"&lt;2&gt;\">"
       "<meta name=\"brenik:k\" content=\"3\">"
       "</head><body><p>x</p>\n</body></html>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.file, c.text) << c.what;
}

// The reader takes back what the one-line layout wrote.
TEST(FormatTest, OneLineNoteReadsBack) {
  const std::vector<std::string> tags = {"a", "b"};
  // "k" appears twice, with "j" between its two values.
  const std::vector<MetaExtra::value_type> extra = {{"k", "1"}, {"j", "2"}, {"k", "3"}};
  auto note = parse_note(write_note(
      NoteHead{.version = "1", .title = "A & B", .created = "c", .modified = "m", .tags = tags, .extra = extra},
      "<p>x</p>", NoteLayout::kOneLine));
  ASSERT_TRUE(note);
  EXPECT_EQ(note->meta.title, "A & B");
  EXPECT_EQ(note->meta.created, "c");
  EXPECT_EQ(note->meta.modified, "m");
  EXPECT_EQ(note->meta.tags, tags);
  // Reading keeps one value per name, the last one written, so "k" comes back as "3".
  EXPECT_EQ(note->meta.extra, (MetaExtra{{"k", "3"}, {"j", "2"}}));
  // The title comes back unescaped, and the body comes back without the markup around it.
  EXPECT_EQ(note->body, "<p>x</p>");
}

// A file that brings a head of its own keeps every byte but its brenik: entries and its body.
TEST(FormatTest, WritingOverAFileKeepsItsOwnHead) {
  const std::string t = "2024-05-01T12:00:00+00:00";
  const NoteMeta meta{.version = "1", .title = "Asyncio & co", .created = "c1", .modified = "ignored",
                      .tags = {"py"}, .extra = {{"accent", "red"}}};
  // No tags and no extras, so when writing over a file that has a tags entry, that entry must go.
  const NoteMeta untagged{.version = "1", .title = "T", .created = "c1", .modified = "", .tags = {}, .extra = {}};
  // The expected entry texts without indentation; each case adds the indentation its file calls
  // for.
  const std::string v = R"(<meta name="brenik:version" content="1">)";
  const std::string title = R"(<meta name="brenik:title" content="Asyncio &amp; co">)";
  const std::string created = R"(<meta name="brenik:created" content="c1">)";
  const std::string modified = R"(<meta name="brenik:modified" content="2024-05-01T12:00:00+00:00">)";
  const std::string tags = R"(<meta name="brenik:tags" content="py">)";
  const std::string accent = R"(<meta name="brenik:accent" content="red">)";
  struct Case {
    const char* what;
    const NoteMeta& meta;
    std::string previous;
    std::string expected;
  };
  // First case: the entries go right after <head>, each on its own line with the four spaces that
  // indented the line after <head>, ahead of the file's own meta, title and link. The old body's
  // leading newline and trailing blank line with indent survive around the new body. Second case:
  // an existing title written with content before name is rewritten in place in the usual
  // attribute order. The repeated title and the tags line are dropped with their lines, and the
  // missing version, created and modified follow the kept title.
  const Case cases[] = {
      {"entries go after the head tag, indented as the next line", meta,
       "<!DOCTYPE html>\n\n<html lang=\"en\">\n  <head>\n    <meta charset=\"utf-8\" />\n    <title>Asyncio</title>\n"
       "    <link rel=\"stylesheet\" href=\"../_static/a.css\" />\n  </head><body>\n    <div>old</div>\n\n  </body>\n</html>\n",
       "<!DOCTYPE html>\n\n<html lang=\"en\">\n  <head>\n    " + v + "\n    " + title + "\n    " + created + "\n    " +
           modified + "\n    " + tags + "\n    " + accent +
           "\n    <meta charset=\"utf-8\" />\n    <title>Asyncio</title>\n"
           "    <link rel=\"stylesheet\" href=\"../_static/a.css\" />\n  </head><body>\n    <p>new</p>\n\n  </body>\n</html>\n"},
      {"entries are updated where they stand, the ones no longer wanted dropped with their lines", untagged,
       "<html><head>\n  <title>x</title>\n  <meta content=\"old\" name=\"brenik:title\">\n"
       "  <meta name=\"brenik:tags\" content=\"a\">\n  <meta name=\"brenik:title\" content=\"again\">\n"
       "  <script src=\"s.js\"></script>\n</head>\n<body class=\"b\"><div>old</div></body></html>",
       "<html><head>\n  <title>x</title>\n  <meta name=\"brenik:title\" content=\"T\">\n  " + v + "\n  " + created +
           "\n  " + modified + "\n  <script src=\"s.js\"></script>\n</head>\n<body class=\"b\"><p>new</p></body></html>"},
      {"without a head tag, entries stand on lines of their own before the body", untagged,
       "<title>x</title><body><div>old</div></body>",
       "<title>x</title>" + v + "\n" + R"(<meta name="brenik:title" content="T">)" + "\n" + created + "\n" + modified +
           "\n<body><p>new</p></body>"},
      {"an empty body takes the white space it had", untagged, "<head><style>p{}</style></head><body>\n</body>",
       "<head>\n  " + v + "\n  " + R"(<meta name="brenik:title" content="T">)" + "\n  " + created + "\n  " + modified +
           "<style>p{}</style></head><body>\n<p>new</p></body>"},
  };
  // In the last two cases, a file without <head> gets each entry followed by a newline just before
  // <body>. A head with nothing on a line of its own gets each entry after a newline and two
  // spaces. The body, only a newline there, keeps that newline before the new body.
  for (const auto& c : cases) {
    const std::string file = serialize_note_over(c.previous, c.meta, "<p>new</p>", t);
    EXPECT_EQ(file, c.expected) << c.what;
    // Reading the result back must give the new body and metadata, with modified taken from t
    // rather than from meta.
    const auto read = parse_note(file);
    ASSERT_TRUE(read) << c.what;
    EXPECT_EQ(read->body, "<p>new</p>") << c.what;
    EXPECT_EQ(read->meta.title, c.meta.title) << c.what;
    EXPECT_EQ(read->meta.modified, t) << c.what;
    EXPECT_EQ(read->meta.tags, c.meta.tags) << c.what;
  }
}

// What the programs wrote, imported notes and files without body markers get today's layout.
TEST(FormatTest, WritingOverAPlainFileGivesTheUsualLayout) {
  const std::string t = "2024-05-01T12:00:00+00:00";
  const NoteMeta meta{.version = "1", .title = "Hello", .created = "c", .modified = "", .tags = {"a"}, .extra = {{"k", "v"}}};
  const std::vector<MetaExtra::value_type> extra = {{"k", "v"}};
  // The program's own output with an older stamp, the one-line layout, upper-case tags around an
  // empty head, a fragment without markers and an empty file all give the same text as a fresh
  // serialize_note. The upper-case case shows that tag names match regardless of case.
  const std::string previous[] = {
      serialize_note(meta, "<p>old</p>", "2020-01-01T00:00:00+00:00"),
      write_note(NoteHead{.version = "1", .title = "Hello", .created = "c", .modified = "m", .extra = extra}, "<p>old</p>",
                 NoteLayout::kOneLine),
      "<!doctype HTML>\n<HTML>\n<Head></Head>\n<BODY><p>old</p></BODY>\n</HTML>\n",
      "<p>no markers at all</p>",
      "",
  };
  for (const auto& p : previous) EXPECT_EQ(serialize_note_over(p, meta, "<p>new</p>", t), serialize_note(meta, "<p>new</p>", t)) << p;
}

TEST(FormatTest, Rfc3339ShowsTheFewestFractionDigits) {
  using namespace std::chrono;
  // A whole second, so each case below adds only the fraction under test.
  const Timestamp base = sys_days{2024y / March / 5} + 7h + 8min + 9s;
  struct Case {
    Timestamp t;
    const char* text;
  };
  // Trailing zeros are dropped in groups of three, so the fraction has 0, 3, 6 or 9 digits: 120ms
  // prints .120 and 120100us prints .120100. Half a second before the epoch prints 23:59:59.500 of
  // the previous day, so the fraction counts forward from the earlier whole second.
  const Case cases[] = {
      {base, "2024-03-05T07:08:09+00:00"},
      {base + 120ms, "2024-03-05T07:08:09.120+00:00"},
      {base + 1ms, "2024-03-05T07:08:09.001+00:00"},
      {base + 120100us, "2024-03-05T07:08:09.120100+00:00"},
      {base + 1us, "2024-03-05T07:08:09.000001+00:00"},
      {base + 1ns, "2024-03-05T07:08:09.000000001+00:00"},
      {base + 999999999ns, "2024-03-05T07:08:09.999999999+00:00"},
      {sys_days{1970y / January / 1}, "1970-01-01T00:00:00+00:00"},
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59.500+00:00"},
      {sys_days{2000y / February / 29} + 23h, "2000-02-29T23:00:00+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339(c.t), c.text);
  // A reading of the current clock must fit the same shape.
  EXPECT_TRUE(is_timestamp(now_rfc3339()));
}

}  // namespace
}  // namespace brenik::vault
