// Links inside a vault that lead out of it: no command writes, moves or
// deletes through them, while reading through them still works.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli_harness.h"

namespace brenik::cli::testing {
namespace {

// Expected standard error for a refused target: invalid_vault with code 1, naming the path as
// typed.
std::string outside(const std::string& typed) {
  return "{\"error\":\"invalid_vault\",\"message\":\"Invalid vault path: Target is outside the vault: " + typed +
         "\",\"code\":1}\n";
}

// The folder beside the vault that out and deep/link lead to.
std::string elsewhere(const Sandbox& sb) { return sb.root() + "/elsewhere"; }

// Every file and folder below the outside folder, with the files' contents.
std::string tree_of(const std::string& folder) {
  std::ostringstream out;
  std::vector<std::string> lines;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    // Paths are cut to the part below folder, and regular files get =contents appended, so any
    // write, delete or new entry changes the text.
    std::string line = e.path().string().substr(folder.size());
    if (e.is_regular_file()) {
      std::ifstream in(e.path());
      line += "=" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    lines.push_back(line);
  }
  // Sorted so the comparison does not depend on the iterator's order.
  std::sort(lines.begin(), lines.end());
  for (const auto& l : lines) out << l << "\n";
  return out.str();
}

// out -> a folder beside the vault holding victim.html and sub/; deep/link
// leads there too, and the note escape.html is a link to victim.html; abc.html
// and folder d are the vault's own. ../src holds escape.md for import.
void linked_out(Sandbox& sb) {
  const std::string out = elsewhere(sb);
  std::filesystem::create_directories(out + "/sub");
  // victim.html holds kept, so render can show what was read and tree_of can show it was left
  // unchanged.
  std::ofstream(out + "/victim.html") << note_html("Victim", "<p>kept</p>");
  sb.symlink(out, "out");
  // escape.html is itself a link to the outside note; writes through it are refused, while delete
  // removes only the link.
  sb.symlink(out + "/victim.html", "escape.html");
  std::filesystem::create_directories(sb.root() + "/src");
  // src lies beside the vault, and importing escape.md with --force targets escape.html, the link.
  std::ofstream(sb.root() + "/src/escape.md") << "# Escape\n";
  sb.mkdir("deep");
  sb.symlink(out, "deep/link");
  sb.write("abc.html", note_html("Abc", "<p>abc</p>"));
  sb.mkdir("d");
  // Reindexed so the linked notes are in the index before any command runs.
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
}

TEST(SymlinkTest, NoWriteMoveOrDeleteLeavesTheVault) {
  // Every case but one must fail with status 1, naming the target as typed. Deleting escape
  // succeeds because it removes the link, and the tree check shows victim.html survives.
  std::vector<CommandCase> cases = {
      {.name = "create", .args = {"create", "out/x"}, .status = 1, .err = outside("out/x")},
      {.name = "create in a new folder", .args = {"create", "out/new/x"}, .status = 1, .err = outside("out/new/x")},
      {.name = "create below a nested link",
       .args = {"create", "deep/link/a/b/x"},
       .status = 1,
       .err = outside("deep/link/a/b/x")},
      {.name = "save",
       .args = {"save", "out/victim"},
       .status = 1,
       .err = outside("out/victim"),
       .stdin_kind = Stdin::Pipe,
       .input = "<p>gone</p>"},
      {.name = "delete", .args = {"delete", "out/victim", "--yes"}, .status = 1, .err = outside("out/victim")},
      {.name = "notes rename",
       .args = {"notes", "rename", "out/victim", "--title", "T"},
       .status = 1,
       .err = outside("out/victim")},
      {.name = "notes duplicate", .args = {"notes", "duplicate", "out/victim"}, .status = 1, .err = outside("out/victim")},
      {.name = "save through the note's own link",
       .args = {"save", "escape"},
       .status = 1,
       .err = outside("escape"),
       .stdin_kind = Stdin::Pipe,
       .input = "<p>gone</p>"},
      {.name = "notes rename through the note's own link",
       .args = {"notes", "rename", "escape", "--title", "T"},
       .status = 1,
       .err = outside("escape")},
      {.name = "import --force through the note's own link",
       .args = {"import", "../src", "--force"},
       .status = 1,
       .err = outside("escape.html")},
      {.name = "delete removes the note's own link, not its target",
       .args = {"delete", "escape", "--yes"},
       .out = {R"({"ok":true,"slug":"escape"})"},
       .keeps_changes = true},
      {.name = "notes move out", .args = {"notes", "move", "abc", "out/abc"}, .status = 1, .err = outside("out/abc")},
      {.name = "notes move in", .args = {"notes", "move", "out/victim", "v"}, .status = 1, .err = outside("out/victim")},
      {.name = "folders create", .args = {"folders", "create", "out/new"}, .status = 1, .err = outside("out/new")},
      {.name = "folders create deeper",
       .args = {"folders", "create", "deep/link/a/b"},
       .status = 1,
       .err = outside("deep/link/a/b")},
      {.name = "folders rename out", .args = {"folders", "rename", "d", "out/d"}, .status = 1, .err = outside("out/d")},
      {.name = "folders rename in", .args = {"folders", "rename", "out/sub", "s"}, .status = 1, .err = outside("out/sub")},
      {.name = "folders delete", .args = {"folders", "delete", "out/sub", "--yes"}, .status = 1, .err = outside("out/sub")},
  };
  std::string before;
  // All cases share before by reference. setup records the outside tree after building the links,
  // and check compares it after the command, so any change there fails the case.
  for (auto& c : cases) {
    c.setup = [&](Sandbox& sb) {
      linked_out(sb);
      before = tree_of(elsewhere(sb));
    };
    c.check = [&](const Sandbox& sb) { EXPECT_EQ(tree_of(elsewhere(sb)), before); };
  }
  run_cases(cases);
}

TEST(SymlinkTest, ReadingThroughALinkAndWritingThroughOneThatStaysInsideWork) {
  Sandbox sb;
  linked_out(sb);
  // Reads through out reach victim.html, whose rendered body contains kept.
  EXPECT_EQ(sb.in_vault({"read", "out/victim"}).status, 0);
  EXPECT_NE(sb.in_vault({"render", "out/victim"}).out.find("kept"), std::string::npos);
  EXPECT_EQ(sb.in_vault({"cover", "out/victim"}).status, 0);
  // Listing a linked folder counts as a read and succeeds.
  EXPECT_EQ(sb.in_vault({"folders", "list", "--dir", "out"}).status, 0);

  // inner is a relative link to the vault's own folder d, so writes through it stay inside.
  sb.symlink("d", "inner");
  const auto made = sb.in_vault({"create", "inner/x"});
  EXPECT_EQ(made.status, 0) << made.err;
  // The created note lands in d, the link's real folder.
  EXPECT_TRUE(sb.exists("d/x.html"));
  const auto moved = sb.in_vault({"notes", "move", "abc", "inner/new/abc"});
  EXPECT_EQ(moved.status, 0) << moved.err;
  // A move through inner creates the new folder below d.
  EXPECT_TRUE(sb.exists("d/new/abc.html"));
  EXPECT_EQ(sb.in_vault({"folders", "create", "inner/f"}).status, 0);
  EXPECT_TRUE(sb.exists("d/f"));
}

}  // namespace
}  // namespace brenik::cli::testing
