/*
 * Exercises the file helpers that notes are stored through. replace_contents replaces a file's
 * whole text, and a failed write keeps the old text. read_note_file reads a note under a size cap,
 * and rename_no_replace moves a file without overwriting. write_aside, sync_aside, place_aside and
 * sync_folder, called in that order, create a new file under a temporary name and then put it in
 * place. Each test runs in a fresh Folder and checks both the resulting text and the exact set of
 * names left, so a stray temporary file fails it. Errors are checked by ErrorKind, by os_error or
 * by their display text.
 */
#include "brenik/files.h"

#include <fcntl.h>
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

#include "brenik/unique_fd.h"

namespace brenik::files {
namespace {

namespace stdfs = std::filesystem;

// Owns a new directory under the system temp directory, named uniquely by mkdtemp filling in the
// XXXXXX tail. The directory is removed with everything inside when the Folder goes out of scope,
// so cases never see each other's files.
class Folder {
 public:
  Folder() {
    std::string pattern = (stdfs::temp_directory_path() / "brenik-files-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Folder() { stdfs::remove_all(path_); }
  const stdfs::path& path() const { return path_; }
  // Lists only top-level entry names, which lets tests assert that no temporary file was left
  // beside a note.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : stdfs::directory_iterator(path_)) out.insert(e.path().filename().string());
    return out;
  }

 private:
  stdfs::path path_;
};

// Writes the text as raw bytes, truncating any existing file; the temporary stream closes at the
// end of the statement.
void put(const stdfs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Reads the whole file as raw bytes; if the file cannot be opened, the result is an empty string.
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
  // The 9000-byte old text is longer than the new one, so any leftover tail would show up in the
  // comparison.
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

TEST(FilesTest, ANameAsLongAsAllowedIsReplacedInPlace) {
  Folder f;
  const std::string name = std::string(250, 'n') + ".html";  // 255 bytes, the most a name may have
  put(f.path() / name, "old");
  // On common file systems a name cannot exceed 255 bytes, so no temporary name made by adding to
  // this one could be created; the replacement must still succeed and leave only this name.
  ASSERT_TRUE(replace_contents(f.path() / name, "new").has_value());
  EXPECT_EQ(get(f.path() / name), "new");
  EXPECT_EQ(f.names(), (std::set<std::string>{name}));
}

TEST(FilesTest, KeepsPermissionsAndLinks) {
  Folder f;
  put(f.path() / "real.html", "old");
  ::chmod((f.path() / "real.html").c_str(), 0640);
  // A relative link: replacing through it must write the target, not swap the link for a regular
  // file.
  stdfs::create_symlink("real.html", f.path() / "link.html");

  ASSERT_TRUE(replace_contents(f.path() / "link.html", "new").has_value());
  EXPECT_TRUE(stdfs::is_symlink(f.path() / "link.html"));
  EXPECT_EQ(stdfs::read_symlink(f.path() / "link.html"), "real.html");
  EXPECT_EQ(get(f.path() / "real.html"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((f.path() / "real.html").c_str(), &st), 0);
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits of
  // st_mode.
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
  // The old limit is saved so it can be restored. Because SIGXFSZ is ignored, a write past the new
  // limit fails with an error instead of ending the process.
  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // 8192 bytes is above the 4096-byte old text, which is already written, and far below the
  // 100000-byte new text, so only the replacement hits the limit.
  small.rlim_cur = 8192;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the handler are restored before any ASSERT, because a failing ASSERT returns
  // early and would leave them in force for later tests.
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
  // A directory, a FIFO and a path whose parent does not exist; each must fail as Io, and the
  // final name check shows that nothing was created beside them.
  for (const char* name : {"dir.html", "pipe.html", "missing/n.html"}) {
    SCOPED_TRACE(name);
    auto replaced = replace_contents(f.path() / name, "x");
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().kind(), ErrorKind::Io);
  }
  EXPECT_EQ(f.names(), (std::set<std::string>{"dir.html", "pipe.html"}));
}

// A file of the given size holding no data (fast at any size).
void sparse(const stdfs::path& p, std::uint64_t size) {
  // truncate extends the empty file to the given size without writing data, so even the 1 TiB case
  // needs no real disk space on file systems that support holes.
  put(p, "");
  ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
}

TEST(FilesTest, ReadsNoteFilesUpToTheCap) {
  Folder f;
  put(f.path() / "small.html", "<p>small</p>");
  stdfs::create_symlink("small.html", f.path() / "link.html");
  // cap.html is exactly at the cap and must be read. over.html is one byte past it, shown as
  // 67108865 in the expected text.
  sparse(f.path() / "cap.html", kMaxNoteBytes);
  sparse(f.path() / "over.html", kMaxNoteBytes + 1);
  // 70 << 20 is 73400320 bytes and 1 << 40 is 1099511627776 bytes, the numbers the refusal texts
  // repeat.
  sparse(f.path() / "70mib.html", std::uint64_t{70} << 20);
  sparse(f.path() / "1tib.html", std::uint64_t{1} << 40);
  stdfs::create_directory(f.path() / "dir.html");
  ASSERT_EQ(::mkfifo((f.path() / "pipe.html").c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::uint64_t size;  // of the text read
    std::string error;   // the display text of the refusal, else empty
  };
  // The full path as text, the way the refusal messages print it.
  const auto at = [&](const char* name) { return (f.path() / name).string(); };
  const Case cases[] = {
      {"small.html", 12, ""},
      {"link.html", 12, ""},
      {"cap.html", kMaxNoteBytes, ""},
      {"over.html", 0, "IO error: note file too large: " + at("over.html") + " (67108865 bytes)"},
      {"70mib.html", 0, "IO error: note file too large: " + at("70mib.html") + " (73400320 bytes)"},
      {"1tib.html", 0, "IO error: note file too large: " + at("1tib.html") + " (1099511627776 bytes)"},
      {"dir.html", 0, "IO error: Is a directory (os error 21)"},
      {"pipe.html", 0, "IO error: " + at("pipe.html") + " is not a regular file"},
      {"missing.html", 0, "IO error: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = read_note_file(f.path() / c.name);
    // An empty error means the read must succeed; only the size is checked, since the sparse files
    // hold nothing but zero bytes.
    if (c.error.empty()) {
      ASSERT_TRUE(text.has_value()) << text.error().display();
      EXPECT_EQ(text->size(), c.size);
      continue;
    }
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().display(), c.error);
    // is_too_large must hold exactly for the size refusals and not for the directory, FIFO or
    // missing-file errors.
    EXPECT_EQ(is_too_large(text.error()), c.error.find("too large") != std::string::npos);
  }
  // The warning line replaces the "IO error:" label with "Warning:" and appends "; skipped".
  EXPECT_EQ(skipped_line(read_note_file(f.path() / "over.html").error()),
            "Warning: note file too large: " + at("over.html") + " (67108865 bytes); skipped");
}

TEST(FilesTest, RenameNeverReplaces) {
  Folder f;
  put(f.path() / "a.html", "a");
  put(f.path() / "b.html", "b");
  stdfs::create_directory(f.path() / "dir");
  stdfs::create_symlink("nowhere", f.path() / "dangling");
  // An existing file, a directory and a dangling link all count as taken; the link points nowhere
  // yet still blocks the name.
  for (const char* taken : {"b.html", "dir", "dangling"}) {
    SCOPED_TRACE(taken);
    auto renamed = rename_no_replace(f.path() / "a.html", f.path() / taken);
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error().os_error(), EEXIST);
  }
  EXPECT_EQ(get(f.path() / "a.html"), "a");
  EXPECT_EQ(get(f.path() / "b.html"), "b");

  // A free name works for a file and for a directory alike.
  ASSERT_TRUE(rename_no_replace(f.path() / "a.html", f.path() / "c.html").has_value());
  ASSERT_TRUE(rename_no_replace(f.path() / "dir", f.path() / "folder").has_value());
  EXPECT_EQ(f.names(), (std::set<std::string>{"b.html", "c.html", "dangling", "folder"}));
  EXPECT_EQ(get(f.path() / "c.html"), "a");
}

// A new file made in steps: nothing is at its name before it is put in
// place, a name taken before the write or before the placement is left as it
// is, and no temporary file outlives its placement.
TEST(FilesTest, AFileWrittenAsideIsPutInPlaceWithoutReplacing) {
  // An empty std::function means no hook at that step; an error of zero means the step must
  // succeed.
  struct Case {
    const char* name;
    std::function<void(const Folder&)> before_write, before_place;
    std::string want;  // the text at n.html afterwards
    int write_error = 0, place_error = 0;
  };
  const std::vector<Case> cases = {
      {"a new name", {}, {}, "new"},
      {"a file there already", [](const Folder& f) { put(f.path() / "n.html", "mine"); }, {}, "mine", EEXIST},
      {"a dangling link there already", [](const Folder& f) { stdfs::create_symlink("nowhere", f.path() / "n.html"); },
       {}, "", EEXIST},
      {"a file made there meanwhile", {}, [](const Folder& f) { put(f.path() / "n.html", "theirs"); }, "theirs", 0,
       EEXIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    // The aside functions work relative to this directory descriptor, which UniqueFd closes at the
    // end of each case.
    UniqueFd dir(::open(f.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir.ok());
    if (c.before_write) c.before_write(f);
    // Taken before writing, so a refused write can be shown to leave the folder exactly as it was.
    const auto before = f.names();
    auto temp = write_aside(dir.get(), "n.html", "new");
    if (c.write_error != 0) {
      ASSERT_FALSE(temp.has_value());
      EXPECT_EQ(temp.error().os_error(), c.write_error);
      EXPECT_EQ(f.names(), before);
      continue;
    }
    ASSERT_TRUE(temp.has_value()) << temp.error().display();
    EXPECT_TRUE(is_temporary_name(*temp));
    EXPECT_EQ(get(f.path() / *temp), "new");
    EXPECT_EQ(f.names().count("n.html"), 0u) << "nothing at the name before it is put in place";
    ASSERT_TRUE(sync_aside(dir.get(), *temp).has_value());
    if (c.before_place) c.before_place(f);
    auto placed = place_aside(dir.get(), *temp, "n.html");
    // A placement refused because the name was taken meanwhile must report EEXIST. The name check
    // below then shows that the temporary file was removed anyway and the other writer's text
    // kept.
    EXPECT_EQ(placed.has_value() ? 0 : placed.error().os_error(), c.place_error);
    sync_folder(dir.get());
    EXPECT_EQ(f.names(), std::set<std::string>{"n.html"}) << "the temporary name is gone";
    // For the dangling link, get cannot open through it and reads an empty string, which is the
    // expected text in that case.
    EXPECT_EQ(get(f.path() / "n.html"), c.want);
  }
  // A temporary file that is gone cannot be synced.
  Folder f;
  UniqueFd dir(::open(f.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A temporary-style name that was never written in this empty folder must fail with ENOENT.
  auto missing = sync_aside(dir.get(), ".brenik-tmp-0000000000000000");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_error(), ENOENT);
}

}  // namespace
}  // namespace brenik::files
