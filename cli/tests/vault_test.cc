// The vault commands end to end: open, status and reindex.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sqlite3.h>
#include <thread>

#include "cli_harness.h"

namespace brenik::cli::testing {
namespace {

namespace stdfs = std::filesystem;

// The single line open prints on success, naming the vault path.
std::string ok_vault(const std::string& path) { return R"({"ok":true,"vault":")" + path + R"("})"; }
// The status line with the binary and schema values the command is expected to report; notes,
// source and vault vary by test.
std::string status_line(int notes, const std::string& source, const std::string& vault) {
  return R"({"binary":"0.4.0","notes":)" + std::to_string(notes) + R"(,"schema":1,"source":")" + source +
         R"(","vault":")" + vault + R"("})";
}

TEST(VaultTest, OpenStoresTheCanonicalPath) {
  Sandbox sb;
  // open is given ../link, a path through a link to the vault; the output and the settings must
  // hold the vault's canonical path.
  stdfs::create_directory_symlink(sb.vault(), sb.root() + "/link");
  Invocation inv{.args = {"open", "../link"}};
  expect_run(sb.run(inv), 0, {ok_vault(sb.vault())}, "");
  EXPECT_TRUE(stdfs::is_directory(sb.vault() + "/.brenik"));
  EXPECT_FALSE(stdfs::exists(sb.index_path()));  // open creates no index
  // Settings are written pretty with no final newline, holding just last_vault_path.
  EXPECT_EQ(sb.read_settings(), "{\n  \"last_vault_path\": \"" + sb.vault() + "\"\n}");

  // Found from inside by its .brenik folder alone; the index appears then.
  Invocation inside{.args = {"status"}, .cwd = sb.vault()};
  // The source is UpwardWalk and the count 0, since the index is created empty here.
  expect_run(sb.run(inside), 0, {status_line(0, "UpwardWalk", sb.vault())}, "");
  EXPECT_TRUE(stdfs::exists(sb.index_path()));
  // From outside any vault: the settings.
  expect_run(sb.run({"status"}), 0, {status_line(0, "SharedSettings", sb.vault())}, "");
}

// A folder that already holds notes is never opened silently empty: one line
// on standard error counts what the index lacks and names the remedy.
TEST(VaultTest, OpenOfAFolderWithNotesTheIndexLacksSaysSo) {
  const auto hint = [](const Sandbox& sb, const std::string& count) {
    // The count text carries its own noun, so one note reads "1 note" and more read "3 notes".
    return "hint: " + sb.vault() + " holds " + count + " the index does not list; run `brenik reindex` to index them";
  };
  const auto three_notes = [](Sandbox& sb) {
    // Three notes count: a.html, deep/er/b.html and .hidden/c.html; the file inside .brenik and
    // the .txt file do not.
    sb.write("a.html", note_html("A", ""));
    sb.write("deep/er/b.html", note_html("B", ""));
    sb.write(".hidden/c.html", note_html("C", ""));
    sb.write(".brenik/x.html", "not a note");
    sb.write("notes.txt", "not a note");
  };
  struct Case {
    std::string name;
    std::function<void(Sandbox&)> setup;
    std::vector<std::string> extra;  // more arguments
    std::string count;               // "" when no hint is due
  };
  const std::vector<Case> cases = {
      {"no index", three_notes, {}, "3 notes"},
      {"one note", [](Sandbox& sb) { sb.write("only.html", note_html("O", "")); }, {}, "1 note"},
      {"an index holding none",
       [&](Sandbox& sb) {
         // status first creates an index with no rows, and only then are the notes written.
         ASSERT_EQ(sb.in_vault({"status"}).status, 0);
         three_notes(sb);
       },
       {},
       "3 notes"},
      {"an index that lists notes",
       [&](Sandbox& sb) {
         // The index already lists notes, so no hint is due even though new.html is not indexed.
         three_notes(sb);
         ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
         sb.write("new.html", note_html("N", ""));
       },
       {},
       ""},
      {"no note", [](Sandbox& sb) { sb.write("notes.txt", "x"); }, {}, ""},
      {"quiet", three_notes, {"--quiet"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    c.setup(sb);
    std::vector<std::string> args = {"open", sb.vault()};
    // Extra arguments such as --quiet go after the vault path.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // Every case opens successfully; only standard error differs, being either the hint plus a
    // newline or nothing.
    expect_run(sb.run(args), 0, {ok_vault(sb.vault())}, c.count.empty() ? "" : hint(sb, c.count) + "\n");
  }
}

TEST(VaultTest, OpenKeepsOtherSettingsKeysInOrder) {
  Sandbox sb;
  // last_vault_path starts as null, and other keys are present beside it.
  sb.write_settings(R"({"z":1,"favorites":{"/v":["a"]},"last_vault_path":null})");
  expect_run(sb.run({"open", sb.vault()}), 0, {ok_vault(sb.vault())}, "");
  // The keys come out sorted, with favorites kept whole and last_vault_path set.
  EXPECT_EQ(sb.read_settings(), "{\n  \"favorites\": {\n    \"/v\": [\n      \"a\"\n    ]\n  },\n  \"last_vault_path\": \"" +
                                    sb.vault() + "\",\n  \"z\": 1\n}");
}

TEST(VaultTest, OpenFailures) {
  struct Case {
    std::string name;
    std::function<void(Sandbox&)> setup;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::vector<std::string> unset_env = {};
  };
  // Failures exit 4 for I/O and 5 for parse errors. The HOME case unsets both HOME and
  // XDG_CONFIG_HOME so no config folder can be found.
  const std::vector<Case> cases = {
      // The folder is named as typed, so the caller sees which one.
      {"missing folder", nullptr, {"open", "no-such"}, 4,
       R"j({"error":"io_error","message":"IO error: no-such: No such file or directory (os error 2)","code":4})j"},
      {"missing absolute folder", nullptr, {"open", "/nonexistent/x"}, 4,
       R"j({"error":"io_error","message":"IO error: /nonexistent/x: No such file or directory (os error 2)","code":4})j"},
      {"a file", [](Sandbox& sb) { sb.write("f", "x"); }, {"open", "../vault/f"}, 4,
       R"j({"error":"io_error","message":"IO error: Not a directory (os error 20)","code":4})j"},
      {"settings that are no object", [](Sandbox& sb) { sb.write_settings("[]"); }, {"open", "../vault"}, 5,
       R"({"error":"parse_error","message":"Parse error: settings.json is not a JSON object","code":5})"},
      {"HOME not set", nullptr, {"open", "../vault"}, 4,
       R"({"error":"io_error","message":"IO error: HOME not set","code":4})",
       {"HOME", "XDG_CONFIG_HOME"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    if (c.setup) c.setup(sb);
    // The settings as they were before the run; each failure must leave them unchanged.
    const auto settings = sb.read_settings();
    Invocation inv{.args = c.args, .unset_env = c.unset_env};
    expect_run(sb.run(inv), c.status, {}, c.err);
    EXPECT_EQ(sb.read_settings(), settings);
  }
}

// Settings hold text; a path that is not UTF-8 is refused before anything
// is written, whether typed so or reached through a link.
TEST(VaultTest, OpenRefusesAPathThatIsNotUtf8) {
  Sandbox sb;
  // The name ends in byte E9, which is not valid UTF-8 on its own.
  const std::string odd = sb.root() + "/caf\xE9";
  stdfs::create_directory(odd);
  stdfs::create_directory_symlink(odd, sb.root() + "/plain");
  // The error shows the bad byte as U+FFFD, encoded EF BF BD.
  const std::string err = R"({"error":"invalid_vault","message":"Invalid vault path: )" + sb.root() +
                          "/caf\xEF\xBF\xBD\",\"code\":1}";
  // Typed directly, and reached through the plain link that resolves to the same folder; both are
  // refused.
  for (const std::string& typed : {odd, sb.root() + "/plain"}) {
    SCOPED_TRACE(typed);
    expect_run(sb.run({"open", typed}), 1, {}, err);
    EXPECT_FALSE(stdfs::exists(odd + "/.brenik"));
    EXPECT_FALSE(sb.read_settings());
  }
}

TEST(VaultTest, StatusReportsTheVaultAsFound) {
  Sandbox sb;
  // Relative --vault stays as typed, relative to the working folder.
  Invocation rel{.args = {"--vault", "v", "status"}, .cwd = sb.root()};
  // v is relative to the sandbox root, and status reports it as v with source Flag.
  stdfs::create_directory(sb.root() + "/v");
  expect_run(sb.run(rel), 0, {status_line(0, "Flag", "v")}, "");
  // status creates the index in a vault that exists.
  EXPECT_TRUE(stdfs::exists(sb.root() + "/v/.brenik/index.db"));

  // A vault that does not exist is refused, never created by opening its index.
  expect_run(sb.run({"--vault", sb.root() + "/new/vault", "status"}), 1, {},
             R"({"error":"invalid_vault","message":"Invalid vault path: ')" + sb.root() +
                 R"(/new/vault' does not exist","code":1})");
  // A vault below a missing folder is refused with status 1, and nothing is made.
  EXPECT_FALSE(stdfs::exists(sb.root() + "/new"));

  // With no flag, no variable, no marker and no settings, status exits 1 and names the remedy.
  expect_run(sb.run({"status"}), 1, {},
             R"({"error":"invalid_vault","message":"Invalid vault path: no vault configured; run brenik open <path>","code":1})");
  sb.write_settings(R"({"last_vault_path": null})");
  // A null last_vault_path is refused as well.
  EXPECT_EQ(sb.run({"status"}).status, 1);
  sb.write_settings("");
  EXPECT_EQ(sb.run({"status"}).status, 5);  // blank settings are not JSON to discovery
}

// A tree with every kind of entry the walk must keep or pass over.
void fixture(Sandbox& sb) {
  sb.write("a.html", note_html("A", "<brenik-link target=\"sub/b\">b</brenik-link>"));
  sb.write("sub/b.html", note_html("B", ""));
  sb.write("sub/deeper/c.html", note_html("C", ""));
  sb.write(".hidden/h.html", note_html("H", ""));
  sb.write("c.txt", "text");
  // d.HTML and e.htm show the suffix must be exactly .html; a file named just .html is skipped
  // too.
  sb.write("d.HTML", note_html("D", ""));
  sb.write("e.htm", note_html("E", ""));
  sb.write(".html", note_html("Dotfile", ""));
  // .brenik contents are skipped at the vault root and at any depth, as sub/.brenik shows.
  sb.write(".brenik/x.html", note_html("X", ""));
  sb.write("sub/.brenik/y.html", note_html("Y", ""));
  // A name with byte E9 is skipped with a warning, since no command can type it.
  sb.write("caf\xE9.html", note_html("Latin-1 name", ""));
  // A folder named like a note is not a note.
  sb.mkdir("folder.html");
  // alias.html links to a file and is kept; sublink leads to a folder and dangling.html to
  // nothing, and neither adds notes.
  sb.symlink("a.html", "alias.html");
  sb.symlink("sub", "sublink");
  sb.symlink("missing.html", "dangling.html");
  // A FIFO with a note name is skipped with a warning rather than read.
  ASSERT_EQ(::mkfifo((sb.vault() + "/fifo.html").c_str(), 0644), 0);
}

// The five notes kept: the hidden folder's note, a.html, its alias and the two under sub.
const std::vector<std::string> kFixtureNotes = {".hidden/h.html", "a.html", "alias.html", "sub/b.html",
                                                "sub/deeper/c.html"};

// What the fixture's walk warns about, one line each: a name no command can
// type, and a note name on a FIFO.
const std::vector<std::string> kFixtureWarnings = {
    "Warning: caf\xEF\xBF\xBD.html has a name that is not valid UTF-8; skipped",
    "Warning: fifo.html is not a regular file; skipped"};

TEST(VaultTest, ReindexKeepsOnlyNoteFilesOutsideBrenikFolders) {
  Sandbox sb;
  fixture(sb);
  const auto r = sb.in_vault({"reindex"});
  EXPECT_EQ(r.status, 0);
  // Five notes are indexed, and the two warnings go to standard error.
  EXPECT_EQ(r.out, "{\"notes\":5,\"ok\":true}\n");
  EXPECT_EQ(sorted_lines(r.err), kFixtureWarnings);
  EXPECT_EQ(sb.note_paths(), kFixtureNotes);
  // alias.html has a.html's body, so both link to sub/b.
  EXPECT_EQ(sb.links(), (std::vector<std::string>{"a.html -> sub/b", "alias.html -> sub/b"}));
}

TEST(VaultTest, ReindexDropsRowsOfDeletedFiles) {
  Sandbox sb;
  sb.write("keep.html", note_html("K", ""));
  sb.write("gone.html", note_html("G", "<brenik-link target=\"keep\">k</brenik-link>"));
  expect_run(sb.in_vault({"reindex"}), 0, {R"({"notes":2,"ok":true})"}, "");
  // The file is removed behind the index's back; the next reindex drops its row and its link.
  stdfs::remove(sb.vault() + "/gone.html");
  expect_run(sb.in_vault({"reindex"}), 0, {R"({"notes":1,"ok":true})"}, "");
  EXPECT_EQ(sb.note_paths(), std::vector<std::string>{"keep.html"});
  EXPECT_TRUE(sb.links().empty());
  // The full-text index was rebuilt with its rows, and keeps following them.
  EXPECT_NO_THROW(sb.exec_index("INSERT INTO notes_fts(notes_fts, rank) VALUES('integrity-check', 1)"));
  // G was gone.html's title, so a match would be a stale row.
  EXPECT_EQ(sb.query_index("SELECT rowid FROM notes_fts WHERE notes_fts MATCH 'G'").size(), 0u);
  // The rebuild leaves the nine triggers in place.
  EXPECT_EQ(sb.query_index("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
            (std::vector<std::string>{"file_stamps_links_ad", "file_stamps_links_ai", "file_stamps_links_au",
                                      "file_stamps_notes_ad", "file_stamps_notes_ai", "file_stamps_notes_au",
                                      "notes_ad", "notes_ai", "notes_au"}));
  // Deleting every note row must still pass the check, so the full-text index keeps following the
  // notes table.
  sb.exec_index("DELETE FROM notes");
  EXPECT_NO_THROW(sb.exec_index("INSERT INTO notes_fts(notes_fts, rank) VALUES('integrity-check', 1)"));
}

// A damaged full-text index is rebuilt by reindex, not reported as malformed.
TEST(VaultTest, ReindexRepairsADamagedFullTextIndex) {
  struct Damage {
    std::string name;
    std::string sql;
  };
  // Each case damages a different FTS5 shadow table: the term blocks, the structure record at id
  // 10, or the document sizes.
  const std::vector<Damage> damages = {
      {"term blocks garbled", "UPDATE notes_fts_data SET block = x'00ff00ff00ff' WHERE id > 10"},
      {"structure record garbled", "UPDATE notes_fts_data SET block = x'00ff00ff00ff' WHERE id = 10"},
      {"document sizes gone", "DELETE FROM notes_fts_docsize"},
      {"term blocks gone", "DELETE FROM notes_fts_data WHERE id > 10"},
  };
  const std::string check = "INSERT INTO notes_fts(notes_fts, rank) VALUES('integrity-check', 1)";
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    Sandbox sb;
    sb.write("a.html", note_html("Alpha", "<p>shared apple</p>"));
    sb.write("sub/b.html", note_html("Beta", "<p>shared pear</p>"));
    ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
    sb.exec_index(d.sql);
    // Confirms the damage is detectable before reindex runs.
    ASSERT_ANY_THROW(sb.exec_index(check));  // the damage is real

    expect_run(sb.in_vault({"reindex"}), 0, {R"({"notes":2,"ok":true})"}, "");
    EXPECT_NO_THROW(sb.exec_index(check));
    // One document-size row per note.
    EXPECT_EQ(sb.query_index("SELECT count(*) FROM notes_fts_docsize"), std::vector<std::string>{"2"});
    // Both notes contain shared, and only sub/b.html contains pear.
    const auto hits = sb.in_vault({"search", "shared"});
    EXPECT_EQ(hits.status, 0);
    EXPECT_EQ(hits.lines().size(), 2u);
    const auto pear = sb.in_vault({"search", "pear"});
    ASSERT_EQ(pear.lines().size(), 1u);
    EXPECT_NE(pear.lines()[0].find(R"("path":"sub/b.html")"), std::string::npos);
  }
}

TEST(VaultTest, ReindexOfARootThatIsALink) {
  Sandbox sb;
  sb.write("n.html", note_html("N", ""));
  // The vault is named through a link to its folder; the walk still finds the one note.
  stdfs::create_directory_symlink(sb.vault(), sb.root() + "/link");
  expect_run(sb.run({"--vault", sb.root() + "/link", "reindex"}), 0, {R"({"notes":1,"ok":true})"}, "");
}

// The first level of levels (below under, as the walk names it) whose path
// from root is too long for the system.
std::string first_too_long(const std::string& root, const std::string& under, const std::vector<std::string>& levels) {
  for (const auto& level : levels) {
    // PATH_MAX counts the terminating NUL, so a path of exactly PATH_MAX characters is already too
    // long.
    if ((root + "/" + under + level).size() >= PATH_MAX) return under + level;
  }
  // No level long enough means the nesting never reached the limit, so the setup itself failed.
  ADD_FAILURE() << "no level is too long";
  return "";
}

// Among 300 good notes: a body that is not UTF-8, a folder nested past the
// longest path, a note over the cap, a FIFO, names that are no text. Each is
// named once and left out; every other note is indexed, and rows of files
// deleted meanwhile go.
TEST(VaultTest, ReindexSkipsWhatCannotBeANoteAndIndexesTheRest) {
  Sandbox sb;
  fixture(sb);
  // 300 notes plus the fixture's 5 give 305 indexed before the changes below.
  for (int i = 0; i < 300; ++i) sb.write("deep/n" + std::to_string(i) + ".html", note_html("N", "<p>x</p>"));
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
  // n0 is deleted after indexing, so its row must go on the next reindex.
  stdfs::remove(sb.vault() + "/deep/n0.html");
  // A body holding byte e9 alone is not UTF-8 and is skipped.
  sb.write("deep/latin.html", "<p>caf\xe9</p>");
  sb.mkdir("nest");
  const std::string too_long = first_too_long(sb.vault(), "nest/", nest_past_path_max(sb.vault() + "/nest", "n.html"));
  const std::string big = sb.vault() + "/big.html";
  sb.write("big.html", "");
  // 64 MiB plus one byte, 67108865, just over the cap.
  stdfs::resize_file(big, (std::uint64_t{64} << 20) + 1);

  const auto r = sb.in_vault({"reindex"});
  EXPECT_EQ(r.status, 0) << r.err;
  // 305 minus the deleted n0 leaves 304; the Latin-1 body, the too-long path and big.html add
  // none.
  EXPECT_EQ(r.out, "{\"notes\":304,\"ok\":true}\n");
  std::vector<std::string> warnings = kFixtureWarnings;
  // Read failures name full paths, while the nested one is named relative to the vault, as the
  // walk names it.
  warnings.push_back("Warning: " + sb.vault() + "/deep/latin.html: stream did not contain valid UTF-8; skipped");
  warnings.push_back("Warning: " + too_long + ": File name too long (os error 36); skipped");
  warnings.push_back("Warning: note file too large: " + big + " (67108865 bytes); skipped");
  // Sorted to compare with the sorted lines of standard error.
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(sorted_lines(r.err), warnings);
  const auto paths = sb.note_paths();
  EXPECT_EQ(paths.size(), 304u);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "deep/n0.html"), 0);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "deep/n299.html"), 1);
}

// A folder the user may not read fails the rebuild, naming it, and the
// index stays as it was: its notes are there, only unread.
TEST(VaultTest, AFailedReindexLeavesThePreviousIndexWhole) {
  const auto user = ordinary_user();
  // The test needs a user other than the one running it; without one it is skipped.
  if (!user) GTEST_SKIP() << "no ordinary user can be made here";
  Sandbox sb;
  fixture(sb);
  sb.write("locked/l.html", note_html("Locked", ""));
  // Mode 0755 on the sandbox root lets the other user reach the vault.
  stdfs::permissions(sb.root(), stdfs::perms(0755));
  for (const auto& e : stdfs::recursive_directory_iterator(sb.vault())) {
    // lchown changes the links themselves, not their targets, so nothing outside the vault changes
    // owner.
    ASSERT_EQ(::lchown(e.path().c_str(), user->first, user->second), 0);
  }
  ASSERT_EQ(::chown(sb.vault().c_str(), user->first, user->second), 0);
  auto as_user = [&] { return sb.run(Invocation{.args = {"--vault", sb.vault(), "reindex"}, .as_user = user}); };
  // The first reindex as that user succeeds, giving a full index to compare against.
  ASSERT_EQ(as_user().status, 0);
  // locked is handed back to root with mode 0700, so the user can no longer read it.
  ASSERT_EQ(::chown((sb.vault() + "/locked").c_str(), 0, 0), 0);
  stdfs::permissions(sb.vault() + "/locked", stdfs::perms(0700));
  // new.html would change the index if the failed rebuild kept any of its work.
  sb.write("new.html", note_html("New", ""));
  const auto before = sb.notes();

  const auto r = as_user();
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "");
  // The error names locked relative to the vault, with exit code 4.
  EXPECT_NE(r.err.find(R"j({"error":"io_error","message":"IO error: locked: Permission denied (os error 13)","code":4})j"),
            std::string::npos)
      << r.err;
  // The rows from before, including locked/l.html, are all still there.
  EXPECT_EQ(sb.notes(), before);
  EXPECT_NO_THROW(sb.exec_index("INSERT INTO notes_fts(notes_fts, rank) VALUES('integrity-check', 1)"));
}

// A note of 1 TiB (sparse) and one just over the 64 MiB cap: walks skip them
// with one warning each, every command that reads a note refuses them, and
// nothing sizes memory from what the file system reports.
void oversized(Sandbox& sb) {
  sb.write("ok.html", note_html("Ok", "<p>fine</p>"));
  for (const auto& [name, size] : {std::pair{"huge.html", std::uint64_t{1} << 40}, {"big.html", std::uint64_t{70} << 20}}) {
    const std::string path = sb.vault() + "/" + name;
    // ftruncate grows the file without writing data, so even 1 TiB takes little space on a file
    // system with sparse files.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
}

std::string too_large_warning(const Sandbox& sb, const std::string& name, std::uint64_t size) {
  return "Warning: note file too large: " + sb.vault() + "/" + name + " (" + std::to_string(size) + " bytes); skipped";
}

TEST(VaultTest, NotesOverTheCapAreSkippedByWalksWithOneWarning) {
  Sandbox sb;
  oversized(sb);
  // 70 << 20 is 73400320 bytes and 1 << 40 is 1099511627776.
  const std::vector<std::string> warnings = {too_large_warning(sb, "big.html", 70u << 20),
                                             too_large_warning(sb, "huge.html", std::uint64_t{1} << 40)};
  const auto r = sb.in_vault({"reindex"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Only ok.html is indexed.
  EXPECT_EQ(r.out, "{\"notes\":1,\"ok\":true}\n");
  EXPECT_EQ(sorted_lines(r.err), warnings);
  EXPECT_EQ(sb.note_paths(), std::vector<std::string>{"ok.html"});
}

TEST(VaultTest, NotesOverTheCapAreRefusedByEveryRead) {
  const std::string huge =
      R"j({"error":"io_error","message":"IO error: note file too large: {VAULT}/huge.html (1099511627776 bytes)","code":4})j";
  const std::string big =
      R"j({"error":"io_error","message":"IO error: note file too large: {VAULT}/big.html (73400320 bytes)","code":4})j";
  // Each note-reading command runs once on the 1 TiB note and once on the 70 MiB one.
  const std::vector<std::vector<std::string>> commands = {
      {"read", "huge"},  {"render", "huge"}, {"cover", "huge"}, {"links", "outgoing", "huge"},
      {"notes", "rename", "huge", "--title", "T"}, {"notes", "duplicate", "huge"}, {"notes", "move", "huge", "moved"},
  };
  std::vector<CommandCase> cases;
  for (const auto& args : commands) {
    cases.push_back({.name = args[0] + " " + args[1], .setup = oversized, .args = args, .status = 4, .err = huge});
    auto on_big = args;
    // Only whole arguments equal to huge are replaced, so moved and the other words stay.
    std::replace(on_big.begin(), on_big.end(), std::string("huge"), std::string("big"));
    cases.push_back({.name = on_big[0] + " " + on_big[1] + " (big)", .setup = oversized, .args = on_big, .status = 4,
                     .err = big});
  }
  // save with piped input is refused the same way on huge.
  cases.push_back({.name = "save", .setup = oversized, .args = {"save", "huge"}, .status = 4, .err = huge,
                   .stdin_kind = Stdin::Pipe, .input = "<p>new</p>"});
  run_cases(cases);
}

TEST(VaultTest, ALockedIndexIsReportedWithItsOwnStatus) {
  Sandbox sb;
  sb.write("n.html", note_html("N", ""));
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
  const State before = sb.snapshot();
  // Another connection holds the write lock past the 15 s busy timeout.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(sb.index_path().c_str(), &db), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once and holds it until the rollback below.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto r = sb.in_vault({"reindex"});
  // The lock is released only after reindex has given up.
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // A locked database exits 3 with the database error.
  expect_run(r, 3, {}, R"({"error":"db_error","message":"Database error: database is locked","code":3})");
  // The failed run changed nothing in the sandbox.
  EXPECT_TRUE(sb.snapshot() == before);
}

// Enough notes that the index spans many pages, so cutting it loses some.
void many_notes(Sandbox& sb) {
  for (int i = 0; i < 60; ++i) {
    // Each body carries 600 x's so the 60 notes fill many pages; with pear.html that makes 61
    // notes.
    sb.write("n" + std::to_string(i) + ".html",
             note_html("Note " + std::to_string(i), "<p>common word" + std::string(600, 'x') + "</p>"));
  }
  sb.write("sub/pear.html", note_html("Pear", "<p>ripe pear</p>"));
}

std::vector<std::string> damaged_files(const Sandbox& sb) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(sb.vault() + "/.brenik")) {
    const std::string name = e.path().filename().string();
    // Set-aside copies carry the index.db.damaged- prefix; sorting makes the first one
    // predictable.
    if (name.starts_with("index.db.damaged-")) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void overwrite(const std::string& path, const std::string& bytes) {
  // Truncates first, so the file holds exactly the given bytes.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Damage {
  std::string name;
  std::function<void(Sandbox&)> apply;
};

const std::vector<Damage>& damages() {
  // Built once and reused for every command in the damage loop.
  static const std::vector<Damage> list = {
      {"garbage", [](Sandbox& sb) { overwrite(sb.index_path(), std::string(16384, 'g')); }},
      {"cut in half",
       [](Sandbox& sb) {
         // Cutting the file in half loses pages the index refers to.
         const auto size = stdfs::file_size(sb.index_path());
         stdfs::resize_file(sb.index_path(), size / 2);
       }},
      {"a foreign -wal",
       [](Sandbox& sb) {
         // The log of another vault's index, with pages this one does not have.
         Sandbox other;
         for (int i = 0; i < 40; ++i) other.write("o" + std::to_string(i) + ".html", note_html("O", std::string(900, 'o')));
         ASSERT_EQ(other.in_vault({"reindex"}).status, 0);
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(other.index_path().c_str(), &db), SQLITE_OK);
         // With automatic checkpoints off, these changes stay in the other index's -wal file.
         sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0; UPDATE notes SET body_text = body_text || 'z';"
                          "DELETE FROM notes WHERE id % 2 = 0", nullptr, nullptr, nullptr);
         // The log is copied while the other connection is still open, because closing the last
         // connection normally checkpoints and removes the -wal.
         stdfs::copy_file(other.index_path() + "-wal", sb.index_path() + "-wal",
                          stdfs::copy_options::overwrite_existing);
         sqlite3_close(db);
       }},
  };
  return list;
}

// Every command that uses the index goes on over a damaged one: the index is
// set aside with its companions, rebuilt from the notes with one warning, and
// no note file changes.
TEST(VaultTest, ADamagedIndexIsSetAsideAndRebuilt) {
  struct Command {
    std::vector<std::string> args;
    std::function<void(const RunResult&)> check;
  };
  // 61 notes in all: the 60 numbered ones and sub/pear.html.
  const std::vector<Command> commands = {
      {{"status"}, [](const RunResult& r) { EXPECT_NE(r.out.find(R"("notes":61)"), std::string::npos) << r.out; }},
      {{"list"}, [](const RunResult& r) { EXPECT_EQ(r.lines().size(), 61u); }},
      {{"search", "pear"},
       [](const RunResult& r) {
         ASSERT_EQ(r.lines().size(), 1u);
         EXPECT_NE(r.lines()[0].find("sub/pear.html"), std::string::npos);
       }},
      {{"stats"}, [](const RunResult& r) { EXPECT_EQ(r.out, "{\"broken\":0,\"links\":0,\"notes\":61,\"tags\":0}\n"); }},
      {{"reindex"}, [](const RunResult& r) { EXPECT_EQ(r.out, "{\"notes\":61,\"ok\":true}\n"); }},
      {{"notes", "rename", "sub/pear", "--title", "Green pear"},
       [](const RunResult& r) { EXPECT_NE(r.out.find(R"("ok":true)"), std::string::npos); }},
  };
  for (const auto& damage : damages()) {
    for (const auto& command : commands) {
      SCOPED_TRACE(damage.name + ": " + command.args[0]);
      Sandbox sb;
      many_notes(sb);
      ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
      const auto files_before = sb.snapshot().files;
      // Damage is applied after a clean reindex and a snapshot of the files.
      damage.apply(sb);

      const auto r = sb.in_vault(command.args);
      EXPECT_EQ(r.status, 0) << r.err;
      // rename changes a note, so only the other commands must leave note files exactly as they
      // were.
      const bool renamed = command.args[0] == "notes";
      if (!renamed) {
        auto files = sb.snapshot().files;
        for (const auto& [path, content] : files_before) {
          // Files under .brenik are expected to change, since the index is set aside and rebuilt.
          if (!path.starts_with(".brenik")) {
            EXPECT_EQ(files[path], content) << path;
          }
        }
      }
      // A foreign log whose frames fit this file is indistinguishable from
      // its own: the index then answers wrongly, but nothing is locked out,
      // and the next reindex puts it right.
      const auto aside = damaged_files(sb);
      // No set-aside file is allowed only for the foreign log; then nothing is warned, and a
      // reindex must still succeed.
      if (aside.empty()) {
        EXPECT_EQ(damage.name, "a foreign -wal") << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
      } else {
        command.check(r);
      }
      // Afterwards the index answers as the files say.
      EXPECT_EQ(sb.note_paths().size(), 61u);
      // After the rename the pear note's title holds green; otherwise the search looks for ripe in
      // its body.
      const auto pear = sb.in_vault({"search", renamed ? "green" : "ripe"});
      EXPECT_EQ(pear.lines().size(), 1u) << pear.err;
      // The search after the repair prints no warning.
      EXPECT_EQ(pear.err, "");
      if (aside.empty()) continue;
      // Only the length of the set-aside name is compared, against a sample name whose timestamp
      // suffix has fixed width.
      EXPECT_TRUE(aside[0].size() == std::string("index.db.damaged-20261217T013320Z").size()) << aside[0];
      // Exactly one line of warning, naming the set-aside file.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_TRUE(r.err.starts_with("Warning: the index was damaged (")) << r.err;
      EXPECT_NE(r.err.find(aside[0]), std::string::npos) << r.err;
    }
  }
}

// An index that cannot be written is still read; writing commands say why
// they cannot run and change nothing.
TEST(VaultTest, AVaultTheUserMayOnlyReadIsRead) {
  const auto user = ordinary_user();
  if (!user) GTEST_SKIP() << "no ordinary user can be made here";
  struct Shape {
    std::string name;
    bool indexed;  // whether the index exists
  };
  for (const Shape& shape : {Shape{"indexed", true}, Shape{"never indexed", false}}) {
    SCOPED_TRACE(shape.name);
    Sandbox sb;
    sb.write("a.html", note_html("Alpha", "<p>apple</p>", R"(<meta name="brenik:tags" content="fruit">)"));
    // sub/b links to a and a is tagged, so backlinks and tags have something to show once indexed.
    sb.write("sub/b.html", note_html("Beta", R"(<p>see <brenik-link target="a">a</brenik-link></p>)"));
    if (shape.indexed) {
      ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
    }
    // Readable by everyone, writable by its owner (root) alone.
    stdfs::permissions(sb.root(), stdfs::perms(0755));
    for (const auto& e : stdfs::recursive_directory_iterator(sb.root())) {
      // Folders 0755 and files 0644: the other user may read and list but write nowhere.
      stdfs::permissions(e.path(), e.is_directory() ? stdfs::perms(0755) : stdfs::perms(0644));
    }
    // Snapshot of everything, compared after all commands have run.
    const State before = sb.snapshot();
    auto as_user = [&](std::vector<std::string> args) {
      // Each run names the vault by flag and runs as the other user, so status reports the source
      // Flag.
      args.insert(args.begin(), {"--vault", sb.vault()});
      return sb.run(Invocation{.args = std::move(args), .as_user = user});
    };
    // A vault never indexed reads as empty: 0 notes, no search hits and no backlinks.
    const int notes = shape.indexed ? 2 : 0;
    const auto status = as_user({"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out, status_line(notes, "Flag", sb.vault()) + "\n");
    EXPECT_EQ(as_user({"list"}).lines().size(), static_cast<std::size_t>(notes));
    const auto search = as_user({"search", "apple"});
    EXPECT_EQ(search.status, 0) << search.err;
    EXPECT_EQ(search.lines().size(), shape.indexed ? 1u : 0u);
    const auto backlinks = as_user({"links", "backlinks", "a"});
    EXPECT_EQ(backlinks.status, 0) << backlinks.err;
    EXPECT_EQ(backlinks.lines().size(), shape.indexed ? 1u : 0u);
    // Reading commands all succeed, with or without an index.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"stats"}, {"stats", "--tags"}, {"stats", "--orphans"}, {"links", "broken"},
          {"read", "a"}}) {
      const auto r = as_user(args);
      EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }
    // Writing commands, reindex included, exit 4 and say read-only vault.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"create", "c"}, {"notes", "rename", "a", "--title", "A"}, {"delete", "a", "--yes"},
          {"reindex"}}) {
      const auto r = as_user(args);
      EXPECT_EQ(r.status, 4) << args[0];
      EXPECT_NE(r.err.find("read-only vault"), std::string::npos) << args[0] << ": " << r.err;
    }
    // None of the commands wrote anything.
    EXPECT_TRUE(sb.snapshot() == before);
  }
}

// A `.brenik` that is a link, or no folder at all, is never taken for the
// vault's own: nothing is written where it leads.
TEST(VaultTest, ABrenikThatIsNoFolderIsRefused) {
  struct Shape {
    std::string name;
    std::function<void(Sandbox&)> make;
  };
  const std::vector<Shape> shapes = {
      {"link to a folder",
       [](Sandbox& sb) {
         stdfs::create_directory(sb.root() + "/elsewhere");
         // Here .brenik links to a folder outside the vault.
         sb.symlink(sb.root() + "/elsewhere", ".brenik");
       }},
      {"dangling link", [](Sandbox& sb) { sb.symlink(sb.root() + "/elsewhere", ".brenik"); }},
      {"file", [](Sandbox& sb) { sb.write(".brenik", "not a folder"); }},
  };
  for (const auto& shape : shapes) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"status"}, {"list"}, {"reindex"}, {"create", "c"}, {"search", "x"}, {"stats"}}) {
      SCOPED_TRACE(shape.name + ": " + args[0]);
      Sandbox sb;
      sb.write("a.html", note_html("A", ""));
      shape.make(sb);
      const State before = sb.snapshot();
      // Every command, reading or writing, is refused with status 1.
      const auto r = sb.in_vault(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(R"("error":"invalid_vault")"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("is not a folder"), std::string::npos) << r.err;
      EXPECT_TRUE(sb.snapshot() == before);
      // The link's target folder never gets an index.
      EXPECT_FALSE(stdfs::exists(sb.root() + "/elsewhere/index.db"));
    }
  }
}

}  // namespace
}  // namespace brenik::cli::testing
