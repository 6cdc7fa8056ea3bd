#include "brenik/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace brenik::files {
namespace {

namespace stdfs = std::filesystem;

class Folder {
 public:
  Folder() {
    std::string pattern = (stdfs::temp_directory_path() / "brenik-files-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Folder() { stdfs::remove_all(path_); }
  const stdfs::path& path() const { return path_; }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : stdfs::directory_iterator(path_)) out.insert(e.path().filename().string());
    return out;
  }

 private:
  stdfs::path path_;
};

void put(const stdfs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string get(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FilesTest, ReplacesWholeContent) {
  struct Case {
    const char* name;
    std::function<void(const Folder&)> setup;
    std::set<std::string> names_after;
  };
  const std::vector<Case> cases = {
      {"a new file", [](const Folder&) {}, {"n.html"}},
      {"a longer old text is gone entirely", [](const Folder& f) { put(f.path() / "n.html", std::string(9000, 'x')); },
       {"n.html"}},
      {"beside other files", [](const Folder& f) {
         put(f.path() / "n.html", "old");
         put(f.path() / "o.html", "other");
       },
       {"n.html", "o.html"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    c.setup(f);
    ASSERT_TRUE(replace_contents(f.path() / "n.html", "<p>new</p>").has_value());
    EXPECT_EQ(get(f.path() / "n.html"), "<p>new</p>");
    EXPECT_EQ(f.names(), c.names_after);  // no temporary file left
  }
}

TEST(FilesTest, KeepsPermissionsAndLinks) {
  Folder f;
  put(f.path() / "real.html", "old");
  ::chmod((f.path() / "real.html").c_str(), 0640);
  stdfs::create_symlink("real.html", f.path() / "link.html");

  ASSERT_TRUE(replace_contents(f.path() / "link.html", "new").has_value());
  EXPECT_TRUE(stdfs::is_symlink(f.path() / "link.html"));
  EXPECT_EQ(stdfs::read_symlink(f.path() / "link.html"), "real.html");
  EXPECT_EQ(get(f.path() / "real.html"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((f.path() / "real.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(f.names(), (std::set<std::string>{"link.html", "real.html"}));
}

TEST(FilesTest, FailureLeavesTheOldTextWhole) {
  Folder f;
  const std::string old(4096, 'o');
  put(f.path() / "n.html", old);

  // A file-size limit below the new text makes the write fail part-way, as a
  // full disk would.
  auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 8192;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto replaced = replace_contents(f.path() / "n.html", std::string(100000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().kind(), ErrorKind::Io);
  EXPECT_EQ(get(f.path() / "n.html"), old);
  EXPECT_EQ(f.names(), (std::set<std::string>{"n.html"}));
}

TEST(FilesTest, Refusals) {
  Folder f;
  stdfs::create_directory(f.path() / "dir.html");
  ASSERT_EQ(::mkfifo((f.path() / "pipe.html").c_str(), 0600), 0);
  for (const char* name : {"dir.html", "pipe.html", "missing/n.html"}) {
    SCOPED_TRACE(name);
    auto replaced = replace_contents(f.path() / name, "x");
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().kind(), ErrorKind::Io);
  }
  EXPECT_EQ(f.names(), (std::set<std::string>{"dir.html", "pipe.html"}));
}

TEST(FilesTest, RenameNeverReplaces) {
  Folder f;
  put(f.path() / "a.html", "a");
  put(f.path() / "b.html", "b");
  stdfs::create_directory(f.path() / "dir");
  stdfs::create_symlink("nowhere", f.path() / "dangling");
  for (const char* taken : {"b.html", "dir", "dangling"}) {
    SCOPED_TRACE(taken);
    auto renamed = rename_no_replace(f.path() / "a.html", f.path() / taken);
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error().os_error(), EEXIST);
  }
  EXPECT_EQ(get(f.path() / "a.html"), "a");
  EXPECT_EQ(get(f.path() / "b.html"), "b");

  ASSERT_TRUE(rename_no_replace(f.path() / "a.html", f.path() / "c.html").has_value());
  ASSERT_TRUE(rename_no_replace(f.path() / "dir", f.path() / "folder").has_value());
  EXPECT_EQ(f.names(), (std::set<std::string>{"b.html", "c.html", "dangling", "folder"}));
  EXPECT_EQ(get(f.path() / "c.html"), "a");
}

}  // namespace
}  // namespace brenik::files
