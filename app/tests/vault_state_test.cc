// The shared state: one open vault, and windows that still show an older one.
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace brenik::app {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::note_html;
using testing::TempDir;
using testing::tree_of;
using testing::write_file;

// Each vault has n.html and an empty dir, so every write command has a real target. main opens
// first, then note-1 opens second, which leaves second as the open vault and main showing one that
// is no longer open.
class WindowsShowingVaults : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(first.path() / "n.html", note_html("First", ""));
    std::filesystem::create_directories(first.path() / "dir");
    write_file(second.path() / "n.html", note_html("Second", ""));
    std::filesystem::create_directories(second.path() / "dir");
    h.open(first.path(), "main");
    h.open(second.path(), "note-1");
  }
  TempDir first;
  TempDir second;
  Harness h;
};

TEST_F(WindowsShowingVaults, AWindowWhoseVaultIsNoLongerOpenCannotWrite) {
  // Only the files of first are compared; second's picture also holds its index rows, taken after
  // background indexing settles.
  const auto first_before = tree_of(first.path());
  const auto second_before = h.picture(second.path());
  const std::pair<const char*, json> writes[] = {
      {"create_note", {{"title", "X"}}},
      {"save_note", {{"path", "n.html"}, {"title", "T"}, {"bodyHtml", "b"}, {"tags", json::array()}}},
      {"delete_note", {{"path", "n.html"}}},
      {"duplicate_note", {{"path", "n.html"}}},
      {"rename_note", {{"path", "n.html"}, {"newTitle", "Y"}}},
      {"move_note", {{"path", "n.html"}, {"targetDir", "dir"}}},
      {"create_directory", {{"name", "new"}}},
      {"rename_directory", {{"path", "dir"}, {"newName", "renamed"}}},
      {"delete_directory", {{"path", "dir"}}},
      {"toggle_favorite", {{"path", "n.html"}}},
  };
  const std::string refusal = "Invalid vault path: This window's vault is no longer open: " + first.str();
  // Every write from main must fail with exactly this text and change nothing in either vault.
  for (const auto& [command, args] : writes) {
    EXPECT_EQ(h.call(command, args, "main").text, refusal) << command;
  }
  EXPECT_EQ(tree_of(first.path()), first_before);
  EXPECT_EQ(h.picture(second.path()), second_before);
  // toggle_favorite was refused too, so the open vault has no favorites.
  EXPECT_EQ(h.call("list_favorites", json::object(), "note-1").json(), json::array());

  // Reading still works, on the open vault.
  auto opened = h.call("open_note", {{"path", "n.html"}}, "main");
  // Reads from main are served from the open vault, which is why n.html shows second's title.
  ASSERT_TRUE(opened.ok);
  EXPECT_EQ(opened.json()["title"], "Second");
  // The window that opened the current vault, and one that opened none, write.
  EXPECT_TRUE(h.call("create_note", {{"title", "By note window"}}, "note-1").ok);
  // fresh opened no vault, so no stale vault holds it back.
  EXPECT_TRUE(h.call("create_note", {{"title", "By fresh window"}}, "fresh").ok);
}

TEST_F(WindowsShowingVaults, ReopeningTheVaultLetsTheWindowWriteAgain) {
  // Reopening first makes it the open vault again, and now note-1 is the window left behind.
  h.open(first.path(), "main");
  EXPECT_TRUE(h.call("create_note", {{"title", "Back"}}, "main").ok);
  // back.html is the slug of the title Back.
  EXPECT_TRUE(std::filesystem::exists(first.path() / "back.html"));
  EXPECT_EQ(h.call("create_note", {{"title", "Stale"}}, "note-1").text,
            "Invalid vault path: This window's vault is no longer open: " + second.str());
}

TEST_F(WindowsShowingVaults, VaultsAreComparedByIdentityNotByText) {
  TempDir links;
  const auto alias = links.path() / "alias";
  ASSERT_EQ(::symlink(second.path().c_str(), alias.c_str()), 0);
  // alias resolves to second's folder, so note-1's vault still counts as open and the note it
  // creates lands in second.
  h.open(alias, "note-2");  // the same folder as note-1's, by another path
  EXPECT_TRUE(h.call("create_note", {{"title", "Same folder"}}, "note-1").ok);
  EXPECT_TRUE(std::filesystem::exists(second.path() / "same-folder.html"));
}

}  // namespace
}  // namespace brenik::app
