#include "brenik/app/fs_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "test_support.h"

namespace brenik::app {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(FsOps, CreateNewNeverReplacesAnything) {
  TempDir dir;
  const auto file = dir.path() / "a.html";
  ASSERT_TRUE(fs::create_new(file, "one"));
  auto again = fs::create_new(file, "two");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_error(), EEXIST);
  EXPECT_EQ(read_file(file), "one");

  // A dangling link is in the way too: writing through it would create its target.
  const auto link = dir.path() / "dangling.html";
  ASSERT_EQ(::symlink((dir.path() / "elsewhere.html").c_str(), link.c_str()), 0);
  auto through = fs::create_new(link, "x");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().os_error(), EEXIST);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere.html"));
}

TEST(FsOps, NoteFilesMustBeRegular) {
  TempDir dir;
  const auto fifo = dir.path() / "pipe.html";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Neither call may block waiting for the other end of the pipe.
  EXPECT_FALSE(fs::read_note(fifo));
  EXPECT_FALSE(fs::write_note_file(fifo, "x"));

  std::filesystem::create_directory(dir.path() / "folder.html");
  auto folder = fs::read_note(dir.path() / "folder.html");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().os_error(), EISDIR);
  EXPECT_EQ(fs::write_note_file(dir.path() / "folder.html", "x").error().os_error(), EISDIR);

  write_file(dir.path() / "latin1.html", "caf\xE9");
  auto bad = fs::read_note(dir.path() / "latin1.html");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "IO error: stream did not contain valid UTF-8");

  EXPECT_EQ(fs::read_note(dir.path() / "missing.html").error().os_error(), ENOENT);
}

TEST(FsOps, WriteNoteFileCreatesOrReplaces) {
  TempDir dir;
  const auto file = dir.path() / "n.html";
  ASSERT_TRUE(fs::write_note_file(file, "long first text"));
  ASSERT_TRUE(fs::write_note_file(file, "short"));
  EXPECT_EQ(read_file(file), "short");
  EXPECT_EQ(fs::read_note(file).value(), "short");
}

TEST(FsOps, RemoveTreeNeverFollowsALink) {
  TempDir dir;
  TempDir outside;
  write_file(outside.path() / "keep.html", "keep");
  const auto tree = dir.path() / "tree";
  write_file(tree / "a.html", "a");
  write_file(tree / "deep/er/b.html", "b");
  ASSERT_EQ(::symlink(outside.path().c_str(), (tree / "deep/out").c_str()), 0);
  ASSERT_EQ(::symlink((outside.path() / "keep.html").c_str(), (tree / "file-link.html").c_str()), 0);

  ASSERT_TRUE(fs::remove_tree(tree));
  EXPECT_FALSE(std::filesystem::exists(tree));
  EXPECT_EQ(read_file(outside.path() / "keep.html"), "keep");

  // A link to a folder given as the tree itself: only the link goes.
  const auto link = dir.path() / "link";
  ASSERT_EQ(::symlink(outside.path().c_str(), link.c_str()), 0);
  ASSERT_TRUE(fs::remove_tree(link));
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(outside.path() / "keep.html"), "keep");
}

TEST(FsOps, RelativeToComparesComponents) {
  struct Case {
    const char* path;
    const char* root;
    std::optional<std::string> rel;
  };
  const Case cases[] = {
      {"/v/archive", "/v", "archive"},
      {"/v", "/v", ""},
      {"/v/", "/v", ""},
      {"/v//a/./b", "/v/", "a/b"},
      {"/v-old/a", "/v", std::nullopt},
      {"/other", "/v", std::nullopt},
      {"/v/../x", "/v", "../x"},  // no resolution: the caller refuses ".."
      {"rel", "/v", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fs::relative_to(c.path, c.root), c.rel) << c.path << " " << c.root;
}

TEST(FsOps, RelativePathParts) {
  EXPECT_EQ(fs::parent_part("a/b/c.html"), "a/b");
  EXPECT_EQ(fs::parent_part("c.html"), "");
  EXPECT_EQ(fs::last_part("a/b/c.html"), "c.html");
  EXPECT_EQ(fs::join_relative("", "x"), "x");
  EXPECT_EQ(fs::join_relative("a", "x"), "a/x");
}

TEST(FsOps, LandsInsideResolvesLinks) {
  TempDir vault;
  TempDir outside;
  const auto real_root = std::filesystem::canonical(vault.path());
  std::filesystem::create_directories(vault.path() / "a/b");
  std::filesystem::create_directories(outside.path() / "victim");
  auto link = [&](const std::filesystem::path& target, const char* name) {
    ASSERT_EQ(::symlink(target.c_str(), (vault.path() / name).c_str()), 0);
  };
  link(outside.path(), "out");
  link(outside.path() / "victim/new.html", "dangling-out.html");
  link("a/new.html", "dangling-in.html");
  link("dangling-out.html", "chain.html");
  link(vault.path() / "a", "inner");
  struct Case {
    const char* rel;
    bool through_last_link;
    bool inside;
  };
  const Case cases[] = {
      {"a/b/n.html", false, true},
      {"n.html", false, true},
      {"missing/deeper/n.html", false, true},  // created below the vault
      {"out", false, true},                    // the link itself lies inside
      {"out/victim/n.html", false, false},
      {"out/missing/n.html", false, false},
      {"out", true, false},
      {"inner/n.html", false, true},
      {"dangling-out.html", false, true},
      {"dangling-out.html", true, false},
      {"chain.html", true, false},
      {"dangling-in.html", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs::lands_inside(real_root, vault.path() / c.rel, c.through_last_link), c.inside)
        << c.rel << (c.through_last_link ? " through the link" : "");
  }
}

}  // namespace
}  // namespace brenik::app
