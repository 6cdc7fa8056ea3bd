/*
 * Drives the folders subcommands (list, create, rename, delete) against a sandbox vault. Each test
 * checks the JSON lines or error document printed, the exit code, what is left on disk, and the
 * index rows that rename and delete keep in step. Shared helpers build a small indexed tree with
 * one link between notes, plus a symlink to a folder outside the vault. Refusals share one shape:
 * a path that leaves the vault, names the .brenik index folder or names the vault root gives
 * invalid_vault with code 1 and the path echoed as typed.
 */
#include "cmd/folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace brenik::cli::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The typed path is echoed unchanged, so "a/../../x" appears as written, not resolved. The
// trailing newline matches the full stderr text.
std::string outside(const std::string& typed) {
  return "{\"error\":\"invalid_vault\",\"message\":\"Invalid vault path: Target is outside the vault: " + typed +
         "\",\"code\":1}\n";
}

// Notes a/one.html, a/sub/two.html and b.html, indexed, with a link from b to a/one.
void notes_in_a(Sandbox& sb) {
  // The ASSERT on reindex returns only from this helper when it fails. The calling test keeps
  // running, but the failure is recorded.
  sb.write("a/one.html", note_html("One", "<p>one</p>"));
  sb.write("a/sub/two.html", note_html("Two", "<p>two</p>"));
  // The link target is written without .html, and the index later reports it as "b.html -> a/one".
  sb.write("b.html", note_html("B", "<brenik-link target=\"a/one\">x</brenik-link>"));
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
}

// A folder outside the vault with a file in it, and a link to it in the vault.
std::string outside_folder(Sandbox& sb, const std::string& link_rel) {
  // The folder sits in the sandbox root beside the vault, so anything reached through the link is
  // outside it.
  const std::string out = sb.root() + "/elsewhere";
  std::filesystem::create_directories(out + "/deep");
  std::ofstream(out + "/deep/keep.html") << "keep";
  sb.symlink(out, link_rel);
  return out;
}

// Only .html files in lower case, folders and links to such files are listed. Index.HTML, c.txt,
// the hidden file and .brenik are left out. Order is whatever the directory gives, hence the
// unordered match.
TEST(FoldersList, EntriesInFileSystemOrderWithoutHiddenOrForeignFiles) {
  Sandbox sb;
  sb.write("n.html", "x");
  sb.write("Index.HTML", "x");
  sb.write("c.txt", "x");
  sb.write(".hidden.html", "x");
  sb.mkdir(".brenik");
  sb.mkdir("ideas");
  sb.write("ideas/plan.html", "x");
  sb.symlink("n.html", "link.html");
  sb.write("caf\xE9.html", "x");  // no command could name it: left out with a warning
  const auto top = sb.in_vault({"folders", "list"});
  EXPECT_EQ(top.status, 0) << top.err;
  // The skipped name is reported on stderr, and the command still succeeds.
  EXPECT_EQ(top.err, "Warning: caf\xEF\xBF\xBD.html has a name that is not valid UTF-8; skipped\n");
  EXPECT_THAT(top.lines(), UnorderedElementsAre("{\"name\":\"n.html\",\"kind\":\"file\",\"path\":\"n.html\"}",
                                                "{\"name\":\"ideas\",\"kind\":\"dir\",\"path\":\"ideas\"}",
                                                "{\"name\":\"link.html\",\"kind\":\"file\",\"path\":\"link.html\"}"));
  // Each spelling of the folder gives the same entry, and its path is built from the normalised
  // folder.
  for (const char* dir : {"ideas", "ideas/", "./ideas//"}) {
    const auto inner = sb.in_vault({"folders", "list", "--dir", dir});
    EXPECT_THAT(inner.lines(), ElementsAre("{\"name\":\"plan.html\",\"kind\":\"file\",\"path\":\"ideas/plan.html\"}"))
        << dir;
  }
}

// A missing folder is not_found with code 2. A file given as a folder is io_error with code 4 and
// names the path. Relative and absolute paths that leave the vault are refused with code 1.
TEST(FoldersList, Errors) {
  run_cases({
      // What is missing is named, with the kind rename and delete give it.
      {.name = "missing folder",
       .args = {"folders", "list", "--dir", "nope"},
       .status = 2,
       .err = "{\"error\":\"not_found\",\"message\":\"Note not found: nope\",\"code\":2}"},
      {.name = "a file is no folder",
       .setup = [](Sandbox& sb) { sb.write("n.html", "x"); },
       .args = {"folders", "list", "--dir", "n.html"},
       .status = 4,
       .err = "{\"error\":\"io_error\",\"message\":\"IO error: n.html: Not a directory (os error 20)\",\"code\":4}"},
      {.name = "outside the vault", .args = {"folders", "list", "--dir", "../x"}, .status = 1, .err = outside("../x")},
      {.name = "absolute", .args = {"folders", "list", "--dir", "/etc"}, .status = 1, .err = outside("/etc")},
  });
}

// Existence is judged without following links, so a dangling symlink blocks create like a file or
// folder does. Creating below a file fails with io_error, and unlike list the message names no
// path.
TEST(FoldersCreate, CreatesEveryLevelAndRefusesWhatExists) {
  run_cases({
      {.name = "three levels",
       .args = {"folders", "create", "a/b/c"},
       .out = {"{\"ok\":true,\"path\":\"a/b/c\"}"},
       .check = [](const Sandbox& sb) { EXPECT_TRUE(std::filesystem::is_directory(sb.vault() + "/a/b/c")); }},
      {.name = "blanks are kept",
       .args = {"folders", "create", " x "},
       .out = {"{\"ok\":true,\"path\":\" x \"}"},
       .check = [](const Sandbox& sb) { EXPECT_TRUE(std::filesystem::is_directory(sb.vault() + "/ x ")); }},
      {.name = "existing folder",
       .setup = [](Sandbox& sb) { sb.mkdir("a/b/c"); },
       .args = {"folders", "create", "a/b/c"},
       .status = 3,
       .err = "{\"error\":\"already_exists\",\"message\":\"Note already exists: a/b/c\",\"code\":3}"},
      {.name = "existing file",
       .setup = [](Sandbox& sb) { sb.write("f", "x"); },
       .args = {"folders", "create", "f"},
       .status = 3,
       .err = "{\"error\":\"already_exists\",\"message\":\"Note already exists: f\",\"code\":3}"},
      {.name = "dangling link in the way",
       .setup = [](Sandbox& sb) { sb.symlink("nowhere", "d"); },
       .args = {"folders", "create", "d"},
       .status = 3,
       .err = "{\"error\":\"already_exists\",\"message\":\"Note already exists: d\",\"code\":3}"},
      {.name = "outside", .args = {"folders", "create", "a/../../x"}, .status = 1, .err = outside("a/../../x")},
      {.name = "index folder", .args = {"folders", "create", ".brenik/x"}, .status = 1, .err = outside(".brenik/x")},
      {.name = "under a file",
       .setup = [](Sandbox& sb) { sb.write("f", "x"); },
       .args = {"folders", "create", "f/g"},
       .status = 4,
       .err = "{\"error\":\"io_error\",\"message\":\"IO error: Not a directory (os error 20)\",\"code\":4}"},
  });
}

// One rename moves the whole tree, makes the missing parent b2, and rewrites both note rows under
// the new prefix. b.html's row is untouched.
TEST(FoldersRename, MovesTheFolderAndItsIndexRows) {
  Sandbox sb;
  notes_in_a(sb);
  const auto r = sb.in_vault({"folders", "rename", "a", "b2/c"});
  expect_run(r, 0, {"{\"from\":\"a\",\"ok\":true,\"to\":\"b2/c\"}"}, "");
  EXPECT_FALSE(sb.exists("a"));
  EXPECT_EQ(sb.read("b2/c/sub/two.html"), note_html("Two", "<p>two</p>"));
  EXPECT_THAT(sb.note_paths(), ElementsAre("b.html", "b2/c/one.html", "b2/c/sub/two.html"));

  // Typed paths are normalised for the index and printed as typed.
  const auto again = sb.in_vault({"folders", "rename", "./b2//c/", "d"});
  // The "from" field keeps the typed form, slashes and "./" included, while the index rows use the
  // normalised folder.
  expect_run(again, 0, {"{\"from\":\"./b2//c/\",\"ok\":true,\"to\":\"d\"}"}, "");
  EXPECT_THAT(sb.note_paths(), ElementsAre("b.html", "d/one.html", "d/sub/two.html"));
}

// The symlink is renamed in place: it still points at the outside folder, and that folder's
// contents stay put.
TEST(FoldersRename, LinkItselfIsMovedNotItsTarget) {
  Sandbox sb;
  const std::string out = outside_folder(sb, "ln");
  expect_run(sb.in_vault({"folders", "rename", "ln", "moved"}), 0, {"{\"from\":\"ln\",\"ok\":true,\"to\":\"moved\"}"},
             "");
  EXPECT_EQ(std::filesystem::read_symlink(sb.vault() + "/moved"), out);
  EXPECT_TRUE(std::filesystem::exists(out + "/deep/keep.html"));
}

// The new name was a folder another program removed while the index still
// has its rows: the rename succeeds, and the index lists what the disk holds.
TEST(FoldersRename, OntoTheNameOfAFolderRemovedElsewhere) {
  // b is removed behind the tool's back, so the index still holds a row for b/gone.html when a is
  // renamed onto b.
  Sandbox sb;
  sb.write("a/n.html", note_html("N", ""));
  sb.write("b/gone.html", note_html("Gone", ""));
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
  std::filesystem::remove_all(sb.vault() + "/b");
  expect_run(sb.in_vault({"folders", "rename", "a", "b"}), 0, {"{\"from\":\"a\",\"ok\":true,\"to\":\"b\"}"}, "");
  // Only the moved note is left, so the stale row under b has been dropped.
  EXPECT_EQ(sb.note_paths(), std::vector<std::string>{"b/n.html"});
}

TEST(FoldersRename, Refusals) {
  // Sets up notes under a plus an empty folder b, so the rename destination exists.
  const auto two_folders = [](Sandbox& sb) {
    notes_in_a(sb);
    sb.mkdir("b");
  };
  // Destination checks come before the move: an existing folder or a dangling link gives
  // already_exists. Moving a folder into itself is caught after both paths are normalised, and the
  // message repeats them as typed. Links that lead out of the vault are refused whether they sit
  // in the source or in the destination.
  std::vector<CommandCase> cases = {
      {.name = "destination exists",
       .setup = two_folders,
       .args = {"folders", "rename", "a", "b"},
       .status = 3,
       .err = "{\"error\":\"already_exists\",\"message\":\"Note already exists: b\",\"code\":3}"},
      {.name = "destination is a dangling link",
       .setup = [](Sandbox& sb) {
         notes_in_a(sb);
         sb.symlink("nowhere", "b");
       },
       .args = {"folders", "rename", "a", "b"},
       .status = 3,
       .err = "{\"error\":\"already_exists\",\"message\":\"Note already exists: b\",\"code\":3}"},
      {.name = "nothing to rename",
       .args = {"folders", "rename", "old", "new/x"},
       .status = 2,
       .err = "{\"error\":\"not_found\",\"message\":\"Note not found: old\",\"code\":2}"},
      {.name = "into itself",
       .setup = notes_in_a,
       .args = {"folders", "rename", "a", "a/b/c"},
       .status = 4,
       .err = "{\"error\":\"io_error\",\"message\":\"IO error: cannot move the folder a into itself (a/b/c)\","
              "\"code\":4}"},
      {.name = "into itself as typed otherwise",
       .setup = notes_in_a,
       .args = {"folders", "rename", "./a/", "a//inner"},
       .status = 4,
       .err = "{\"error\":\"io_error\",\"message\":\"IO error: cannot move the folder ./a/ into itself (a//inner)\","
              "\"code\":4}"},
      {.name = "source outside", .args = {"folders", "rename", "../a", "b"}, .status = 1, .err = outside("../a")},
      {.name = "destination outside", .setup = notes_in_a, .args = {"folders", "rename", "a", "/tmp/a"}, .status = 1,
       .err = outside("/tmp/a")},
      {.name = "index folder", .setup = notes_in_a, .args = {"folders", "rename", "a", ".brenik/a"}, .status = 1,
       .err = outside(".brenik/a")},
      {.name = "index folder itself", .setup = notes_in_a, .args = {"folders", "rename", ".brenik", "x"}, .status = 1,
       .err = outside(".brenik")},
      {.name = "through a link out of the vault",
       .setup = [](Sandbox& sb) { outside_folder(sb, "ln"); },
       .args = {"folders", "rename", "ln/deep", "here"},
       .status = 1,
       .err = outside("ln/deep")},
      {.name = "into a link out of the vault",
       .setup = [](Sandbox& sb) {
         notes_in_a(sb);
         outside_folder(sb, "ln");
       },
       .args = {"folders", "rename", "a", "ln/new/a"},
       .status = 1,
       .err = outside("ln/new/a")},
  };
  // Four spellings of the vault root: empty, ".", "./" and ".//.". Each must be refused as a
  // rename source.
  for (const char* root : {"", ".", "./", ".//."}) {
    cases.push_back({.name = std::string("vault root ") + root,
                     .setup = notes_in_a,
                     .args = {"folders", "rename", root, "x"},
                     .status = 1,
                     .err = outside(root)});
  }
  // The root cases are appended to the fixed list and run as one table.
  run_cases(cases);
}

// A file that is not a note in a deeper folder must not stop the tree from going. The link row
// from b.html to a/one survives because it belongs to b.html, which stays.
TEST(FoldersDelete, RemovesTheTreeAndItsIndexRows) {
  Sandbox sb;
  notes_in_a(sb);
  sb.write("a/sub/deeper/x.txt", "x");
  expect_run(sb.in_vault({"folders", "delete", "a/", "--yes"}), 0, {"{\"ok\":true,\"path\":\"a/\"}"}, "");
  EXPECT_FALSE(sb.exists("a"));
  EXPECT_THAT(sb.note_paths(), ElementsAre("b.html"));
  EXPECT_THAT(sb.links(), ElementsAre("b.html -> a/one"));
}

// Neither the folder given as a link nor a link inside the folder is followed.
TEST(FoldersDelete, NeverFollowsLinks) {
  // Deleting a folder symlink removes only the link. The file in the folder it points to must
  // still exist afterwards.
  Sandbox sb;
  const std::string out = outside_folder(sb, "ln");
  expect_run(sb.in_vault({"folders", "delete", "ln", "--yes"}), 0, {"{\"ok\":true,\"path\":\"ln\"}"}, "");
  EXPECT_FALSE(sb.exists("ln"));
  EXPECT_TRUE(std::filesystem::exists(out + "/deep/keep.html"));

  // Inside the tree there is a symlink to a folder and another to a file, both pointing outside.
  // Deleting the tree must remove both links without touching their targets.
  sb.mkdir("tree/inner");
  sb.symlink(out, "tree/inner/ln");
  sb.symlink(out + "/deep/keep.html", "tree/file-link.html");
  expect_run(sb.in_vault({"folders", "delete", "tree", "--yes"}), 0, {"{\"ok\":true,\"path\":\"tree\"}"}, "");
  EXPECT_FALSE(sb.exists("tree"));
  EXPECT_TRUE(std::filesystem::exists(out + "/deep/keep.html"));
}

// The --yes check comes before the existence check, so a missing folder without --yes still gets
// the refusal. A note file given as a folder fails with io_error.
TEST(FoldersDelete, Refusals) {
  std::vector<CommandCase> cases = {
      {.name = "without --yes, even when missing",
       .args = {"folders", "delete", "old"},
       .status = 1,
       .err = "{\"error\":\"invalid_vault\",\"message\":\"Invalid vault path: refusing to delete without --yes\","
              "\"code\":1}"},
      {.name = "missing",
       .args = {"folders", "delete", "old", "--yes"},
       .status = 2,
       .err = "{\"error\":\"not_found\",\"message\":\"Note not found: old\",\"code\":2}"},
      {.name = "a note file",
       .setup = notes_in_a,
       .args = {"folders", "delete", "b.html", "--yes"},
       .status = 4,
       .err = "{\"error\":\"io_error\",\"message\":\"IO error: Not a directory (os error 20)\",\"code\":4}"},
      {.name = "outside", .args = {"folders", "delete", "a/../..", "--yes"}, .status = 1, .err = outside("a/../..")},
      {.name = "index folder", .setup = notes_in_a, .args = {"folders", "delete", ".brenik", "--yes"}, .status = 1,
       .err = outside(".brenik")},
      {.name = "through a link out of the vault",
       .setup = [](Sandbox& sb) { outside_folder(sb, "ln"); },
       .args = {"folders", "delete", "ln/deep", "--yes"},
       .status = 1,
       .err = outside("ln/deep")},
  };
  // The root spellings for delete, "././" among them. Each is refused even with --yes.
  for (const char* root : {"", ".", "./", "././"}) {
    cases.push_back({.name = std::string("vault root ") + root,
                     .setup = notes_in_a,
                     .args = {"folders", "delete", root, "--yes"},
                     .status = 1,
                     .err = outside(root)});
  }
  run_cases(cases);
}

}  // namespace
}  // namespace brenik::cli::testing
