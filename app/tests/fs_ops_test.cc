/*
 * Tests two helpers of fs_ops directly, with no vault or harness. read_note must accept only
 * regular files that are valid UTF-8 and report the OS error number otherwise. relative_to
 * compares a path with a root component by component and gives the relative path, or nothing.
 */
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

TEST(FsOps, NoteFilesMustBeRegular) {
  TempDir dir;
  const auto fifo = dir.path() / "pipe.html";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The read may not block waiting for the other end of the pipe.
  EXPECT_FALSE(fs::read_note(fifo));

  // A folder named like a note is refused with EISDIR rather than read.
  std::filesystem::create_directory(dir.path() / "folder.html");
  auto folder = fs::read_note(dir.path() / "folder.html");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().os_error(), EISDIR);

  write_file(dir.path() / "latin1.html", "caf\xE9");
  auto bad = fs::read_note(dir.path() / "latin1.html");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(),
            "IO error: " + (dir.path() / "latin1.html").string() + ": stream did not contain valid UTF-8");

  EXPECT_EQ(fs::read_note(dir.path() / "missing.html").error().os_error(), ENOENT);
}

TEST(FsOps, RelativeToComparesComponents) {
  struct Case {
    const char* path;
    const char* root;
    std::optional<std::string> rel;
  };
  // "/v-old/a" shares the string prefix "/v" but not the component, so it gives no result. ".."
  // stays unresolved, and a relative path never matches an absolute root.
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

}  // namespace
}  // namespace brenik::app
