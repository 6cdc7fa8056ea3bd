// The note commands end to end: list, read, create, save, delete, cover and
// notes rename / duplicate / move, each with its errors.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <functional>
#include <thread>

#include "cli_harness.h"

namespace brenik::cli::testing {
namespace {

const std::string kTimes = "2024-01-02T03:04:05+00:00";

// Builds the one-line JSON error the CLI prints on stderr. ordered_json keeps the keys in
// insertion order (error, message, code), so the dump matches byte for byte: envelope("io_error",
// "IO error: x", 4) gives {"error":"io_error","message":"IO error: x","code":4}. A plain
// nlohmann::json sorts its keys (code, error, message), and every comparison would then fail.
std::string envelope(const std::string& error, const std::string& message, int code) {
  nlohmann::ordered_json j;
  j["error"] = error;
  j["message"] = message;
  j["code"] = code;
  return j.dump();
}
// Each helper pairs an error kind with its exit status: invalid_vault 1, not_found 2,
// already_exists 3, io_error 4. These match the .status values the cases give beside them. The
// argument is quoted as typed, not normalised.
std::string not_found(const std::string& slug) { return envelope("not_found", "Note not found: " + slug, 2); }
std::string exists(const std::string& text) { return envelope("already_exists", "Note already exists: " + text, 3); }
std::string outside(const std::string& text) {
  return envelope("invalid_vault", "Invalid vault path: Target is outside the vault: " + text, 1);
}
std::string io(const std::string& message) { return envelope("io_error", "IO error: " + message, 4); }

// The single brenik-link to "other" is what read reports under links. The move test sees it as the
// row "archive/old/plan.html -> other".
const std::string kPlanBody = "<p>Hello <b>world</b> <brenik-link target=\"other\">Other</brenik-link></p>";
// The accent arrives as an extra head line. read shows it under meta.extra.accent, and cover
// prints it instead of deriving one from the title.
const std::string kPlan =
    note_html("Plan", kPlanBody, "  <meta name=\"brenik:accent\" content=\"#123456\">\n");

// An ASSERT inside a void helper returns only from the helper. The test is still marked failed,
// but the caller's later checks go on running against a vault that may have no index.
void reindex(Sandbox& sb) { ASSERT_EQ(sb.in_vault({"reindex"}).status, 0) << "set-up reindex"; }

// A vault with ideas/plan.html indexed.
void with_plan(Sandbox& sb) {
  // Writes and indexes the plan note, for cases whose command needs an existing row.
  sb.write("ideas/plan.html", kPlan);
  reindex(sb);
}

// Parses one JSON output line and returns one string member. at() throws on a missing key and
// get() throws on a non-string, so either mistake fails the test with an exception.
std::string field(const std::string& json_line, const char* key) {
  return nlohmann::json::parse(json_line).at(key).get<std::string>();
}

// The index row's columns (see Sandbox::notes) for one path.
std::vector<std::string> row(const Sandbox& sb, const std::string& path) {
  // Requiring the bar right after the path keeps "n.html" from matching a row for a longer path
  // that begins with the same text.
  for (const auto& r : sb.notes()) {
    if (r.starts_with(path + "|")) {
      std::vector<std::string> cols;
      std::size_t start = 0;
      // Each column ends at the next bar. The piece after the last bar is taken after the loop, so
      // "a|b|" yields a, b and an empty final column. A bar inside a value would split that value
      // too, which would change the count of 9 the callers assert.
      for (std::size_t bar; (bar = r.find('|', start)) != std::string::npos; start = bar + 1) {
        cols.push_back(r.substr(start, bar - start));
      }
      cols.push_back(r.substr(start));
      return cols;
    }
  }
  // Returns an empty vector when no row has the path. Callers that assert a size of 9 fail there
  // instead of indexing out of range. The checks read column 1 as the title, 2 and 3 as created
  // and modified, 5 as body text and 6 as accent.
  return {};
}

TEST(NotesTest, List) {
  // Each CommandCase names the files it sets up, the arguments, and the exact stdout lines, stderr
  // and exit status expected. Fields left out keep the harness defaults.
  const std::vector<CommandCase> cases = {
      {.name = "empty vault prints nothing", .args = {"list"}},
      {.name = "newest first, tags split without trimming, empty pieces dropped",
       .setup =
           [](Sandbox& sb) {
             sb.write("old.html", note_html("Old", ""));
             sb.write("new.html", note_html("New", "", "  <meta name=\"brenik:tags\" content=\"x\">\n"));
             reindex(sb);
             // Both notes are indexed with kTimes, and then the row alone gets a later modified
             // stamp and new tags. new.html lists first even though the files carry equal stamps.
             // Its "x" tag from the file is replaced by the row's, which shows list reads the
             // index. The tags 'a,,b, c' become a, b and " c": the empty piece is dropped and the
             // leading space is kept.
             sb.exec_index(
                 "UPDATE notes SET modified = '2025-01-01T00:00:00+00:00', tags = 'a,,b, c' WHERE path = 'new.html'");
           },
       .args = {"list"},
       .out = {R"({"path":"new.html","slug":"new","title":"New","created":")" + kTimes +
                   R"(","modified":"2025-01-01T00:00:00+00:00","tags":["a","b"," c"]})",
               R"({"path":"old.html","slug":"old","title":"Old","created":")" + kTimes + R"(","modified":")" +
                   kTimes + R"(","tags":[]})"}},
      {.name = "texts escaped as the record writer does",
       .setup =
           [](Sandbox& sb) {
             sb.write("q.html", note_html("Q", ""));
             reindex(sb);
             sb.exec_index("UPDATE notes SET title = 'say \"hi\" \\ ' || char(9) || char(1) || char(127) || "
                           "' caf\u00e9 \U0001F600/', tags = 'x\"y,' || char(10) WHERE path = 'q.html'");
           },
       .args = {"list"},
       .out = {R"({"path":"q.html","slug":"q","title":"say \"hi\" \\ \t\u0001)" "\x7f" " caf\u00e9 \U0001F600/"
               R"(","created":")" + kTimes + R"(","modified":")" + kTimes + R"(","tags":["x\"y","\n"]})"}},
      {.name = "a title that is not UTF-8 ends the listing with a parse error",
       .setup =
           [](Sandbox& sb) {
             sb.write("q.html", note_html("Q", ""));
             reindex(sb);
             // Casting the blob stores a title whose byte at index 1 is 0xFF, as the expected
             // message reports. Dumping it fails with nlohmann's type_error 316, and list exits
             // with status 5 and the parse_error kind.
             sb.exec_index("UPDATE notes SET title = CAST(X'61FF62' AS TEXT) WHERE path = 'q.html'");
           },
       .args = {"list"},
       .status = 5,
       .err = R"({"error":"parse_error","message":"Parse error: [json.exception.type_error.316] invalid UTF-8 byte at )"
              R"(index 1: 0xFF","code":5})"},
  };
  // Runs every case above, each in its own sandbox built by its setup.
  run_cases(cases);

  // --dir selects a folder and what is below it, never a name that merely
  // starts like it.
  Sandbox sb;
  // The siblings ideas-old.html and ideas-old/ begin with the same letters as ideas/. They check
  // that --dir matches whole path components, not text prefixes.
  sb.write("ideas/a.html", note_html("A", ""));
  sb.write("ideas/deep/b.html", note_html("B", ""));
  sb.write("ideas-old.html", note_html("Old", ""));
  sb.write("ideas-old/pie.html", note_html("Pie", ""));
  sb.write("other.html", note_html("Other", ""));
  reindex(sb);
  // Collects the slug of each listed note and sorts the slugs, so the comparison does not depend
  // on list's newest-first order. All of these notes share one stamp.
  auto slugs = [&](std::vector<std::string> args) {
    std::vector<std::string> out;
    for (const auto& line : sb.in_vault(args).lines()) out.push_back(field(line, "slug"));
    std::sort(out.begin(), out.end());
    return out;
  };
  // The table covers a trailing slash, doubled slashes and a leading ./, which normalise away.
  // "idea" is only a prefix. "ideas/a" names a note, not a folder. The empty value selects the
  // whole vault. In the last row "ideas-old" sorts before "ideas/a" because '-' comes before '/'
  // in byte order.
  const std::pair<std::string, std::vector<std::string>> dirs[] = {
      {"ideas", {"ideas/a", "ideas/deep/b"}},
      {"ideas/", {"ideas/a", "ideas/deep/b"}},
      {"./ideas//", {"ideas/a", "ideas/deep/b"}},
      {"ideas/deep", {"ideas/deep/b"}},
      {"ideas-old", {"ideas-old/pie"}},
      {"idea", {}},
      {"ideas/a", {}},
      {"nothing", {}},
      {"", {"ideas-old", "ideas-old/pie", "ideas/a", "ideas/deep/b", "other"}},
  };
  // The --dir value goes into the failure message, so a failing row is easy to find.
  for (const auto& [dir, want] : dirs) EXPECT_EQ(slugs({"list", "--dir", dir}), want) << dir;
}

TEST(NotesTest, ReadAndCover) {
  // The expected read output has keys in the order slug, path, title, meta, body_html, links. meta
  // carries version "1", empty tags and the accent under extra. body_html is the body exactly as
  // stored.
  const std::string plan_read =
      R"({"slug":"ideas/plan","path":"ideas/plan.html","title":"Plan","meta":{"version":"1","title":"Plan","created":")" +
      kTimes + R"(","modified":")" + kTimes +
      R"(","tags":[],"extra":{"accent":"#123456"}},"body_html":"<p>Hello <b>world</b> <brenik-link target=\"other\">Other</brenik-link></p>","links":[{"target":"other"}]})";
  // Writes the file without reindexing, because the read and cover cases never need a row.
  auto plan_file = [](Sandbox& sb) { sb.write("ideas/plan.html", kPlan); };
  // Read accepts the slug with or without the lower-case .html and normalises separators. A
  // dangling link reads as missing (2), not as an IO error. A FIFO must be refused without being
  // opened for reading, since such an open would wait for a writer that never comes.
  const std::vector<CommandCase> cases = {
      {.name = "slug without .html", .setup = plan_file, .args = {"read", "ideas/plan"}, .out = {plan_read}},
      {.name = "slug with .html", .setup = plan_file, .args = {"read", "ideas/plan.html"}, .out = {plan_read}},
      {.name = "slug with extra separators reads the normalised path",
       .setup = plan_file,
       .args = {"read", "./ideas//plan"},
       .out = {plan_read}},
      {.name = "read never opens the index",
       .setup = plan_file,
       .args = {"read", "ideas/plan"},
       .out = {plan_read},
       .check = [](const Sandbox& sb) { EXPECT_FALSE(sb.exists(".brenik")); }},
      {.name = "upper-case extension is part of the name",
       .setup = plan_file,
       .args = {"read", "ideas/plan.HTML"},
       .status = 2,
       .err = not_found("ideas/plan.HTML")},
      {.name = "missing, typed without .html", .args = {"read", "ideas/none"}, .status = 2, .err = not_found("ideas/none")},
      {.name = "missing, typed with .html",
       .args = {"read", "ideas/none.html"},
       .status = 2,
       .err = not_found("ideas/none.html")},
      {.name = "dangling link is missing",
       .setup = [](Sandbox& sb) { sb.symlink("nowhere.html", "dangling.html"); },
       .args = {"read", "dangling"},
       .status = 2,
       .err = not_found("dangling")},
      {.name = "absolute slug", .args = {"read", "/etc/passwd"}, .status = 1, .err = outside("/etc/passwd")},
      {.name = "dot-dot slug", .args = {"read", "a/../../x"}, .status = 1, .err = outside("a/../../x")},
      {.name = "folder named like a note",
       .setup = [](Sandbox& sb) { sb.mkdir("dir.html"); },
       .args = {"read", "dir"},
       .status = 4,
       .err = io("Is a directory (os error 21)")},
      {.name = "a FIFO named like a note is refused, not waited on",
       .setup = [](Sandbox& sb) { ASSERT_EQ(::mkfifo((sb.vault() + "/pipe.html").c_str(), 0644), 0); },
       .args = {"read", "pipe"},
       .status = 4,
       .err = io("{VAULT}/pipe.html is not a regular file")},
      {.name = "content that is not UTF-8",
       .setup = [](Sandbox& sb) { sb.write("bad.html", note_html("Bad", "\xFF\xFE")); },
       .args = {"read", "bad"},
       .status = 4,
       .err = io("{VAULT}/bad.html: stream did not contain valid UTF-8")},
  };
  run_cases(cases);
  {
    // A link to a note file is read under the link's own name.
    Sandbox sb;
    // The link alias.html points at the plan note. read follows it for the content but reports the
    // link's own path, and the title comes from the target file.
    sb.write("ideas/plan.html", kPlan);
    sb.symlink("ideas/plan.html", "alias.html");
    auto r = sb.in_vault({"read", "alias"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(field(r.out, "path"), "alias.html");
    EXPECT_EQ(field(r.out, "title"), "Plan");
  }

  // Cover output keys are in sorted order. The subtitle is the body's text with its tags removed,
  // link text included, and it is null when the body has no text. cover_image is the src of the
  // body's image and is null when the body has none. With no accent meta, the accent comes from
  // the title.
  const std::vector<CommandCase> covers = {
      {.name = "cover from meta and body",
       .setup = plan_file,
       .args = {"cover", "ideas/plan"},
       .out = {R"({"accent":"#123456","cover_image":null,"subtitle":"Hello world Other"})"}},
      {.name = "cover derived from the title",
       .setup = [](Sandbox& sb) { sb.write("abc.html", note_html("abc", "<img src=\"x.png\">")); },
       .args = {"cover", "abc.html"},
       .out = {R"({"accent":"#b14358","cover_image":"x.png","subtitle":null})"}},
      {.name = "cover of a missing note", .args = {"cover", "nope"}, .status = 2, .err = not_found("nope")},
      {.name = "cover outside the vault", .args = {"cover", "../x"}, .status = 1, .err = outside("../x")},
  };
  run_cases(covers);
}

TEST(NotesTest, Create) {
  // Create takes the title from --title when given, even an empty one. Otherwise it uses the
  // normalised slug, folder part included. A terminal stdin is not read, so the body stays empty.
  // Errors quote the name as typed. An existing file, folder or dangling link of that name is
  // already_exists. Paths leaving the vault or entering .brenik are invalid_vault, and OS failures
  // are io_error with the OS text.
  const std::vector<CommandCase> cases = {
      {.name = "folder part becomes the title, missing folders are made, terminal gives an empty body",
       .args = {"create", "ideas/plan"},
       .out = {R"({"ok":true,"path":"ideas/plan.html","slug":"ideas/plan"})"},
       .stdin_kind = Stdin::Terminal,
       .check =
           [](const Sandbox& sb) {
             // A body-less note must still end with an empty line between the body tags; the
             // harness compares the file tail exactly.
             const std::string file = sb.read("ideas/plan.html");
             EXPECT_NE(file.find("<meta name=\"brenik:title\" content=\"ideas/plan\">"), std::string::npos);
             EXPECT_TRUE(file.ends_with("<body>\n\n</body>\n</html>")) << file;
             const auto r = row(sb, "ideas/plan.html");
             ASSERT_EQ(r.size(), 9u);
             EXPECT_EQ(r[1], "ideas/plan");
             EXPECT_EQ(r[5], "");
           }},
      {.name = "body from a pipe is indexed without its markup",
       .args = {"create", "n.html", "--title", "A \"quoted\" <title>"},
       .out = {R"({"ok":true,"path":"n.html","slug":"n"})"},
       .stdin_kind = Stdin::Pipe,
       .input = "<p>piped <kbd>body</kbd></p>",
       .check =
           [](const Sandbox& sb) {
             // The index stores the title raw and strips markup from the body ("piped body"). The
             // file escapes the title's quote and angle brackets as entities in the meta content.
             const auto r = row(sb, "n.html");
             ASSERT_EQ(r.size(), 9u);
             EXPECT_EQ(r[1], "A \"quoted\" <title>");
             EXPECT_EQ(r[5], "piped body");
             EXPECT_NE(sb.read("n.html").find("content=\"A &quot;quoted&quot; &lt;title&gt;\""), std::string::npos);
           }},
      {.name = "the body file wins over piped input",
       .setup = [](Sandbox& sb) { sb.write("../body.txt", "from file"); },
       .args = {"create", "n", "--body-file", "../body.txt", "--title", ""},
       .out = {R"({"ok":true,"path":"n.html","slug":"n"})"},
       .stdin_kind = Stdin::Pipe,
       .input = "from stdin",
       .check =
           [](const Sandbox& sb) {
             // The --body-file text is used even though stdin is a pipe with other text. The empty
             // --title is written as an empty content, not replaced by the slug.
             EXPECT_NE(sb.read("n.html").find("<body>\nfrom file\n</body>"), std::string::npos);
             EXPECT_NE(sb.read("n.html").find("<meta name=\"brenik:title\" content=\"\">"), std::string::npos);
           }},
      {.name = "a closed standard input reads as empty",
       .args = {"create", "n"},
       .out = {R"({"ok":true,"path":"n.html","slug":"n"})"},
       .stdin_kind = Stdin::Closed},
      {.name = "typed path is normalised for the file and the index",
       .args = {"create", "./a//b"},
       .out = {R"({"ok":true,"path":"a/b.html","slug":"a/b"})"},
       .check = [](const Sandbox& sb) { EXPECT_EQ(sb.note_paths(), std::vector<std::string>{"a/b.html"}); }},
      {.name = "existing note",
       .setup = with_plan,
       .args = {"create", "ideas/plan"},
       .status = 3,
       .err = exists("ideas/plan"),
       .stdin_kind = Stdin::Pipe,
       .input = "new"},
      {.name = "existing folder of that name",
       .setup = [](Sandbox& sb) { sb.mkdir("d.html"); },
       .args = {"create", "d.html"},
       .status = 3,
       .err = exists("d.html")},
      {.name = "a dangling link is never written through",
       .setup = [](Sandbox& sb) { sb.symlink("../outside.html", "link.html"); },
       .args = {"create", "link"},
       .status = 3,
       .err = exists("link"),
       .check = [](const Sandbox& sb) { EXPECT_FALSE(sb.exists("../outside.html")); }},
      {.name = "inside .brenik", .args = {"create", ".brenik/x"}, .status = 1, .err = outside(".brenik/x")},
      {.name = "inside .brenik through a dot component",
       .args = {"create", "./.brenik/x"},
       .status = 1,
       .err = outside("./.brenik/x")},
      {.name = "absolute", .args = {"create", "/tmp/x"}, .status = 1, .err = outside("/tmp/x")},
      {.name = "dot-dot", .args = {"create", "../x"}, .status = 1, .err = outside("../x")},
      {.name = "parent is a file",
       .setup = [](Sandbox& sb) { sb.write("f", "x"); },
       .args = {"create", "f/x"},
       .status = 4,
       .err = io("Not a directory (os error 20)")},
      {.name = "name too long",
       .args = {"create", std::string(300, 'n')},
       .status = 4,
       .err = io("File name too long (os error 36)")},
      {.name = "an empty name is refused",
       .args = {"create", ""},
       .status = 1,
       .err = R"({"error":"invalid_vault","message":"Invalid vault path: a note name may not be empty: ''","code":1})"},
      {.name = "a name ending in a slash is refused",
       .args = {"create", "desserts/"},
       .status = 1,
       .err = R"({"error":"invalid_vault","message":"Invalid vault path: a note name may not be empty: 'desserts/'","code":1})"},
      {.name = "a bare extension is refused",
       .args = {"create", "desserts/.html"},
       .status = 1,
       .err = R"({"error":"invalid_vault","message":"Invalid vault path: a note name may not be empty: 'desserts/.html'","code":1})"},
      {.name = "missing body file leaves no folder and no note behind",
       .args = {"create", "deep/er/n", "--body-file", "/no/such/body"},
       .status = 4,
       .err = io("/no/such/body: No such file or directory (os error 2)"),
       .check = [](const Sandbox& sb) { EXPECT_FALSE(sb.exists("deep")); }},
      {.name = "body that is not UTF-8",
       .args = {"create", "n"},
       .status = 4,
       .err = io("stream did not contain valid UTF-8"),
       .stdin_kind = Stdin::Pipe,
       .input = "\xC3("},
  };
  // Covers every create case, including those that must leave no folder behind.
  run_cases(cases);
}

// Every command that rewrites a note keeps its other meta lines in the order
// the file had them, so version control shows only what changed.
TEST(NotesTest, RewritesKeepTheOrderOfExtraMeta) {
  // The extra meta lines are deliberately out of alphabetical order, with a namespaced key among
  // them. A writer that sorted or regrouped its keys would fail the comparison below.
  const std::string extra =
      "  <meta name=\"brenik:zeta\" content=\"1\">\n"
      "  <meta name=\"brenik:custom:author\" content=\"Ann\">\n"
      "  <meta name=\"brenik:accent\" content=\"#123456\">\n"
      "  <meta name=\"brenik:b\" content=\"2\">\n";
  struct Case {
    std::vector<std::string> args;
    std::string written;  // the note file afterwards
  };
  // The duplicate case checks the copy, n-copy.html, rather than the source.
  const Case cases[] = {
      {{"save", "n"}, "n.html"},
      {{"notes", "rename", "n", "--title", "N"}, "n.html"},
      {{"notes", "duplicate", "n"}, "n-copy.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Sandbox sb;
    sb.write("n.html", note_html("N", "<p>x</p>", extra));
    reindex(sb);
    // Every command gets the same piped body. The body matches the file's, so only the command's
    // own changes differ.
    const auto r = sb.in_vault(c.args, Stdin::Pipe, "<p>x</p>");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = sb.read(c.written);
    // The text from the zeta line up to </head> must equal extra exactly. The four lines must stay
    // together, in their order, last in the head, with nothing inserted between them. If the zeta
    // line is gone, the ASSERT stops the case before substr is reached with npos.
    const auto head_end = file.find("</head>");
    const auto first = file.find("  <meta name=\"brenik:zeta\"");
    ASSERT_NE(first, std::string::npos) << file;
    EXPECT_EQ(file.substr(first, head_end - first), extra) << file;
  }
}

TEST(NotesTest, Save) {
  // Save keeps created, the title and extra meta, writes a fresh modified stamp and prints it. It
  // needs a non-empty body from stdin or a non-empty --body-file. Save checks the note path before
  // looking for a body, so a missing note reports not_found even with no input.
  const std::vector<CommandCase> cases = {
      {.name = "keeps metadata, restamps modified, prints it",
       .setup = with_plan,
       .args = {"save", "ideas/plan"},
       .out = {R"({"modified":"{TIME}","ok":true,"path":"ideas/plan.html","slug":"ideas/plan"})"},
       .stdin_kind = Stdin::Pipe,
       .input = "<p>new <em>body</em></p>",
       .check =
           [](const Sandbox& sb) {
             const std::string file = sb.read("ideas/plan.html");
             EXPECT_NE(file.find("<meta name=\"brenik:created\" content=\"" + kTimes + "\">"), std::string::npos);
             EXPECT_NE(file.find("<meta name=\"brenik:accent\" content=\"#123456\">"), std::string::npos);
             // The old modified stamp must be gone from the file, which proves the save restamped
             // it.
             EXPECT_EQ(file.find("<meta name=\"brenik:modified\" content=\"" + kTimes + "\">"), std::string::npos);
             EXPECT_NE(file.find("<body>\n<p>new <em>body</em></p>\n</body>"), std::string::npos);
             const auto r = row(sb, "ideas/plan.html");
             ASSERT_EQ(r.size(), 9u);
             EXPECT_EQ(r[5], "new body");
             // Column 3 holds the new modified stamp, and it must appear in the file as a content
             // value. The links table ends empty because the new body drops the link to "other".
             EXPECT_NE(file.find("content=\"" + r[3] + "\""), std::string::npos);  // the index has the new time
             EXPECT_TRUE(sb.links().empty());
           }},
      {.name = "an empty body file writes an empty body",
       .setup =
           [](Sandbox& sb) {
             with_plan(sb);
             sb.write("../empty", "");
           },
       .args = {"save", "ideas/plan.html", "--body-file", "../empty"},
       .out = {R"({"modified":"{TIME}","ok":true,"path":"ideas/plan.html","slug":"ideas/plan"})"},
       .stdin_kind = Stdin::Pipe,
       .input = "ignored",
       .check = [](const Sandbox& sb) { EXPECT_NE(sb.read("ideas/plan.html").find("<body>\n\n</body>"), std::string::npos); }},
      {.name = "a file that landed while the index failed is a save, with one warning line",
       .setup =
           [](Sandbox& sb) {
             with_plan(sb);
             ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
             // The trigger aborts every UPDATE on notes, so the file write succeeds but the row
             // update fails. Save still exits 0 and prints its result, adds one warning line on
             // stderr, and leaves the old row.
             sb.exec_index("CREATE TRIGGER full BEFORE UPDATE ON notes BEGIN SELECT RAISE(ABORT, 'disk full'); END");
           },
       .args = {"save", "ideas/plan"},
       .out = {R"({"modified":"{TIME}","ok":true,"path":"ideas/plan.html","slug":"ideas/plan"})"},
       .err = "Warning: The change to ideas/plan.html is saved, but the index could not be updated (disk full); it "
              "will catch up at the next open or reindex\n",
       .stdin_kind = Stdin::Pipe,
       .input = "<p>landed</p>",
       .keeps_changes = true,
       .check =
           [](const Sandbox& sb) {
             EXPECT_NE(sb.read("ideas/plan.html").find("<p>landed</p>"), std::string::npos);
             // This indexes column 5 directly, and relies on the set-up reindex having made the
             // row.
             EXPECT_EQ(row(sb, "ideas/plan.html")[5].find("landed"), std::string::npos) << "the old row stays";
           }},
      {.name = "empty piped input",
       .setup = with_plan,
       .args = {"save", "ideas/plan"},
       .status = 3,
       .err = exists("save requires stdin or --body-file"),
       .stdin_kind = Stdin::Pipe},
      {.name = "a terminal and no body file",
       .setup = with_plan,
       .args = {"save", "ideas/plan"},
       .status = 3,
       .err = exists("save requires stdin or --body-file"),
       .stdin_kind = Stdin::Terminal},
      {.name = "a missing note is reported before the body is looked at",
       .args = {"save", "nope"},
       .status = 2,
       .err = not_found("nope"),
       .stdin_kind = Stdin::Terminal},
      {.name = "inside .brenik",
       .setup = [](Sandbox& sb) { sb.write(".brenik/x.html", kPlan); },
       .args = {"save", ".brenik/x"},
       .status = 1,
       .err = outside(".brenik/x"),
       .stdin_kind = Stdin::Pipe,
       .input = "b"},
      {.name = "body file that is not UTF-8",
       .setup =
           [](Sandbox& sb) {
             with_plan(sb);
             sb.write("../bad", "\xFF");
           },
       .args = {"save", "ideas/plan", "--body-file", "../bad"},
       .status = 4,
       .err = io("../bad: stream did not contain valid UTF-8")},
      {.name = "body file is a folder",
       .setup = with_plan,
       .args = {"save", "ideas/plan", "--body-file", "../vault/ideas"},
       .status = 4,
       .err = io("../vault/ideas: Is a directory (os error 21)")},
  };
  run_cases(cases);
}

// A rewritten note keeps its owner and mode; a note without write permission
// is refused and left as it is.
TEST(NotesTest, RewritesKeepOwnerAndModeAndRefuseReadOnlyNotes) {
  // Giving a file another owner needs root, so the test is skipped for other users.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a note another owner";
  struct Rewrite {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  const Rewrite rewrites[] = {
      {"save", {"save", "ideas/plan"}, R"({"modified":"{TIME}","ok":true,"path":"ideas/plan.html","slug":"ideas/plan"})"},
      {"notes rename", {"notes", "rename", "ideas/plan", "--title", "Renamed"},
       R"({"ok":true,"slug":"ideas/plan","title":"Renamed"})"},
  };
  // Both rewrites get the same two cases. The lambdas capture nothing, so only the arguments and
  // the expected output differ.
  std::vector<CommandCase> cases;
  for (const auto& r : rewrites) {
    cases.push_back({.name = std::string(r.name) + ": another's private note keeps its owner",
                     .setup =
                         [](Sandbox& sb) {
                           with_plan(sb);
                           const std::string file = sb.vault() + "/ideas/plan.html";
                           // The note belongs to a uid and gid other than the runner's and is
                           // private to its owner. The check then requires the rewritten file to
                           // keep that owner, group and mode.
                           ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
                           ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
                         },
                     .args = r.args,
                     .out = {r.out},
                     .stdin_kind = Stdin::Pipe,
                     .input = "<p>new</p>",
                     .check =
                         [](const Sandbox& sb) {
                           struct stat st {};
                           ASSERT_EQ(::stat((sb.vault() + "/ideas/plan.html").c_str(), &st), 0);
                           EXPECT_EQ(st.st_uid, 4321u);
                           EXPECT_EQ(st.st_gid, 4322u);
                           // Masking with 07777 drops the file-type bits. The comparison covers
                           // only the permission, setuid, setgid and sticky bits.
                           EXPECT_EQ(st.st_mode & 07777, 0600u);
                         }});
    cases.push_back({.name = std::string(r.name) + ": a read-only note is refused",
                     .setup =
                         [](Sandbox& sb) {
                           with_plan(sb);
                           // Root may write a 0444 file regardless of its mode, so this refusal
                           // must come from the command checking the mode itself. The file must
                           // stay untouched.
                           ASSERT_EQ(::chmod((sb.vault() + "/ideas/plan.html").c_str(), 0444), 0);
                         },
                     .args = r.args,
                     .status = 4,
                     .err = io("ideas/plan: permission denied"),
                     .stdin_kind = Stdin::Pipe,
                     .input = "<p>new</p>"});
  }
  run_cases(cases);
}

TEST(NotesTest, Delete) {
  // The --yes check comes before the path is looked up, so even a missing note without --yes gets
  // the refusal (status 1) instead of not_found.
  const std::vector<CommandCase> cases = {
      {.name = "removes the file and the row",
       .setup = with_plan,
       .args = {"delete", "ideas/plan.html", "--yes"},
       .out = {R"({"ok":true,"slug":"ideas/plan"})"},
       .check =
           [](const Sandbox& sb) {
             EXPECT_FALSE(sb.exists("ideas/plan.html"));
             // notes() being empty shows the row was removed along with the file.
             EXPECT_TRUE(sb.notes().empty());
           }},
      {.name = "without --yes, even for a missing note",
       .args = {"delete", "nope"},
       .status = 1,
       .err = envelope("invalid_vault", "Invalid vault path: refusing to delete without --yes", 1)},
      {.name = "without --yes", .setup = with_plan, .args = {"delete", "ideas/plan"}, .status = 1,
       .err = envelope("invalid_vault", "Invalid vault path: refusing to delete without --yes", 1)},
      {.name = "missing", .args = {"delete", "nope", "--yes"}, .status = 2, .err = not_found("nope")},
      {.name = "a folder named like a note",
       .setup = [](Sandbox& sb) { sb.mkdir("d.html"); },
       .args = {"delete", "d", "--yes"},
       .status = 4,
       .err = io("Is a directory (os error 21)")},
      {.name = "the index inside .brenik",
       .setup = with_plan,
       .args = {"delete", ".brenik/index.db", "--yes"},
       .status = 1,
       .err = outside(".brenik/index.db")},
      {.name = "outside", .args = {"delete", "/etc/hosts", "--yes"}, .status = 1, .err = outside("/etc/hosts")},
  };
  run_cases(cases);
  // A flag given a value is an argument error, whatever the value: nothing is deleted.
  std::vector<CommandCase> valued;
  // --yes takes no value, so each of these, including the empty "--yes=", stops the argument
  // parser with status 2 and its usage text. The note must survive.
  for (const char* yes : {"--yes=false", "--yes=no", "--yes=0", "--yes=off", "--yes=true", "--yes="}) {
    valued.push_back({.name = yes,
                      .setup = with_plan,
                      .args = {"delete", "ideas/plan", yes},
                      .status = 2,
                      .err = "error: unexpected value '" + std::string(yes + 6) +
                             "' for '--yes' found; no more were expected\n\nUsage: brenik delete [OPTIONS] <SLUG>\n\n"
                             "For more information, try '--help'.\n",
                      .check = [](const Sandbox& sb) { EXPECT_TRUE(sb.exists("ideas/plan.html")); }});
  }
  run_cases(valued);
}

TEST(NotesTest, RenameTitle) {
  const std::vector<CommandCase> cases = {
      {.name = "new title in the file and the index, name and metadata kept",
       .setup =
           [](Sandbox& sb) {
             // This note has no accent meta, so its accent is derived and can follow the new
             // title.
             sb.write("ideas/plan.html", note_html("Plan", "<p>x</p>"));
             reindex(sb);
           },
       .args = {"notes", "rename", "ideas/plan", "--title", "Roadmap"},
       .out = {R"({"ok":true,"slug":"ideas/plan","title":"Roadmap"})"},
       .check =
           [](const Sandbox& sb) {
             const std::string file = sb.read("ideas/plan.html");
             EXPECT_NE(file.find("<meta name=\"brenik:title\" content=\"Roadmap\">"), std::string::npos);
             EXPECT_NE(file.find("<meta name=\"brenik:created\" content=\"" + kTimes + "\">"), std::string::npos);
             const auto r = row(sb, "ideas/plan.html");
             ASSERT_EQ(r.size(), 9u);
             EXPECT_EQ(r[1], "Roadmap");
             // Column 3 is the modified stamp, which the rename must move off kTimes.
             EXPECT_NE(r[3], kTimes);
             // The derived accent follows the title: a note still titled Plan keeps the old one.
             ASSERT_EQ(sb.in_vault({"create", "same-title", "--title", "Plan"}).status, 0);
             const auto old_accent = row(sb, "same-title.html");
             ASSERT_EQ(old_accent.size(), 9u);
             EXPECT_NE(r[6], old_accent[6]);
           }},
      {.name = "an empty title",
       .setup = with_plan,
       .args = {"notes", "rename", "ideas/plan.html", "--title", ""},
       .out = {R"({"ok":true,"slug":"ideas/plan","title":""})"},
       .check = [](const Sandbox& sb) {
         // With an explicit accent meta, renaming to an empty title keeps that accent line.
         EXPECT_NE(sb.read("ideas/plan.html").find("<meta name=\"brenik:accent\" content=\"#123456\">"), std::string::npos);
       }},
      {.name = "missing", .args = {"notes", "rename", "x", "--title", "T"}, .status = 2, .err = not_found("x")},
      {.name = "outside", .args = {"notes", "rename", "/x", "--title", "T"}, .status = 1, .err = outside("/x")},
  };
  run_cases(cases);
}

TEST(NotesTest, Duplicate) {
  // Duplicate copies the file byte for byte under "<name>-copy". The new row takes created and
  // modified from the source, not the current time. A taken name, including a dangling link, is
  // already_exists and is never written through. A source that fails to read leaves no copy.
  const std::vector<CommandCase> cases = {
      {.name = "identical bytes, source times in the index",
       .setup = with_plan,
       .args = {"notes", "duplicate", "ideas/plan"},
       .out = {R"({"ok":true,"path":"ideas/plan-copy.html","slug":"ideas/plan-copy"})"},
       .check =
           [](const Sandbox& sb) {
             EXPECT_EQ(sb.read("ideas/plan-copy.html"), kPlan);
             const auto r = row(sb, "ideas/plan-copy.html");
             ASSERT_EQ(r.size(), 9u);
             EXPECT_EQ(r[2], kTimes);
             EXPECT_EQ(r[3], kTimes);
           }},
      {.name = "a copy of a copy",
       .setup =
           [](Sandbox& sb) {
             sb.write("ideas/plan-copy.html", kPlan);
             reindex(sb);
           },
       .args = {"notes", "duplicate", "ideas/plan-copy.html"},
       .out = {R"({"ok":true,"path":"ideas/plan-copy-copy.html","slug":"ideas/plan-copy-copy"})"}},
      {.name = "the copy's name is taken",
       .setup =
           [](Sandbox& sb) {
             with_plan(sb);
             sb.write("ideas/plan-copy.html", "other");
           },
       .args = {"notes", "duplicate", "ideas/plan"},
       .status = 3,
       .err = exists("ideas/plan-copy")},
      {.name = "the copy's name is a dangling link",
       .setup =
           [](Sandbox& sb) {
             with_plan(sb);
             // The link sits in ideas/, so "../../elsewhere.html" points beside the vault. The
             // check below names that same spot from the vault folder.
             sb.symlink("../../elsewhere.html", "ideas/plan-copy.html");
           },
       .args = {"notes", "duplicate", "ideas/plan"},
       .status = 3,
       .err = exists("ideas/plan-copy"),
       .check = [](const Sandbox& sb) { EXPECT_FALSE(sb.exists("../elsewhere.html")); }},
      {.name = "a source that is not UTF-8 leaves no copy",
       .setup = [](Sandbox& sb) { sb.write("bad.html", note_html("Bad", "\xFF")); },
       .args = {"notes", "duplicate", "bad"},
       .status = 4,
       .err = io("{VAULT}/bad.html: stream did not contain valid UTF-8"),
       .check = [](const Sandbox& sb) { EXPECT_FALSE(sb.exists("bad-copy.html")); }},
      {.name = "missing", .args = {"notes", "duplicate", "x"}, .status = 2, .err = not_found("x")},
  };
  run_cases(cases);
}

TEST(NotesTest, Move) {
  // linker.html links to the plan by its slug. That link is what move is checked not to rewrite.
  auto plan_and_linker = [](Sandbox& sb) {
    sb.write("ideas/plan.html", kPlan);
    sb.write("linker.html", note_html("L", "<brenik-link target=\"ideas/plan\">p</brenik-link>"));
    reindex(sb);
  };
  // After a move, the old file is gone and the bytes are unchanged at the new place. The index
  // holds exactly the two expected paths. The plan's own link row follows it, while linker's link
  // still names ideas/plan.
  auto moved = [](const Sandbox& sb) {
    EXPECT_FALSE(sb.exists("ideas/plan.html"));
    EXPECT_EQ(sb.read("archive/old/plan.html"), kPlan);
    EXPECT_EQ(sb.note_paths(), (std::vector<std::string>{"archive/old/plan.html", "linker.html"}));
    // Links naming the old place are kept as they were.
    EXPECT_EQ(sb.links(), (std::vector<std::string>{"archive/old/plan.html -> other", "linker.html -> ideas/plan"}));
  };
  // Moving onto the note's own path counts as an existing target. A destination whose folder part
  // is a file gives the OS's not-a-directory error. A folder named like a note is not found. The
  // source is checked before the destination, so a missing source wins over an absolute
  // destination.
  const std::vector<CommandCase> cases = {
      {.name = "into new folders",
       .setup = plan_and_linker,
       .args = {"notes", "move", "ideas/plan", "archive/old/plan"},
       .out = {R"({"ok":true,"path":"archive/old/plan.html","slug":"archive/old/plan"})"},
       .check = moved},
      {.name = "destination typed with .html",
       .setup = plan_and_linker,
       .args = {"notes", "move", "ideas/plan.html", "archive/old/plan.html"},
       .out = {R"({"ok":true,"path":"archive/old/plan.html","slug":"archive/old/plan"})"},
       .check = moved},
      {.name = "onto an existing note",
       .setup = plan_and_linker,
       .args = {"notes", "move", "ideas/plan", "linker"},
       .status = 3,
       .err = exists("linker")},
      {.name = "onto its own path",
       .setup = plan_and_linker,
       .args = {"notes", "move", "ideas/plan", "ideas/plan.html"},
       .status = 3,
       .err = exists("ideas/plan.html")},
      {.name = "absolute destination",
       .setup = plan_and_linker,
       .args = {"notes", "move", "ideas/plan", "/tmp/plan"},
       .status = 1,
       .err = outside("/tmp/plan")},
      {.name = "dot-dot destination",
       .setup = plan_and_linker,
       .args = {"notes", "move", "ideas/plan", "a/../../plan"},
       .status = 1,
       .err = outside("a/../../plan")},
      {.name = "into .brenik",
       .setup = plan_and_linker,
       .args = {"notes", "move", "ideas/plan", ".brenik/plan"},
       .status = 1,
       .err = outside(".brenik/plan")},
      {.name = "a destination ending in a slash names no note",
       .setup = plan_and_linker,
       .args = {"notes", "move", "ideas/plan", "archive/"},
       .status = 1,
       .err = R"({"error":"invalid_vault","message":"Invalid vault path: a note name may not be empty: 'archive/'","code":1})"},
      {.name = "destination folder is a file",
       .setup = plan_and_linker,
       .args = {"notes", "move", "ideas/plan", "linker.html/plan"},
       .status = 4,
       .err = io("Not a directory (os error 20)")},
      {.name = "a folder named like a note is no note",
       .setup = [](Sandbox& sb) { sb.write("box.html/inner.html", kPlan); },
       .args = {"notes", "move", "box.html", "moved"},
       .status = 2,
       .err = not_found("box.html")},
      {.name = "a FIFO named like a note stays where it is",
       .setup = [](Sandbox& sb) { ASSERT_EQ(::mkfifo((sb.vault() + "/pipe.html").c_str(), 0644), 0); },
       .args = {"notes", "move", "pipe", "moved"},
       .status = 4,
       .err = io("{VAULT}/pipe.html is not a regular file")},
      {.name = "a note that is not UTF-8 stays where it is",
       .setup = [](Sandbox& sb) { sb.write("bad.html", note_html("Bad", "\xFF")); },
       .args = {"notes", "move", "bad", "moved"},
       .status = 4,
       .err = io("{VAULT}/bad.html: stream did not contain valid UTF-8")},
      {.name = "missing source is reported first",
       .args = {"notes", "move", "nope", "/abs"},
       .status = 2,
       .err = not_found("nope")},
  };
  run_cases(cases);
}

// A create whose index update fails leaves no file behind: the retry works
// and nothing is in the vault that neither list nor search knows.
TEST(NotesTest, CreateIsAllOrNothing) {
  // Each case names a way to break the index, plus the status create must then exit with. The
  // table has one case.
  struct Case {
    std::string name;
    std::function<void(Sandbox&)> setup;
    int status;
  };
  const std::vector<Case> cases = {
      {"the row cannot be written",
       [](Sandbox& sb) {
         // The trigger aborts every INSERT on notes, so create writes its file but cannot add the
         // row.
         sb.exec_index("CREATE TRIGGER refuse BEFORE INSERT ON notes BEGIN SELECT RAISE(ABORT, 'refused'); END");
       },
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.write("a.html", note_html("A", ""));
    ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
    c.setup(sb);
    // The snapshot is taken after the trigger exists. Equality then means create left nothing
    // behind, including the fresh/ folder it made.
    const State before = sb.snapshot();
    const auto r = sb.in_vault({"create", "fresh/n"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_FALSE(sb.exists("fresh/n.html"));
    EXPECT_TRUE(sb.snapshot() == before) << "the folder made for it goes too";
    // With the trigger dropped, the same create must succeed. This shows the failed attempt left
    // no file that would make the retry report already_exists.
    sb.exec_index("DROP TRIGGER IF EXISTS refuse");
    EXPECT_EQ(sb.in_vault({"create", "fresh/n"}).status, 0);
    EXPECT_EQ(sb.note_paths(), (std::vector<std::string>{"a.html", "fresh/n.html"}));
  }
}

// Two programs saving one note at once: whichever file wins, the index ends
// holding its text.
TEST(NotesTest, ConcurrentSavesLeaveTheIndexMatchingTheFile) {
  Sandbox sb;
  sb.write("n.html", note_html("N", "<p>start</p>"));
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
  // Repeating the race 25 times gives many interleavings of the two saves. Each round uses new
  // texts, so an earlier round's body cannot satisfy the check.
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    const std::string a = "alpha" + std::to_string(round), b = "bravo" + std::to_string(round);
    RunResult ra, rb;
    // Each thread writes only its own RunResult, and both are joined before either is read.
    std::thread first([&] { ra = sb.in_vault({"save", "n"}, Stdin::Pipe, "<p>" + a + "</p>"); });
    std::thread second([&] { rb = sb.in_vault({"save", "n"}, Stdin::Pipe, "<p>" + b + "</p>"); });
    first.join();
    second.join();
    ASSERT_EQ(ra.status, 0) << ra.err;
    ASSERT_EQ(rb.status, 0) << rb.err;
    const std::string file = sb.read("n.html");
    const bool a_won = file.find(a) != std::string::npos;
    // The file must hold exactly one of the two texts. If both are present or both are missing,
    // the two sides of the comparison are equal and the round fails.
    ASSERT_NE(a_won, file.find(b) != std::string::npos) << file;
    const auto body = sb.query_index("SELECT body_text FROM notes WHERE path = 'n.html'");
    ASSERT_EQ(body.size(), 1u);
    // The index must hold the winner's body with its markup stripped ("<p>alpha3</p>" indexes as
    // "alpha3"), never the text the file lost.
    EXPECT_EQ(body[0], a_won ? a : b);
  }
}

}  // namespace
}  // namespace brenik::cli::testing
