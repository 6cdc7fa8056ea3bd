// The note commands: create, open, save, delete, duplicate, rename, move.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "brenik/files.h"
#include "brenik/vault/parser.h"
#include "test_support.h"

namespace brenik::app {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::note_html;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Arguments for save_note. Without an expectedState key the save does not check the file's current
// state.
json save_args(const std::string& path, const std::string& title, const std::string& body,
               std::vector<std::string> tags = {}) {
  return {{"path", path}, {"title", title}, {"bodyHtml", body}, {"tags", tags}};
}

class NotesTest : public ::testing::Test {
 protected:
  // plan.html carries two tags and an extra accent meta, so tests can check which metas survive a
  // save, rename or duplicate. Opening afterwards indexes both notes.
  void SetUp() override {
    write_file(root() / "ideas/plan.html",
               note_html("Plan", "<p>the plan <brenik-link target=\"road\">road</brenik-link></p>",
                         "  <meta name=\"brenik:tags\" content=\"work,q1\">\n"
                         "  <meta name=\"brenik:accent\" content=\"#123456\">\n"));
    write_file(root() / "top.html", note_html("Top", "<p>top</p>"));
    h.open(root());
  }
  const std::filesystem::path& root() const { return vault.path(); }
  // Reads and parses the file on disk, assuming the parse succeeds.
  vault::ParsedNote parsed(const std::string& rel) { return *vault::parse_note(read_file(root() / rel)); }
  // The list_notes record for rel, or null when the index has no row for it.
  json row(const std::string& rel) {
    for (const auto& n : h.call("list_notes").notes()) {
      if (n["path"] == rel) return n;
    }
    return nullptr;
  }
  // Files and index as they are: an error must leave both alone.
  std::pair<std::map<std::string, std::string>, std::string> picture() { return h.picture(root()); }

  // Destroyed after h, so the harness closes before the directory goes.
  TempDir vault;
  Harness h;
};

TEST_F(NotesTest, CreateWritesAnEmptyNoteNamedByItsSlug) {
  // The title "Road Map" slugs to road-map.html inside the given parent folder.
  auto r = h.call("create_note", {{"title", "Road Map"}, {"parentDir", "ideas"}});
  ASSERT_TRUE(r.ok) << r.text;
  const json c = r.json();
  EXPECT_EQ(c["path"], "ideas/road-map.html");
  EXPECT_EQ(c["title"], "Road Map");
  EXPECT_EQ(c["body_html"], "");
  EXPECT_EQ(c["raw_html"], read_file(root() / "ideas/road-map.html"));
  EXPECT_EQ(c["links"], json::array());
  EXPECT_EQ(c["tags"], json::array());
  // The reply text fixes the field order path, title, body_html, raw_html.
  EXPECT_TRUE(r.text.starts_with(R"({"path":"ideas/road-map.html","title":"Road Map","body_html":"","raw_html":)"));
  EXPECT_EQ(row("ideas/road-map.html")["title"], "Road Map");

  int n = 0;
  // A null, empty or "./" parent all mean the vault root. The counter gives each call its own
  // title, so the three creates do not collide.
  for (const json& parent : {json(nullptr), json(""), json("./")}) {
    json args = {{"title", "At Root " + std::to_string(++n)}};
    if (!parent.is_null()) args["parentDir"] = parent;
    auto at_root = h.call("create_note", args);
    ASSERT_TRUE(at_root.ok) << at_root.text;
    EXPECT_EQ(at_root.json()["path"].get<std::string>().find('/'), std::string::npos) << at_root.text;
  }
  auto no_parent = h.call("create_note", {{"title", "Bare"}});
  EXPECT_EQ(no_parent.json()["path"], "bare.html");
}

TEST_F(NotesTest, CreateErrorsChangeNothing) {
  ASSERT_EQ(::symlink((root() / "nowhere.html").c_str(), (root() / "dangling.html").c_str()), 0);
  const auto before = picture();
  struct Case {
    json args;
    std::string text;
  };
  // "plan!" slugs to plan.html, which exists. A trailing slash on the parent changes nothing. A
  // title with no usable characters is invalid. A 300-byte name fails in the OS. A missing parent
  // is not created, unlike create_directory.
  const Case cases[] = {
      {{{"title", "plan!"}, {"parentDir", "ideas"}}, "Note already exists: ideas/plan.html"},
      {{{"title", "Plan"}, {"parentDir", "ideas/"}}, "Note already exists: ideas/plan.html"},
      {{{"title", "?!"}}, "Parse error: Invalid title"},
      {{{"title", ""}}, "Parse error: Invalid title"},
      {{{"title", "Dangling"}}, "Note already exists: dangling.html"},  // never written through a link
      {{{"title", "X"}, {"parentDir", ".brenik"}}, "Invalid vault path: .brenik"},
      {{{"title", std::string(300, 'x')}}, "IO error: File name too long (os error 36)"},
      {{{"title", "X"}, {"parentDir", "missing"}}, "IO error: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = h.call("create_note", c.args);
    EXPECT_FALSE(r.ok) << c.args.dump();
    EXPECT_EQ(r.text, c.text) << c.args.dump();
  }
  EXPECT_EQ(picture(), before);
  // The dangling link's target was not created through it.
  EXPECT_FALSE(std::filesystem::exists(root() / "nowhere.html"));
}

TEST_F(NotesTest, OpenRepliesTheNoteAndLeavesTheIndexAlone) {
  const auto before = picture();
  auto r = h.call("open_note", {{"path", "ideas/plan.html"}});
  ASSERT_TRUE(r.ok) << r.text;
  const json content = r.json();
  EXPECT_EQ(content["title"], "Plan");
  EXPECT_EQ(content["body_html"], "<p>the plan <brenik-link target=\"road\">road</brenik-link></p>");
  EXPECT_EQ(content["raw_html"], read_file(root() / "ideas/plan.html"));
  EXPECT_EQ(content["links"], json({"road"}));
  EXPECT_EQ(content["tags"], json({"work", "q1"}));
  // Opening a note changes neither the file nor the index.
  EXPECT_EQ(picture(), before);

  std::filesystem::create_directory(root() / "folder.html");
  write_file(root() / "latin1.html", "caf\xE9");
  ASSERT_EQ(::mkfifo((root() / "pipe.html").c_str(), 0600), 0);
  struct Case {
    const char* path;
    std::string text;
  };
  // An error names the path as it was typed, double slash included. A folder, bytes that are not
  // valid UTF-8, and a FIFO each fail. The FIFO is refused as not a regular file, without waiting
  // on its other end.
  const Case cases[] = {
      {"missing.html", "Note not found: missing.html"},
      {"ideas//missing.html", "Note not found: ideas//missing.html"},
      {"folder.html", "IO error: Is a directory (os error 21)"},
      {"latin1.html", "IO error: " + (root() / "latin1.html").string() + ": stream did not contain valid UTF-8"},
      {"pipe.html", "IO error: " + (root() / "pipe.html").string() + " is not a regular file"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call("open_note", {{"path", c.path}}).text, c.text) << c.path;
}

TEST_F(NotesTest, NotesTooLargeToReadAreRefusedAndSkipped) {
  // A sparse terabyte and a note just past the cap: reading either whole
  // would end the program; each start reopens this vault, so it would again.
  const std::pair<const char*, std::uint64_t> huge[] = {{"ideas/terabyte.html", std::uint64_t{1} << 40},
                                                         {"seventy.html", std::uint64_t{70} << 20}};
  for (const auto& [rel, size] : huge) testing::write_sparse_file(root() / rel, size);

  // Opening the vault indexes only the two notes of SetUp and skips both large files.
  auto opened = h.call("open_vault", {{"path", root().string()}});
  ASSERT_TRUE(opened.ok) << opened.text;
  std::vector<std::string> indexed;
  for (const auto& n : opened.notes()) indexed.push_back(n["path"]);
  std::sort(indexed.begin(), indexed.end());
  EXPECT_EQ(indexed, (std::vector<std::string>{"ideas/plan.html", "top.html"}));

  auto listed = h.call("list_directory", {{"relPath", "ideas"}});
  ASSERT_TRUE(listed.ok) << listed.text;
  // Entry 1 of "ideas": the folder has no subfolders, and plan.html sorts before terabyte.html.
  // The large file is listed, but not as a note.
  EXPECT_EQ(listed.json()[1], json({{"name", "terabyte.html"}, {"path", "ideas/terabyte.html"},
                                    {"is_dir", false}, {"is_brenik_note", false}}));

  for (const auto& [rel, size] : huge) {
    // The refusal names the absolute path and the size. For the terabyte file that is
    // 1099511627776 bytes.
    EXPECT_EQ(h.call("open_note", {{"path", rel}}).text,
              fmt::format("IO error: note file too large: {} ({} bytes)", (root() / rel).string(), size));
  }

  // One arriving while the vault is open is skipped, and the indexing thread
  // goes on with what follows.
  testing::write_sparse_file(root() / "later.html", std::uint64_t{1} << 40);
  write_file(root() / "after.html", note_html("After", ""));
  // after.html was written after later.html. Seeing it indexed shows the thread went on past the
  // large file.
  ASSERT_TRUE(h.eventually_indexed("after.html"));
  h.settle(root());
  EXPECT_TRUE(row("later.html").is_null());
}

TEST_F(NotesTest, SaveKeepsCreatedAndExtraMetasAndReindexes) {
  const auto old = parsed("ideas/plan.html");
  auto r = h.call("save_note", save_args("ideas/plan.html", "Plan B", "<p>new <brenik-link target=\"x\">x</brenik-link></p>",
                                         {"b", "a"}));
  ASSERT_TRUE(r.ok) << r.text;
  const auto now = parsed("ideas/plan.html");
  EXPECT_EQ(now.meta.title, "Plan B");
  // The created time is kept and the modified time changes. Tags keep the order given ("b", "a"),
  // and the extra accent meta survives.
  EXPECT_EQ(now.meta.created, old.meta.created);
  EXPECT_NE(now.meta.modified, old.meta.modified);
  EXPECT_EQ(now.meta.tags, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(now.meta.extra.at("accent"), "#123456");
  EXPECT_EQ(now.body, "<p>new <brenik-link target=\"x\">x</brenik-link></p>");
  const json indexed = row("ideas/plan.html");
  EXPECT_EQ(indexed["title"], "Plan B");
  EXPECT_EQ(indexed["tags"], "b,a");
  // body_start is the body's text without markup.
  EXPECT_EQ(indexed["body_start"], "new x");
  EXPECT_EQ(indexed["accent"], "#123456");
  // The reply is the note's record as the list now has it, so the page need
  // not list every note, with the state of the file it wrote.
  json record = r.json();
  EXPECT_EQ(record["file_state"], files::content_state(read_file(root() / "ideas/plan.html")));
  record.erase("file_state");
  EXPECT_EQ(record, indexed);
  // The saved note is the newest, so it heads the list.
  EXPECT_EQ(h.call("list_notes").notes()[0], indexed) << "the saved note is the newest";
  EXPECT_EQ(h.call("get_backlinks", {{"target", "x"}}).json(), json({"ideas/plan.html"}));
  // The link to "road" left with the old body, so it no longer has a backlink.
  EXPECT_EQ(h.call("get_backlinks", {{"target", "road"}}).json(), json::array());
}

TEST_F(NotesTest, ANoteWithTheLongestNameIsSavedAndRenamedInPlace) {
  // 250 bytes with ".html": a title of some 80 CJK characters comes to that.
  const std::string slug(245, 'a');
  const std::string rel = slug + ".html";
  auto created = h.call("create_note", {{"title", slug}});
  ASSERT_TRUE(created.ok) << created.text;
  ASSERT_TRUE(h.call("save_note", save_args(rel, "Long", "<p>kept</p>")).ok);
  EXPECT_EQ(parsed(rel).body, "<p>kept</p>");

  // An upper-case title slugs to the same name, so the note is rewritten in place and the reply
  // keeps its path.
  auto same_name = h.call("rename_note", {{"path", rel}, {"newTitle", std::string(245, 'A')}});
  ASSERT_TRUE(same_name.ok) << same_name.text;
  EXPECT_EQ(same_name.json(), rel);
  EXPECT_EQ(parsed(rel).meta.title, std::string(245, 'A'));

  const std::string other = std::string(245, 'b') + ".html";
  auto renamed = h.call("rename_note", {{"path", rel}, {"newTitle", std::string(245, 'b')}});
  ASSERT_TRUE(renamed.ok) << renamed.text;
  EXPECT_EQ(parsed(other).body, "<p>kept</p>");
  EXPECT_FALSE(std::filesystem::exists(root() / rel));
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root())) names.insert(e.path().filename());
  // Only the expected entries remain in the root: the renamed note, the untouched ones and the
  // index folder.
  EXPECT_EQ(names, (std::set<std::string>{".brenik", "ideas", other, "top.html"}));  // no temporary file left
}

// A save names the state its tab last read or wrote; the file is replaced
// only while it still is in that state.
TEST_F(NotesTest, SaveReplacesOnlyTheStateItWasGiven) {
  const std::string rel = "ideas/plan.html";
  const json opened = h.call("open_note", {{"path", rel}}).json();
  const std::string read_state = opened["file_state"];
  // The state names the file's bytes. It matches content_state of what is on disk.
  EXPECT_EQ(read_state, files::content_state(read_file(root() / rel)));
  const std::string elsewhere = note_html("Plan", "<p>written elsewhere</p>");

  struct Case {
    const char* what;
    std::function<void()> meanwhile;  // what another program did since the tab read the note
    bool replaced;
  };
  // Rewriting the same bytes keeps the state, so a save still goes through. A different content or
  // a deleted file is a conflict.
  const Case cases[] = {
      {"nothing changed", [] {}, true},
      {"another program wrote the file", [&] { write_file(root() / rel, elsewhere); }, false},
      {"the same bytes were written again", [&] { write_file(root() / rel, read_file(root() / rel)); }, true},
      {"the file was deleted", [&] { std::filesystem::remove(root() / rel); }, false},
  };
  for (const auto& c : cases) {
    // Each case starts from the file exactly as the tab opened it.
    write_file(root() / rel, opened["raw_html"].get<std::string>());
    c.meanwhile();
    const bool existed = std::filesystem::exists(root() / rel);
    const std::string before = existed ? read_file(root() / rel) : "";
    json args = save_args(rel, "Mine", "<p>mine</p>");
    args["expectedState"] = read_state;
    auto r = h.call("save_note", args);
    if (c.replaced) {
      ASSERT_TRUE(r.ok) << c.what << ": " << r.text;
      EXPECT_EQ(parsed(rel).body, "<p>mine</p>") << c.what;
      EXPECT_EQ(r.json()["file_state"], files::content_state(read_file(root() / rel))) << c.what;
    } else {
      EXPECT_EQ(r.kind, "conflict") << c.what;
      EXPECT_EQ(r.text, "Note changed elsewhere: " + rel) << c.what;
      // A conflict neither recreates a deleted file nor touches an existing one.
      EXPECT_EQ(std::filesystem::exists(root() / rel), existed) << c.what;
      if (existed) {
        EXPECT_EQ(read_file(root() / rel), before) << c.what;
      }
    }
  }

  // Saving twice from one tab: the second save names the state the first wrote.
  write_file(root() / rel, elsewhere);
  json first = save_args(rel, "One", "<p>one</p>");
  first["expectedState"] = files::content_state(elsewhere);
  auto one = h.call("save_note", first);
  ASSERT_TRUE(one.ok) << one.text;
  json second = save_args(rel, "Two", "<p>two</p>");
  // The second save names the state the first reply returned, so it is not a conflict with the
  // tab's own write.
  second["expectedState"] = one.json()["file_state"];
  ASSERT_TRUE(h.call("save_note", second).ok);
  // A second window still holding the first state is refused.
  EXPECT_EQ(h.call("save_note", first, "note-1").kind, "conflict");
  EXPECT_EQ(parsed(rel).body, "<p>two</p>");
  // Without a state the save writes whatever is there (the person chose to keep theirs).
  ASSERT_TRUE(h.call("save_note", save_args(rel, "Kept", "<p>kept</p>")).ok);
  EXPECT_EQ(parsed(rel).body, "<p>kept</p>");
}

// A save whose file landed is a save even when the index cannot take it: the
// page gets the new file's state (so its next save is no conflict with its
// own text), the row the index will hold, and the warning to show. A create
// the index cannot take leaves nothing.
TEST_F(NotesTest, ASaveTheIndexCannotTakeIsASaveWithAWarningACreateIsUndone) {
  const std::string rel = "ideas/plan.html";
  const std::string read_state = h.call("open_note", {{"path", rel}}).json()["file_state"];
  // Opens the index file directly with SQLite and runs one statement on it, beside the harness's
  // own connection.
  auto on_index = [&](const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root() / ".brenik/index.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
  // The trigger aborts every update of a notes row with this message, so the file write succeeds
  // and the index write fails.
  on_index("CREATE TRIGGER full BEFORE UPDATE ON notes BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");

  json args = save_args(rel, "Plan B", "<p>landed</p>", {"work"});
  args["expectedState"] = read_state;
  auto saved = h.call("save_note", args);
  ASSERT_TRUE(saved.ok) << saved.text;
  const json reply = saved.json();
  EXPECT_EQ(parsed(rel).body, "<p>landed</p>");
  EXPECT_EQ(reply["file_state"], files::content_state(read_file(root() / rel)));
  EXPECT_EQ(reply["path"], rel);
  EXPECT_EQ(reply["title"], "Plan B");
  EXPECT_EQ(reply["tags"], "work");
  EXPECT_EQ(reply["accent"], "#123456");
  // The reply carries the id of the row the note already has, even though that row was not
  // updated.
  EXPECT_GT(reply["id"].get<std::int64_t>(), 0) << "the id of the note's row";
  EXPECT_EQ(reply["warning"],
            "The change to ideas/plan.html is saved, but the index could not be updated (database or disk is full); "
            "it will catch up at the next open or reindex");
  EXPECT_EQ(row(rel)["title"], "Plan") << "the index keeps its old row until it catches up";

  on_index("DROP TRIGGER full");
  args["bodyHtml"] = "<p>again</p>";
  // The next save names the state from the warning reply and is accepted. With the trigger gone,
  // the row catches up and no warning comes.
  args["expectedState"] = reply["file_state"];
  auto again = h.call("save_note", args);
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_FALSE(again.json().contains("warning"));
  EXPECT_EQ(row(rel)["title"], "Plan B");

  // A new note stays all or nothing.
  const auto before = picture();
  // Now inserts fail, so a new note cannot get its row. The create must fail and leave no file,
  // which the picture comparison checks.
  on_index("CREATE TRIGGER full BEFORE INSERT ON notes BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  EXPECT_EQ(h.call("create_note", {{"title", "Fresh"}}).text, "Database error: database or disk is full");
  on_index("DROP TRIGGER full");  // the watcher's sentinels must be indexed again
  EXPECT_EQ(picture(), before);
}

TEST_F(NotesTest, SaveToAMissingPathCreatesTheNote) {
  ASSERT_TRUE(h.call("save_note", save_args("fresh.html", "Fresh", "<p>f</p>")).ok);
  const auto note = parsed("fresh.html");
  // A save to a path with no file creates the note and fills in its created time.
  EXPECT_FALSE(note.meta.created.empty());
  EXPECT_EQ(note.meta.title, "Fresh");
  // An empty created time is replaced too.
  write_file(root() / "nocreated.html", "<html><head><meta name=\"brenik:title\" content=\"N\"></head><body>x</body></html>");
  ASSERT_TRUE(h.call("save_note", save_args("nocreated.html", "N", "y")).ok);
  EXPECT_FALSE(parsed("nocreated.html").meta.created.empty());
  // Index keys are normalised; replies and errors keep the page's text.
  ASSERT_TRUE(h.call("save_note", save_args("./ideas//second.html", "S", "s")).ok);
  EXPECT_FALSE(row("ideas/second.html").is_null());
}

TEST_F(NotesTest, SaveErrorsChangeNothing) {
  std::filesystem::create_directory(root() / "folder.html");
  ASSERT_EQ(::mkfifo((root() / "pipe.html").c_str(), 0600), 0);
  const auto before = picture();
  struct Case {
    const char* path;
    std::string text;
  };
  // A folder, a missing parent folder (not created), the index file and a FIFO are each refused.
  const Case cases[] = {
      {"folder.html", "IO error: Is a directory (os error 21)"},
      {"missing/n.html", "IO error: No such file or directory (os error 2)"},
      {".brenik/index.db", "Invalid vault path: .brenik/index.db"},
      {"pipe.html", "IO error: " + (root() / "pipe.html").string() + " is not a regular file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.call("save_note", save_args(c.path, "T", "b")).text, c.text) << c.path;
  }
  EXPECT_EQ(picture(), before);
}

TEST_F(NotesTest, DeleteRemovesFileAndRow) {
  // A successful delete replies with the literal text null.
  ASSERT_EQ(h.call("delete_note", {{"path", "top.html"}}).text, "null");
  EXPECT_FALSE(std::filesystem::exists(root() / "top.html"));
  EXPECT_TRUE(row("top.html").is_null());
  // Already gone on disk: the row still goes.
  std::filesystem::remove(root() / "ideas/plan.html");
  ASSERT_TRUE(h.call("delete_note", {{"path", "ideas/plan.html"}}).ok);
  EXPECT_TRUE(row("ideas/plan.html").is_null());
  // A folder is no note: Io, and the index is left alone.
  std::filesystem::create_directories(root() / "dir.html");
  write_file(root() / "dir.html/inner.html", note_html("Inner", ""));
  ASSERT_TRUE(h.call("save_note", save_args("dir.html/inner.html", "Inner", "")).ok);
  const auto before = picture();
  // A folder named like a note is not deleted. An empty path names the vault root and fails the
  // same way. The index file is refused.
  EXPECT_EQ(h.call("delete_note", {{"path", "dir.html"}}).text, "IO error: Is a directory (os error 21)");
  EXPECT_EQ(h.call("delete_note", {{"path", ""}}).text, "IO error: Is a directory (os error 21)");
  EXPECT_EQ(h.call("delete_note", {{"path", ".brenik/index.db"}}).text, "Invalid vault path: .brenik/index.db");
  EXPECT_EQ(picture(), before);
}

TEST_F(NotesTest, DuplicateNamesCopiesInTurn) {
  auto first = h.call("duplicate_note", {{"path", "ideas/plan.html"}});
  ASSERT_TRUE(first.ok) << first.text;
  // Copies are named <stem>-copy, then -copy-2, -copy-3, and so on, in the source's folder. The
  // title gains " (copy)".
  EXPECT_EQ(first.json()["path"], "ideas/plan-copy.html");
  EXPECT_EQ(first.json()["title"], "Plan (copy)");
  EXPECT_TRUE(first.text.starts_with(R"({"id":)"));
  const auto copy = parsed("ideas/plan-copy.html");
  EXPECT_EQ(copy.meta.tags, (std::vector<std::string>{"work", "q1"}));
  EXPECT_EQ(copy.meta.extra.at("accent"), "#123456");
  EXPECT_EQ(copy.body, parsed("ideas/plan.html").body);
  // The copy gets its own created time but keeps tags, extra metas and body.
  EXPECT_NE(copy.meta.created, parsed("ideas/plan.html").meta.created);
  EXPECT_EQ(h.call("duplicate_note", {{"path", "ideas/plan.html"}}).json()["path"], "ideas/plan-copy-2.html");
  EXPECT_EQ(h.call("duplicate_note", {{"path", "ideas/plan.html"}}).json()["path"], "ideas/plan-copy-3.html");
  EXPECT_EQ(h.call("duplicate_note", {{"path", "top.html"}}).json()["path"], "top-copy.html");

  write_file(root() / ".html", note_html("Dot", ""));
  // A file named only ".html" keeps that whole name as its stem.
  EXPECT_EQ(h.call("duplicate_note", {{"path", ".html"}}).json()["path"], ".html-copy.html");
}

TEST_F(NotesTest, DuplicateGivesUpAfterAThousandNames) {
  write_file(root() / "full/n.html", note_html("N", ""));
  // n-copy and n-copy-2 through n-copy-1000 are all taken, so no name is left to try.
  write_file(root() / "full/n-copy.html", "");
  for (int i = 2; i <= 1000; ++i) write_file(root() / ("full/n-copy-" + std::to_string(i) + ".html"), "");
  const auto before = picture();
  auto r = h.call("duplicate_note", {{"path", "full/n.html"}});
  // The error names the base copy name without its folder, and nothing is written.
  EXPECT_EQ(r.text, "Note already exists: n-copy");
  EXPECT_EQ(picture(), before);
  EXPECT_EQ(h.call("duplicate_note", {{"path", "full/missing.html"}}).text, "Note not found: full/missing.html");
}

TEST_F(NotesTest, RenameMovesToTheNewSlugAndKeepsTheRest) {
  const auto old = parsed("ideas/plan.html");
  // The title is trimmed, including the trailing ideographic space, and slugged to road-map.html.
  // The old file and its row go.
  auto r = h.call("rename_note", {{"path", "ideas/plan.html"}, {"newTitle", "  Road map \u3000"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.json(), "ideas/road-map.html");
  EXPECT_FALSE(std::filesystem::exists(root() / "ideas/plan.html"));
  const auto now = parsed("ideas/road-map.html");
  EXPECT_EQ(now.meta.title, "Road map");
  EXPECT_EQ(now.meta.created, old.meta.created);
  EXPECT_EQ(now.meta.tags, old.meta.tags);
  EXPECT_EQ(now.meta.extra, old.meta.extra);
  EXPECT_EQ(now.body, old.body);
  EXPECT_TRUE(row("ideas/plan.html").is_null());
  EXPECT_EQ(row("ideas/road-map.html")["title"], "Road map");

  // Its own slug: rewritten in place, no existence check.
  auto same = h.call("rename_note", {{"path", "ideas/road-map.html"}, {"newTitle", "ROAD MAP"}});
  EXPECT_EQ(same.json(), "ideas/road-map.html");
  EXPECT_EQ(parsed("ideas/road-map.html").meta.title, "ROAD MAP");
}

TEST_F(NotesTest, RenameErrorsChangeNothing) {
  write_file(root() / "ideas/taken.html", note_html("Taken", ""));
  // Indexes taken.html, so the clash below is with a note the index knows.
  h.call("save_note", save_args("ideas/taken.html", "Taken", ""));
  const auto before = picture();
  struct Case {
    const char* path;
    const char* title;
    const char* text;
  };
  const Case cases[] = {
      {"ideas/plan.html", " \t ", "Parse error: Title cannot be empty"},
      {"ideas/missing.html", " ", "Parse error: Title cannot be empty"},  // the title is checked first
      {"ideas/missing.html", "?!", "Note not found: ideas/missing.html"},  // then the note
      {"ideas/plan.html", "?!", "Parse error: Invalid title"},
      {"ideas/plan.html", "Taken", "Note already exists: ideas/taken.html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.call("rename_note", {{"path", c.path}, {"newTitle", c.title}}).text, c.text) << c.path << c.title;
  }
  EXPECT_EQ(picture(), before);
}

TEST_F(NotesTest, MoveTargetsInsideAndOutsideTheVault) {
  std::filesystem::create_directories(root() / "archive");
  // An absolute target inside the vault is taken as a vault folder. The reply is the new relative
  // path.
  auto abs = h.call("move_note", {{"path", "ideas/plan.html"}, {"targetDir", (root() / "archive").string()}});
  ASSERT_TRUE(abs.ok) << abs.text;
  EXPECT_EQ(abs.json(), "archive/plan.html");
  EXPECT_EQ(parsed("archive/plan.html").meta.title, "Plan");
  EXPECT_TRUE(row("ideas/plan.html").is_null());
  EXPECT_EQ(row("archive/plan.html")["title"], "Plan");

  EXPECT_EQ(h.call("move_note", {{"path", "archive/plan.html"}, {"targetDir", root().string()}}).json(), "plan.html");
  EXPECT_EQ(h.call("move_note", {{"path", "plan.html"}, {"targetDir", "archive"}}).json(), "archive/plan.html");
  // Moving a note to the folder it is already in moves nothing and replies with its path.
  EXPECT_EQ(h.call("move_note", {{"path", "archive/plan.html"}, {"targetDir", "archive/"}}).json(),
            "archive/plan.html");  // already there: nothing moves

  // A new note at the old path makes moving back into "ideas" a clash.
  write_file(root() / "ideas/plan.html", note_html("Other plan", ""));
  const auto before = picture();
  TempDir outside;
  struct Case {
    std::string path;
    std::string target;
    std::string text;
  };
  // Targets outside the vault are refused, including one sharing the root's string prefix, one
  // escaping with "..", and the index folder. A missing target folder and a name clash come next.
  // The source note is checked before the target. Folders and empty paths are not notes.
  const Case cases[] = {
      {"archive/plan.html", outside.str(), "Invalid vault path: Target is outside the vault: " + outside.str()},
      {"archive/plan.html", root().string() + "-old", "Invalid vault path: Target is outside the vault: " + root().string() + "-old"},
      {"archive/plan.html", root().string() + "/../x", "Invalid vault path: Target is outside the vault: " + root().string() + "/../x"},
      {"archive/plan.html", "../x", "Invalid vault path: Target is outside the vault: ../x"},
      {"archive/plan.html", ".brenik", "Invalid vault path: Target is outside the vault: .brenik"},
      {"archive/plan.html", "nowhere", "Note not found: Target folder: nowhere"},
      {"archive/plan.html", "ideas", "Note already exists: ideas/plan.html"},
      {"archive/gone.html", "nowhere", "Note not found: archive/gone.html"},  // the note is checked first
      {"ideas", "archive", "Note not found: ideas"},                          // folders move as folders
      {"ideas/", "archive", "Note not found: ideas/"},
      {"", "archive", "Parse error: Invalid source path"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.call("move_note", {{"path", c.path}, {"targetDir", c.target}}).text, c.text) << c.target;
  }
  EXPECT_EQ(picture(), before);
}

TEST_F(NotesTest, LinksToAMovedNoteAreNotRewritten) {
  write_file(root() / "linker.html", note_html("Linker", "<brenik-link target=\"top\">t</brenik-link>"));
  ASSERT_TRUE(h.call("save_note", save_args("linker.html", "Linker", "<brenik-link target=\"top\">t</brenik-link>")).ok);
  // Renaming top.html to Summit leaves linker.html's target "top" pointing at nothing, and it is
  // reported broken.
  ASSERT_TRUE(h.call("rename_note", {{"path", "top.html"}, {"newTitle", "Summit"}}).ok);
  const json broken = h.call("get_broken_links").json();
  EXPECT_NE(std::find(broken.begin(), broken.end(), json({{"source_path", "linker.html"}, {"target_name", "top"}})),
            broken.end())
      << broken.dump();
}

TEST_F(NotesTest, AnAutosaveIsNeverLostToARename) {
  // A save racing a rename lands in the old file or the new one, never in a
  // file the rename is about to remove.
  for (int i = 0; i < 40; ++i) {
    const std::string from = "race" + std::to_string(i) + ".html";
    const std::string title = "Raced " + std::to_string(i);
    // This save creates the note with the old body before each round.
    ASSERT_TRUE(h.call("save_note", save_args(from, "R", "<p>old</p>")).ok);
    std::thread saver([&] { h.call("save_note", save_args(from, "R", "<p>typed</p>")); });
    auto renamed = h.call("rename_note", {{"path", from}, {"newTitle", title}});
    saver.join();
    ASSERT_TRUE(renamed.ok) << renamed.text;
    const std::string to = renamed.json();
    // The typed save may land in the old file after the rename (recreating it) or in the new file
    // before. Either counts, as long as the typed body survives somewhere.
    const bool in_old = std::filesystem::exists(root() / from) && parsed(from).body == "<p>typed</p>";
    const bool in_new = parsed(to).body == "<p>typed</p>";
    EXPECT_TRUE(in_old || in_new) << i;
  }
}

// No writing command of the desktop, for notes or folders, may write, move or
// delete through a symbolic link that leads out of the vault.
TEST_F(NotesTest, NoWriteGoesThroughALinkOutOfTheVault) {
  TempDir outside;
  write_file(outside.path() / "victim.html", note_html("Victim", "<p>theirs</p>"));
  std::filesystem::create_directories(outside.path() / "victim");
  // Makes a symlink named name in the vault root pointing at target.
  auto link = [&](const std::filesystem::path& target, const char* name) {
    ASSERT_EQ(::symlink(target.c_str(), (root() / name).c_str()), 0);
  };
  // "out" leads to the outside folder, "dangling.html" to a missing outside file, and
  // "escape.html" to an outside note. "inside.html" is a relative link to real.html inside the
  // vault.
  link(outside.path(), "out");
  link(outside.path() / "new.html", "dangling.html");
  link(outside.path() / "victim.html", "escape.html");
  write_file(root() / "real.html", note_html("Real", ""));
  link("real.html", "inside.html");
  const auto outside_before = testing::tree_of(outside.path());
  const auto before = picture();

  // The refusal repeats the path as typed, or the joined folder path for create_directory.
  const auto refused = [](const std::string& typed) { return "Invalid vault path: Target is outside the vault: " + typed; };
  const std::string abs_out = (root() / "out").string();
  struct Case {
    const char* command;
    json args;
    std::string typed;
  };
  // Each writing command is tried through each kind of outside link, as source, target folder,
  // parent or new name. Every one must be refused with the typed path.
  const Case cases[] = {
      {"save_note", save_args("out/victim.html", "T", "b"), "out/victim.html"},
      {"save_note", save_args("out/fresh.html", "T", "b"), "out/fresh.html"},
      {"save_note", save_args("dangling.html", "T", "b"), "dangling.html"},
      {"save_note", save_args("escape.html", "T", "b"), "escape.html"},
      {"create_note", {{"title", "New"}, {"parentDir", "out"}}, "out"},
      {"create_note", {{"title", "New"}, {"parentDir", "out/victim"}}, "out/victim"},
      {"delete_note", {{"path", "out/victim.html"}}, "out/victim.html"},
      {"duplicate_note", {{"path", "out/victim.html"}}, "out/victim.html"},
      {"rename_note", {{"path", "out/victim.html"}, {"newTitle", "Mine"}}, "out/victim.html"},
      {"rename_note", {{"path", "escape.html"}, {"newTitle", "Escape"}}, "escape.html"},  // rewritten in place
      {"move_note", {{"path", "out/victim.html"}, {"targetDir", "ideas"}}, "out/victim.html"},
      {"move_note", {{"path", "top.html"}, {"targetDir", "out"}}, "out"},
      {"move_note", {{"path", "top.html"}, {"targetDir", abs_out}}, abs_out},
      {"move_note", {{"path", "top.html"}, {"targetDir", "out/victim"}}, "out/victim"},
      {"create_directory", {{"name", "x"}, {"parentDir", "out"}}, "out/x"},
      {"create_directory", {{"name", "out/x/y"}}, "out/x/y"},
      {"rename_directory", {{"path", "out/victim"}, {"newName", "moved"}}, "out/victim"},
      {"rename_directory", {{"path", "ideas"}, {"newName", "out/moved"}}, "out/moved"},
      {"delete_directory", {{"path", "out/victim"}}, "out/victim"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.call(c.command, c.args).text, refused(c.typed)) << c.command << " " << c.args.dump();
  }
  EXPECT_EQ(picture(), before);
  EXPECT_EQ(testing::tree_of(outside.path()), outside_before);

  // A link that stays inside is written through, and stays a link.
  ASSERT_TRUE(h.call("save_note", save_args("inside.html", "Real", "<p>through</p>")).ok);
  // A save through a link that stays inside rewrites the target and keeps the link itself.
  EXPECT_TRUE(std::filesystem::is_symlink(root() / "inside.html"));
  EXPECT_EQ(parsed("real.html").body, "<p>through</p>");
}

// Saves and renames in place keep a note's owner and mode, and refuse a
// note without write permission, leaving it as it was.
TEST_F(NotesTest, RewritesKeepOwnerAndModeAndRefuseReadOnlyNotes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a note another owner";
  const auto file = root() / "top.html";
  // Both commands rewrite top.html in place.
  const std::pair<const char*, json> rewrites[] = {
      {"save_note", save_args("top.html", "Top", "<p>new</p>")},
      {"rename_note", {{"path", "top.html"}, {"newTitle", "top"}}},  // same slug: rewritten in place
  };
  // Under a new name the note is rewritten too: read-only, it stays where it is.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  EXPECT_EQ(h.call("rename_note", {{"path", "top.html"}, {"newTitle", "Summit"}}).text,
            "IO error: top.html: permission denied");
  EXPECT_FALSE(std::filesystem::exists(root() / "summit.html"));
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  for (const auto& [command, args] : rewrites) {
    SCOPED_TRACE(command);
    // The test runs as root, so these ids differ from the process's own. They must survive each
    // rewrite, along with mode 0600.
    ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const auto done = h.call(command, args);
    ASSERT_TRUE(done.ok) << done.text;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    // The 07777 mask compares permission, setuid, setgid and sticky bits, not the file type.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Root can write past mode bits in the OS, yet the command must refuse a note without write
    // permission and leave its bytes as they were.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const auto before = read_file(file);
    const auto refused = h.call(command, args);
    EXPECT_EQ(refused.text, "IO error: top.html: permission denied");
    EXPECT_EQ(read_file(file), before);
  }
}

// A folder swapped for a link out of the vault, again and again, while notes
// and folders are written into it: nothing ever lands outside.
TEST_F(NotesTest, AFolderSwappedForALinkWhileWritingLeavesTheOutsideAlone) {
  TempDir outside;
  write_file(outside.path() / "keep.html", note_html("Keep", ""));
  const auto outside_before = testing::tree_of(outside.path());
  std::filesystem::create_directories(root() / "sub");
  std::atomic<bool> stop{false};
  // Repeatedly moves sub aside, puts a link to the outside folder in its place, yields, then
  // restores the folder. Errors are ignored through ec.
  std::thread swapper([&] {
    const auto folder = root() / "sub";
    const auto aside = root() / "sub-aside";
    while (!stop.load()) {
      std::error_code ec;
      std::filesystem::rename(folder, aside, ec);
      std::filesystem::create_directory_symlink(outside.path(), folder, ec);
      std::this_thread::yield();
      std::filesystem::remove(folder, ec);
      std::filesystem::rename(aside, folder, ec);
    }
  });
  // Four writing commands per round aim into sub. Their results are ignored, since any of them may
  // fail while sub is a link.
  for (int round = 0; round < 300; ++round) {
    const std::string n = std::to_string(round);
    (void)h.call("create_note", {{"title", "n" + n}, {"parentDir", "sub"}});
    (void)h.call("save_note", save_args("sub/s" + n + ".html", "S", "<p>s</p>"));
    (void)h.call("create_directory", {{"name", "f" + n}, {"parentDir", "sub"}});
    (void)h.call("move_note", {{"path", "sub/n" + n + ".html"}, {"targetDir", "sub/f" + n}});
  }
  stop.store(true);
  swapper.join();
  // Whatever happened inside the vault, the outside folder must be exactly as before.
  EXPECT_EQ(testing::tree_of(outside.path()), outside_before);
}

// A rename whose old file cannot be removed (here: another's note in a
// shared folder with the sticky bit, renamed by an ordinary user) fails and
// leaves one name on disk and in the index, never two.
TEST(NotesRename, AnOldFileThatCannotBeRemovedFailsTheRename) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the command as another user";
  TempDir base;
  const auto vault = base.path() / "shared";
  std::filesystem::create_directories(vault);
  write_file(vault / "old.html", note_html("Old", "<p>x</p>"));
  // The parent stays traversable, and the vault is world-writable with the sticky bit set, so
  // another user can create files in it but cannot remove root's old.html.
  ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(vault.c_str(), 01777), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child drops to another user and group. Exit code 77 means it could not, which the parent
  // turns into a skip.
  if (pid == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(77);
    // Bit 1 means the rename reported success, bit 2 means the files are wrong, bit 4 means the
    // index is wrong. The child's exit code carries them back to the parent.
    int failed = 0;
    {
      Harness h;
      h.open(vault);
      const auto renamed = h.call("rename_note", {{"path", "old.html"}, {"newTitle", "Fresh"}});
      if (renamed.ok) failed |= 1;
      if (!std::filesystem::exists(vault / "old.html") || std::filesystem::exists(vault / "fresh.html")) failed |= 2;
      const std::string listed = h.call("list_notes").text;
      if (listed.find("old.html") == std::string::npos || listed.find("fresh.html") != std::string::npos) failed |= 4;
    }
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no ordinary user to run as";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 2: files, 4: index";
}

TEST(NotesWithoutVault, EveryNoteCommandWantsAVault) {
  Harness h;
  const std::pair<const char*, json> calls[] = {
      {"create_note", {{"title", "x"}}},
      {"open_note", {{"path", "a.html"}}},
      {"save_note", save_args("a.html", "t", "b")},
      {"delete_note", {{"path", "a.html"}}},
      {"duplicate_note", {{"path", "a.html"}}},
      {"rename_note", {{"path", "a.html"}, {"newTitle", "b"}}},
      {"move_note", {{"path", "a.html"}, {"targetDir", "/tmp"}}},
  };
  // Each note command fails with the same message when no vault is open.
  for (const auto& [command, args] : calls) {
    EXPECT_EQ(h.call(command, args).text, "Invalid vault path: No vault open") << command;
  }
}

}  // namespace
}  // namespace brenik::app
