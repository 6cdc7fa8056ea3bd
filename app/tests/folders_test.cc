// The folder commands: list, create, rename and delete.
#include <unistd.h>

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brenik/app/scan.h"
#include "test_support.h"

namespace brenik::app {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::note_html;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Tests the folder commands (list_directory, create_directory, rename_directory and
// delete_directory) by calling them by name through a Harness opened on a fresh temporary vault,
// then checking the reply text or JSON and the files left on disk. Files, folders, symlinks and
// FIFOs are built directly in the vault before each call. Error tests compare picture() before and
// after the refused calls, so a single stray write or index change fails them. Tests that rename
// or delete call h.open again after writing files, so the index holds those notes when the command
// runs.
class FoldersTest : public ::testing::Test {
 protected:
  // Every fixture test starts with an open but empty vault. Tests that need their files indexed
  // reopen the vault after writing them.
  void SetUp() override { h.open(root()); }
  const std::filesystem::path& root() const { return vault.path(); }
  // Collects the "name" of each listing entry in reply order, so one vector comparison checks both
  // which entries appear and their order.
  std::vector<std::string> names(const json& listing) {
    std::vector<std::string> out;
    for (const auto& e : listing) out.push_back(e["name"]);
    return out;
  }
  // Snapshot of files and index from the harness. Equal snapshots before and after a batch of
  // failing calls mean none of them changed anything.
  std::pair<std::map<std::string, std::string>, std::string> picture() { return h.picture(root()); }
  // Declared before h, so h is destroyed first and the harness lets go of the vault before the
  // temporary directory is removed.
  TempDir vault;
  Harness h;
};

// Expected order: folders first, then .html files, each group sorted without regard to case ("A" <
// "apple" < "C" < "Zebra", "a.html" < "Ab.html" < "b.html"). Hidden entries (.assets, .old.html),
// Readme.md and Index.HTML with its upper-case extension are all expected to be left out.
TEST_F(FoldersTest, ListingOrderAndFilters) {
  std::filesystem::create_directories(root() / "C");
  std::filesystem::create_directories(root() / "A");
  std::filesystem::create_directories(root() / "Zebra");
  std::filesystem::create_directories(root() / "apple");
  std::filesystem::create_directories(root() / ".assets");
  write_file(root() / "b.html", note_html("B", ""));
  write_file(root() / "a.html", note_html("A", ""));
  write_file(root() / "Ab.html", note_html("Ab", ""));
  write_file(root() / ".old.html", "");
  write_file(root() / "Readme.md", "");
  write_file(root() / "Index.HTML", "");
  // A null relPath, an empty one and an absent key must all list the vault root. The "missing-key"
  // value only marks the case in which the key is left out of the arguments.
  for (const json& rel : {json(nullptr), json(""), json("missing-key")}) {
    json args = json::object();
    if (rel != "missing-key") args["relPath"] = rel;
    auto r = h.call("list_directory", args);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(names(r.json()), (std::vector<std::string>{"A", "apple", "C", "Zebra", "a.html", "Ab.html", "b.html"}));
  }
  // Checks the raw reply text, which fixes the field order name, path, is_dir, is_brenik_note. At
  // the root a folder's path equals its name.
  EXPECT_TRUE(h.call("list_directory").text.starts_with(R"([{"name":"A","path":"A","is_dir":true,"is_brenik_note":false})"));
}

// Each entry's kind is judged by following links. A link to a note outside the vault still counts
// as a note, while a dangling link, a FIFO and a file that is not valid UTF-8 count as plain
// files.
TEST_F(FoldersTest, EntriesSayWhatTheyAre) {
  TempDir outside;
  write_file(outside.path() / "target.html", note_html("T", ""));
  write_file(root() / "sub/note.html", note_html("N", ""));
  // The bytes are not valid UTF-8, so the file cannot be read as a note even though it ends in
  // .html.
  write_file(root() / "sub/latin1.html", "caf\xE9");
  std::filesystem::create_directories(root() / "sub/inner");
  // Four special entries follow: a link to an outside note, a dangling link, a link to an outside
  // folder, and a FIFO named like a note.
  ASSERT_EQ(::symlink((outside.path() / "target.html").c_str(), (root() / "sub/link.html").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent/x.html", (root() / "sub/dangling.html").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), (root() / "sub/folder-link").c_str()), 0);
  ASSERT_EQ(::mkfifo((root() / "sub/pipe.html").c_str(), 0600), 0);
  auto r = h.call("list_directory", {{"relPath", "sub"}});
  ASSERT_TRUE(r.ok) << r.text;
  std::map<std::string, std::pair<bool, bool>> got;  // path -> (is_dir, is_brenik_note)
  for (const auto& e : r.json()) got[e["path"]] = {e["is_dir"], e["is_brenik_note"]};
  const std::map<std::string, std::pair<bool, bool>> want = {
      {"sub/inner", {true, false}},       {"sub/note.html", {false, true}},
      {"sub/latin1.html", {false, false}}, {"sub/link.html", {false, true}},
      {"sub/dangling.html", {false, false}}, {"sub/pipe.html", {false, false}},
  };
  // sub/folder-link is absent from want, so the link to a folder outside the vault must not be
  // listed at all.
  EXPECT_EQ(got, want);
}

// A listing takes what the scan's stamps already know and reads only the
// files changed since; it needs no lock that a save holds.
TEST(FolderListing, TakesStampsAndReadsOnlyWhatChanged) {
  TempDir vault;
  write_file(vault.path() / "box/kept.html", note_html("Kept", ""));
  write_file(vault.path() / "box/spoilt.html", note_html("Spoilt", ""));
  write_file(vault.path() / "box/deeper/below.html", note_html("Below", ""));
  write_file(vault.path() / "top.html", note_html("Top", ""));
  {
    auto db = vault::VaultDb::open(vault.str());
    ASSERT_TRUE(db);
    // The scan stamps every file it finds. Settle is set to zero for this scan.
    scan_vault(*db, vault.path(), ScanOptions{.settle = std::chrono::seconds(0)});
    // Stamps come back per folder and hold only direct children: box/deeper/below.html is not
    // under "box", and "" yields only top.html.
    auto box = db->list_file_stamps_in("box");
    ASSERT_TRUE(box);
    std::set<std::string> paths;
    for (const auto& stamp : *box) paths.insert(stamp.path);
    EXPECT_EQ(paths, (std::set<std::string>{"box/kept.html", "box/spoilt.html"}));
    auto top = db->list_file_stamps_in("");
    ASSERT_TRUE(top);
    ASSERT_EQ(top->size(), 1u);
    EXPECT_EQ(top->front().path, "top.html");
  }
  Harness h;
  h.open(vault.path());
  // Written after its stamp: read again, and no note any more.
  write_file(vault.path() / "box/spoilt.html", "caf\xE9");
  // The root lock stays held through the call, so list_directory must finish without taking it.
  const auto held = h.backend->state().lock_root();
  auto r = h.call("list_directory", {{"relPath", "box"}});
  ASSERT_TRUE(r.ok) << r.text;
  std::map<std::string, bool> got;
  for (const auto& e : r.json()) got[e["path"]] = e["is_brenik_note"];
  // kept.html is judged from its stamp. spoilt.html, written after its stamp, is read again and is
  // no note any more. box/deeper comes from the folder itself, since it has no stamp.
  EXPECT_EQ(got, (std::map<std::string, bool>{{"box/deeper", false}, {"box/kept.html", true}, {"box/spoilt.html", false}}));
}

// A folder of a vault kept without folders is stat'ed and judged on several
// threads: every entry must still come out, in order, with what it is.
TEST(FolderListing, AFolderOfManyEntriesIsListedWhole) {
  TempDir vault;
  std::vector<std::pair<std::string, bool>> expected;  // name, note
  // The index modulo 4 picks the kind. Case 0 is a note, case 1 has bytes that are not valid
  // UTF-8, case 2 is a .txt file (never listed), and case 3 is a note that is rewritten after the
  // open. For example, i = 7 gives n0007.html, which is expected with false.
  for (int i = 0; i < 1500; ++i) {
    // The zero padding makes name order equal loop order, so expected can be built in the same
    // loop, in the same order the listing sorts.
    const std::string name = fmt::format("n{:04}", i);
    switch (i % 4) {
      case 0: write_file(vault.path() / (name + ".html"), note_html(name, "")); expected.emplace_back(name + ".html", true); break;
      case 1: write_file(vault.path() / (name + ".html"), "caf\xE9"); expected.emplace_back(name + ".html", false); break;
      case 2: write_file(vault.path() / (name + ".txt"), "text"); break;
      case 3: write_file(vault.path() / (name + ".html"), note_html(name, "")); expected.emplace_back(name + ".html", false); break;
    }
  }
  // "zfolder" sorts after every file by name, so finding it at index 0 shows that folders come
  // before files.
  std::filesystem::create_directory(vault.path() / "zfolder");
  Harness h;
  h.open(vault.path());
  // Changed after the open stamped them: read again, no note any more.
  for (int i = 3; i < 1500; i += 4) write_file(vault.path() / fmt::format("n{:04}.html", i), "caf\xE9");
  auto r = h.call("list_directory");
  ASSERT_TRUE(r.ok) << r.text;
  std::vector<std::pair<std::string, bool>> got;
  const json entries = r.json();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0]["path"], "zfolder");
  // Entry 0 is the folder; the rest must match expected exactly, in order.
  for (std::size_t i = 1; i < entries.size(); ++i) got.emplace_back(entries[i]["path"], entries[i]["is_brenik_note"]);
  EXPECT_EQ(got, expected);
}

TEST_F(FoldersTest, ListingErrors) {
  write_file(root() / "file.html", note_html("F", ""));
  // A path that names a file, and a path that does not exist, give the same "not found" error.
  EXPECT_EQ(h.call("list_directory", {{"relPath", "file.html"}}).text, "Note not found: file.html");
  EXPECT_EQ(h.call("list_directory", {{"relPath", "nope"}}).text, "Note not found: nope");
  Harness empty;
  // An unopened harness reports "No folder open" for a listing, unlike the "No vault open" wording
  // of the write commands further down.
  EXPECT_EQ(empty.call("list_directory").text, "Invalid vault path: No folder open");
}

TEST_F(FoldersTest, CreateMakesTheFolderWithItsParents) {
  // The name is trimmed of spaces and tabs. The parent "work" does not exist yet and is created
  // along with the new folder. A success replies with the literal text null.
  EXPECT_EQ(h.call("create_directory", {{"name", "  Ideas \t"}, {"parentDir", "work"}}).text, "null");
  EXPECT_TRUE(std::filesystem::is_directory(root() / "work/Ideas"));
  ASSERT_TRUE(h.call("create_directory", {{"name", "Top"}, {"parentDir", ""}}).ok);
  EXPECT_TRUE(std::filesystem::is_directory(root() / "Top"));
  // A slash in the name makes nested folders.
  ASSERT_TRUE(h.call("create_directory", {{"name", "a/b"}}).ok);
  EXPECT_TRUE(std::filesystem::is_directory(root() / "a/b"));

  // A plain file named "file" lets the cases below hit a name taken by a file and a parent that is
  // not a folder.
  write_file(root() / "file", "");
  const auto before = picture();
  struct Case {
    json args;
    const char* text;
  };
  // A blank name, including an ideographic space, counts as empty. An existing folder or file
  // reports "already exists". A file as the parent fails in the OS. The index folder is refused
  // both as the name and as the parent.
  const Case cases[] = {
      {{{"name", "Ideas"}, {"parentDir", "work"}}, "Note already exists: work/Ideas"},
      {{{"name", " \u3000 "}}, "Parse error: Folder name cannot be empty"},
      {{{"name", "file"}}, "Note already exists: file"},
      {{{"name", "x"}, {"parentDir", "file"}}, "IO error: Not a directory (os error 20)"},
      {{{"name", ".brenik"}}, "Invalid vault path: .brenik"},
      {{{"name", "x"}, {"parentDir", ".brenik"}}, "Invalid vault path: .brenik"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call("create_directory", c.args).text, c.text) << c.args.dump();
  // None of the refused creates may have left a folder behind.
  EXPECT_EQ(picture(), before);
}

TEST_F(FoldersTest, RenameRewritesTheIndexedPaths) {
  write_file(root() / "work/Ideas/n.html", note_html("N", "<brenik-link target=\"x\">x</brenik-link>"));
  write_file(root() / "work/Ideas/deep/m.html", note_html("M", ""));
  // "work/Ideasx" shares the string prefix "work/Ideas" but is a different folder. Its note must
  // keep its path, so paths are rewritten only under the renamed folder itself.
  write_file(root() / "work/Ideasx/o.html", note_html("O", ""));
  // Reopening makes the index hold the three notes written after SetUp.
  h.open(root());
  // The new name is trimmed. The reply is the folder's new relative path.
  auto r = h.call("rename_directory", {{"path", "work/Ideas"}, {"newName", "  Plans "}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.json(), "work/Plans");
  EXPECT_TRUE(std::filesystem::exists(root() / "work/Plans/n.html"));
  EXPECT_EQ(h.indexed_paths(),
            (std::vector<std::string>{"work/Ideasx/o.html", "work/Plans/deep/m.html", "work/Plans/n.html"}));
  // The backlink row moves with its note, so the source is reported under the new path.
  EXPECT_EQ(h.call("get_backlinks", {{"target", "x"}}).json(), json({"work/Plans/n.html"}));
  // A trailing slash on the folder path is accepted, and the reply has none.
  EXPECT_EQ(h.call("rename_directory", {{"path", "work/Plans/"}, {"newName", "Final"}}).json(), "work/Final");
  EXPECT_EQ(h.indexed_paths()[0], "work/Final/deep/m.html");
}

TEST_F(FoldersTest, RenameErrorsChangeNothing) {
  TempDir outside;
  std::filesystem::create_directories(outside.path() / "victim");
  std::filesystem::create_directories(root() / "work/Ideas");
  std::filesystem::create_directories(root() / "work/Plans");
  write_file(root() / "note.html", note_html("N", ""));
  ASSERT_EQ(::symlink(outside.path().c_str(), (root() / "out").c_str()), 0);
  const auto before = picture();
  struct Case {
    const char* path;
    const char* name;
    const char* text;
  };
  // Order of checks shown here: a blank name fails before the folder's existence is looked at. A
  // file is "not found" as a folder. Renaming to the current name or to a sibling's name reports
  // "already exists". The root in any spelling, the index folder as source or new name, "..", and
  // a path through a link leading out of the vault are all refused.
  const Case cases[] = {
      {"work/Ideas", "  ", "Parse error: Name cannot be empty"},
      {"missing", " ", "Parse error: Name cannot be empty"},  // blank name before missing folder
      {"missing", "x", "Note not found: missing"},
      {"note.html", "x", "Note not found: note.html"},
      {"work/Ideas", "Ideas", "Note already exists: work/Ideas"},
      {"work/Ideas", "Plans", "Note already exists: work/Plans"},
      {"", "x", "Invalid vault path: "},
      {".", "x", "Invalid vault path: ."},
      {"./", "x", "Invalid vault path: ./"},
      {".brenik", "x", "Invalid vault path: .brenik"},
      {"work", ".brenik", "Invalid vault path: .brenik"},
      {"work/Ideas", "..", "Invalid vault path: .."},
      {"out/victim", "moved", "Invalid vault path: Target is outside the vault: out/victim"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.call("rename_directory", {{"path", c.path}, {"newName", c.name}}).text, c.text) << c.path;
  }
  EXPECT_EQ(picture(), before);
  // The outside folder reached through the "out" link must still be where it was.
  EXPECT_TRUE(std::filesystem::is_directory(outside.path() / "victim"));
}

TEST_F(FoldersTest, DeleteRemovesTheTreeAndItsRows) {
  TempDir outside;
  write_file(outside.path() / "keep.html", note_html("Keep", ""));
  write_file(root() / "a/x.html", note_html("X", "<brenik-link target=\"b\">b</brenik-link>"));
  write_file(root() / "a/deep/y.html", note_html("Y", ""));
  write_file(root() / "a.html", note_html("A", ""));
  write_file(root() / "other.html", note_html("O", "<brenik-link target=\"a/x\">x</brenik-link>"));
  // A link inside the doomed tree leads to an outside folder. The delete must remove the link
  // without going through it, which keep.html checks.
  ASSERT_EQ(::symlink(outside.path().c_str(), (root() / "a/deep/out").c_str()), 0);
  h.open(root());
  EXPECT_EQ(h.call("delete_directory", {{"path", "a"}}).text, "null");
  EXPECT_FALSE(std::filesystem::exists(root() / "a"));
  EXPECT_EQ(read_file(outside.path() / "keep.html"), note_html("Keep", ""));
  // Only rows under "a/" go. a.html, which shares the prefix "a", stays.
  EXPECT_EQ(h.indexed_paths(), (std::vector<std::string>{"a.html", "other.html"}));
  // other.html still links to "a/x", which now resolves to nothing and is reported broken.
  EXPECT_EQ(h.call("get_broken_links").json(), json({{{"source_path", "other.html"}, {"target_name", "a/x"}}}));

  // A link to a folder: only the link goes.
  ASSERT_EQ(::symlink(outside.path().c_str(), (root() / "linked").c_str()), 0);
  // Deleting a link to a folder removes the link only; the outside folder and its contents stay.
  ASSERT_TRUE(h.call("delete_directory", {{"path", "linked"}}).ok);
  EXPECT_FALSE(std::filesystem::is_symlink(root() / "linked"));
  EXPECT_TRUE(std::filesystem::exists(outside.path() / "keep.html"));
}

TEST_F(FoldersTest, DeleteErrorsChangeNothing) {
  TempDir outside;
  std::filesystem::create_directories(outside.path() / "victim");
  write_file(outside.path() / "victim/v.html", "v");
  write_file(root() / "note.html", note_html("N", ""));
  ASSERT_EQ(::symlink(outside.path().c_str(), (root() / "out").c_str()), 0);
  h.open(root());
  const auto before = picture();
  struct Case {
    const char* path;
    const char* text;
  };
  // A missing path, a file, the root, the index folder and a path through an outside link are each
  // refused.
  const Case cases[] = {
      {"missing", "Note not found: missing"},
      {"note.html", "Note not found: note.html"},
      {"", "Invalid vault path: "},
      {".", "Invalid vault path: ."},
      {".brenik", "Invalid vault path: .brenik"},
      {"out/victim", "Invalid vault path: Target is outside the vault: out/victim"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call("delete_directory", {{"path", c.path}}).text, c.text) << c.path;
  EXPECT_EQ(picture(), before);
  EXPECT_TRUE(std::filesystem::exists(outside.path() / "victim/v.html"));
  // The index file survives the attempt to delete its folder.
  EXPECT_TRUE(std::filesystem::exists(root() / ".brenik/index.db"));
}

// Without an open vault every folder write command fails with the same message before it looks at
// its arguments.
TEST(FoldersWithoutVault, WriteCommandsWantAVault) {
  Harness h;
  EXPECT_EQ(h.call("create_directory", {{"name", "x"}}).text, "Invalid vault path: No vault open");
  EXPECT_EQ(h.call("rename_directory", {{"path", "x"}, {"newName", "y"}}).text, "Invalid vault path: No vault open");
  EXPECT_EQ(h.call("delete_directory", {{"path", "x"}}).text, "Invalid vault path: No vault open");
}

}  // namespace
}  // namespace brenik::app
