/*
 * Tests VaultFs, which keeps every write of note files inside the vault folder. Replace, create,
 * rename, remove, remove_tree, make_folder and check must refuse any path whose links lead
 * outside, both through openat2 and through the fallback forced by
 * vault_fs_testing::pretend_no_openat2. The fixture builds a temporary base holding the vault v
 * and a folder out beside it, and tree() snapshots out so each test can show nothing there
 * changed. Other tests cover atomic replacement, refusal to replace on create, cleanup of folders
 * from a failed create, stored_path, a folder swapped for a link mid-write and the sweep of stale
 * temporary files.
 */
#include "brenik/vault_fs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "brenik/files.h"

namespace brenik {
namespace {

namespace stdfs = std::filesystem;

// Creates any missing parent folders, then writes the text as bytes, replacing any existing file.
void put(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Reads the whole file as bytes; a missing file gives an empty string.
std::string get(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every entry under a folder (links not followed) with the bytes of each file.
std::map<std::string, std::string> tree(const stdfs::path& root) {
  // The iterator does not follow folder links by default, so a link is recorded as "-> target" and
  // never read through, and a folder is recorded as "/".
  std::map<std::string, std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    const auto rel = stdfs::relative(it->path(), root).string();
    if (it->is_symlink()) out[rel] = "-> " + stdfs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) out[rel] = get(it->path());
    else out[rel] = "/";
  }
  return out;
}

// A vault and a folder beside it that no write may reach.
class VaultFsTest : public ::testing::Test {
 protected:
  // mkdtemp replaces XXXXXX in place and returns the same buffer, so base_ gets the unique name.
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "brenik-vaultfs-XXXXXX").string();
    base_ = ::mkdtemp(pattern.data());
    stdfs::create_directories(vault());
    // victim.html and out/folder are what a write escaping through a link would hit.
    put(outside() / "victim.html", "theirs");
    stdfs::create_directories(outside() / "folder");
  }
  void TearDown() override {
    // Turned back off so a test that forced the fallback does not leave it on for the next test.
    vault_fs_testing::pretend_no_openat2(false);
    stdfs::remove_all(base_);
  }
  stdfs::path vault() const { return base_ / "v"; }
  stdfs::path outside() const { return base_ / "out"; }
  // Opens a new VaultFs and moves it out of the Result, so it sees the vault as the test has
  // arranged it by now.
  VaultFs open() const {
    auto fs = VaultFs::open(vault());
    EXPECT_TRUE(fs.has_value());
    return std::move(*fs);
  }

  stdfs::path base_;
};

// What is at the note's place, and which write commands may go through it.
struct Arrangement {
  const char* name;
  std::function<void(const stdfs::path& vault, const stdfs::path& out)> make;
  // True when the note's place or its folder d resolves outside the vault.
  bool leads_out;
};

// Eight ways to set up d/n.html. It can be a plain file, a link resolving inside (relative or
// absolute), or a link resolving outside (absolute, relative or dangling); otherwise d itself is a
// folder link, either inside or out.
const Arrangement kArrangements[] = {
    {"plain note", [](const stdfs::path& v, const stdfs::path&) { put(v / "d/n.html", "old"); }, false},
    {"note link inside",
     [](const stdfs::path& v, const stdfs::path&) {
       put(v / "real.html", "old");
       stdfs::create_directories(v / "d");
       stdfs::create_symlink("../real.html", v / "d/n.html");
     },
     false},
    {"note link inside, absolute",
     [](const stdfs::path& v, const stdfs::path&) {
       put(v / "real.html", "old");
       stdfs::create_directories(v / "d");
       stdfs::create_symlink(v / "real.html", v / "d/n.html");
     },
     false},
    {"note link out",
     [](const stdfs::path& v, const stdfs::path& out) {
       stdfs::create_directories(v / "d");
       stdfs::create_symlink(out / "victim.html", v / "d/n.html");
     },
     true},
    {"note link out, relative",
     [](const stdfs::path& v, const stdfs::path&) {
       stdfs::create_directories(v / "d");
       // Two levels up from v/d is the base, so this relative link lands on out/victim.html.
       stdfs::create_symlink("../../out/victim.html", v / "d/n.html");
     },
     true},
    {"dangling link out",
     [](const stdfs::path& v, const stdfs::path& out) {
       stdfs::create_directories(v / "d");
       // new.html does not exist, so following this link would create a file outside.
       stdfs::create_symlink(out / "new.html", v / "d/n.html");
     },
     true},
    {"parent link inside",
     [](const stdfs::path& v, const stdfs::path&) {
       put(v / "real/n.html", "old");
       // The target is relative to v, so d points at v/real.
       stdfs::create_directory_symlink("real", v / "d");
     },
     false},
    {"parent link out",
     [](const stdfs::path& v, const stdfs::path& out) {
       put(out / "folder/n.html", "theirs too");
       stdfs::create_directory_symlink(out / "folder", v / "d");
     },
     true},
};

// Every write runs against every arrangement, once with openat2 and once with the fallback: 2 × 8
// × 8 = 128 runs, each on a rebuilt vault and out folder.
TEST_F(VaultFsTest, NoWriteGoesThroughALinkThatLeavesTheVault) {
  struct Write {
    const char* name;
    std::function<Status(const VaultFs&)> run;
    bool through_note;  // follows the note's own link, when it is one
  };
  // Only replace writes through d/n.html itself. Rename and remove act on the entry, and the rest
  // touch other children of d, so those can be refused only when d is a link out.
  const std::vector<Write> writes = {
      {"replace", [](const VaultFs& fs) { return fs.replace("d/n.html", "new", "d/n"); }, true},
      {"create beside", [](const VaultFs& fs) { return fs.create("d/m.html", "new", "d/m"); }, false},
      {"create in a new folder", [](const VaultFs& fs) { return fs.create("d/x/m.html", "new", "d/x/m", true); }, false},
      {"rename away", [](const VaultFs& fs) { return fs.rename("d/n.html", "moved.html", "d/n", "moved"); }, false},
      {"rename into", [](const VaultFs& fs) { return fs.rename("top.html", "d/top.html", "top", "d/top"); }, false},
      {"remove", [](const VaultFs& fs) { return fs.remove("d/n.html", "d/n"); }, false},
      {"remove tree", [](const VaultFs& fs) { return fs.remove_tree("d/sub", "d/sub"); }, false},
      {"make folder", [](const VaultFs& fs) { return fs.make_folder("d/new", "d/new"); }, false},
  };
  for (const bool fallback : {false, true}) {
    for (const auto& arrangement : kArrangements) {
      for (const auto& write : writes) {
        SCOPED_TRACE(std::string(arrangement.name) + " / " + write.name + (fallback ? " / without openat2" : ""));
        // Rebuilt every round, because a write that succeeds changes the vault.
        stdfs::remove_all(vault());
        stdfs::remove_all(outside());
        put(outside() / "victim.html", "theirs");
        // out/folder/sub gives remove tree something to reach when d is a link to out/folder.
        put(outside() / "folder/sub/s.html", "s");
        put(vault() / "top.html", "top");
        arrangement.make(vault(), outside());
        // When d is a link out, d/sub already is out/folder/sub, so it must not be written through
        // d here.
        if (!(stdfs::is_symlink(vault() / "d") && arrangement.leads_out)) put(vault() / "d/sub/s.html", "s");
        // Snapshot of out, compared after the write.
        const auto before = tree(outside());
        // Set before open, so the VaultFs made next uses the chosen path.
        vault_fs_testing::pretend_no_openat2(fallback);
        const VaultFs fs = open();

        // Only a link on the way out refuses; the note's own link only for
        // writes through it (removing or moving a link's own entry stays inside).
        const bool parent_out = stdfs::is_symlink(vault() / "d") && arrangement.leads_out;
        // Worked case: "note link out" with "remove" has leads_out set, but through_note is false
        // and d is a real folder, so refused is false and only the link's own entry is deleted.
        const bool refused = parent_out || (write.through_note && arrangement.leads_out);
        // check is asked about the path each write uses, "d/top.html" for rename into and
        // "d/n.html" otherwise, with the same through_note, so it must agree with the write.
        const Status checked = fs.check(write.name == std::string("rename into") ? "d/top.html" : "d/n.html", "d/n",
                                        write.through_note);
        EXPECT_EQ(!checked.has_value(), refused) << (checked ? "" : checked.error().display());
        const Status done = write.run(fs);
        if (refused) {
          ASSERT_FALSE(done.has_value());
          EXPECT_EQ(done.error().kind(), ErrorKind::InvalidVault) << done.error().display();
          // A refusal is an InvalidVault error naming the outside target, not an I/O error from
          // the attempted write.
          EXPECT_NE(done.error().message().find("Target is outside the vault: "), std::string::npos);
        } else {
          EXPECT_TRUE(done.has_value()) << done.error().display();
        }
        // Refused or done, out must be byte for byte as before.
        EXPECT_EQ(tree(outside()), before);
      }
    }
  }
}

// check alone, with no write: it passes when the path, and any link it would follow, stay inside
// the vault.
TEST_F(VaultFsTest, CheckFindsWhereAWriteWouldLand) {
  stdfs::create_directories(vault() / "a/b");
  stdfs::create_directories(outside() / "victim");
  // Links are placed at the vault root, so relative targets resolve from there.
  auto link = [&](const stdfs::path& target, const char* name) { stdfs::create_symlink(target, vault() / name); };
  link(outside(), "out");
  link(outside() / "victim/new.html", "dangling-out.html");
  link("a/new.html", "dangling-in.html");
  // A link to a link that leads out, so following it means following both.
  link("dangling-out.html", "chain.html");
  // chain1 and chain2 point at each other.
  link("chain2.html", "chain1.html");
  link("chain1.html", "chain2.html");
  link(vault() / "a", "inner");
  struct Case {
    const char* rel;
    bool through_note;
    bool inside;
  };
  // With through_note false only the folders above are followed, so a link as the last part counts
  // as inside. "missing/deeper" passes because folders made there stay below the vault, while
  // "out/missing" starts at a link out.
  const Case cases[] = {
      {"a/b/n.html", false, true},
      {"n.html", false, true},
      {"missing/deeper/n.html", false, true},  // made below the vault
      {"out", false, true},                    // the link itself lies inside
      {"out/victim/n.html", false, false},
      {"out/missing/n.html", false, false},
      {"out", true, false},
      {"inner/n.html", false, true},
      {"dangling-out.html", false, true},
      {"dangling-out.html", true, false},
      {"chain.html", true, false},
      {"chain1.html", true, true},  // a loop fails when written, but leads nowhere out
      {"dangling-in.html", true, true},
  };
  const VaultFs fs = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rel) + (c.through_note ? " through the link" : ""));
    const Status checked = fs.check(c.rel, c.rel, c.through_note);
    EXPECT_EQ(checked.has_value(), c.inside) << (checked ? "" : checked.error().display());
  }
}

// Replacing longer text with shorter must leave no tail of the old text.
TEST_F(VaultFsTest, ReplaceCreatesOrReplacesOnlyRegularFiles) {
  const VaultFs fs = open();
  ASSERT_TRUE(fs.replace("n.html", "long first text", "n"));
  ASSERT_TRUE(fs.replace("n.html", "short", "n"));
  EXPECT_EQ(get(vault() / "n.html"), "short");

  // Neither may block waiting for the other end of a pipe, nor write into a folder.
  ASSERT_EQ(::mkfifo((vault() / "pipe.html").c_str(), 0600), 0);
  auto pipe = fs.replace("pipe.html", "x", "pipe");
  ASSERT_FALSE(pipe.has_value());
  EXPECT_EQ(pipe.error().message(), (vault() / "pipe.html").string() + " is not a regular file");
  stdfs::create_directory(vault() / "folder.html");
  // A folder in the note's place fails with EISDIR.
  EXPECT_EQ(fs.replace("folder.html", "x", "folder").error().os_error(), EISDIR);
  // n.html, pipe.html and folder.html make three entries, so the failed writes left no temporary
  // file.
  EXPECT_EQ(tree(vault()).size(), 3u) << "no temporary file is left";
}

TEST_F(VaultFsTest, RemoveTreeNeverFollowsALink) {
  put(outside() / "keep.html", "keep");
  put(vault() / "tree/a.html", "a");
  put(vault() / "tree/deep/er/b.html", "b");
  // A folder link to out deep inside the tree and a file link to keep.html: the tree's removal
  // must delete the links, not what they point to.
  stdfs::create_directory_symlink(outside(), vault() / "tree/deep/out");
  stdfs::create_symlink(outside() / "keep.html", vault() / "tree/file-link.html");
  const VaultFs fs = open();
  ASSERT_TRUE(fs.remove_tree("tree", "tree"));
  EXPECT_FALSE(stdfs::exists(vault() / "tree"));
  EXPECT_EQ(get(outside() / "keep.html"), "keep");

  // A link to a folder given as the tree itself: only the link goes.
  stdfs::create_directory_symlink(outside(), vault() / "link");
  // Given a folder link as the tree itself, remove_tree removes just the link.
  ASSERT_TRUE(fs.remove_tree("link", "link"));
  EXPECT_FALSE(stdfs::is_symlink(vault() / "link"));
  EXPECT_EQ(get(outside() / "keep.html"), "keep");
  put(vault() / "file.html", "f");
  // A plain file is not a tree: ENOTDIR.
  EXPECT_EQ(fs.remove_tree("file.html", "file").error().os_error(), ENOTDIR);
}

// A link that stays inside is written through: the entry stays a link, and its target gets the new
// text.
TEST_F(VaultFsTest, ALinkInsideIsWrittenThroughAndKept) {
  put(vault() / "real.html", "old");
  stdfs::create_symlink("real.html", vault() / "n.html");
  ASSERT_TRUE(open().replace("n.html", "new", "n"));
  EXPECT_TRUE(stdfs::is_symlink(vault() / "n.html"));
  EXPECT_EQ(get(vault() / "real.html"), "new");
}

// create refuses both an existing file and a dangling link with EEXIST. Following the dangling
// link would have made out/nothing.html.
TEST_F(VaultFsTest, ANewNoteNeverReplacesWhatIsThere) {
  const VaultFs fs = open();
  put(vault() / "taken.html", "first");
  stdfs::create_symlink(outside() / "nothing.html", vault() / "dangling.html");
  for (const char* rel : {"taken.html", "dangling.html"}) {
    SCOPED_TRACE(rel);
    auto made = fs.create(rel, "second", rel);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().os_error(), EEXIST);
  }
  EXPECT_EQ(get(vault() / "taken.html"), "first");
  EXPECT_FALSE(stdfs::exists(outside() / "nothing.html"));
  // The fourth argument lets create make the missing folders a and a/b.
  ASSERT_TRUE(fs.create("a/b/new.html", "text", "a/b/new", true));
  EXPECT_EQ(get(vault() / "a/b/new.html"), "text");
  // taken.html, dangling.html, a, a/b and a/b/new.html make five entries.
  EXPECT_EQ(tree(vault()).size(), 5u) << "no temporary file is left";
}

// A create that fails takes back the folders it made for the note, and only those.
TEST_F(VaultFsTest, AFailedCreateRemovesTheFoldersItMade) {
  const VaultFs fs = open();
  stdfs::create_directories(vault() / "kept");
  // 300 bytes exceeds the usual 255-byte limit on a name, so opening the file fails after its
  // folders are made.
  const std::string too_long(300, 'n');
  struct Case {
    std::string rel;
    std::set<std::string> left;
  };
  // In the second case kept already exists, so only kept/deep, which create made, may be taken
  // away again.
  const Case cases[] = {
      {"sub/deep/" + too_long + ".html", {"kept", "taken.html"}},
      {"kept/deep/" + too_long + ".html", {"kept", "taken.html"}},
      {"taken.html/x.html", {"kept", "taken.html"}},  // a file where a folder should be: nothing made
  };
  put(vault() / "taken.html", "a note");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rel);
    // made starts with a marker, so the test can see that a failed create left it untouched.
    std::vector<std::string> made{"untouched"};
    auto created = fs.create(k.rel, "text", k.rel, true, &made);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(made, std::vector<std::string>{"untouched"}) << "only a create that worked names its folders";
    std::set<std::string> left;
    for (const auto& [rel, _] : tree(vault())) left.insert(rel);
    EXPECT_EQ(left, k.left);
  }
  // One that worked names them, outermost first, for a caller taking the note back.
  std::vector<std::string> made;
  ASSERT_TRUE(fs.create("kept/a/b/n.html", "text", "kept/a/b/n", true, &made));
  EXPECT_EQ(made, (std::vector<std::string>{"kept/a", "kept/a/b"}));
  ASSERT_TRUE(fs.remove("kept/a/b/n.html", "n"));
  // Only the folders named in made are candidates, and each goes once empty; kept was never named,
  // so it stays.
  fs.remove_empty_folders(made, "n");
  EXPECT_TRUE(stdfs::is_directory(vault() / "kept"));
  EXPECT_FALSE(stdfs::exists(vault() / "kept/a"));
}

// On a file system that keeps letter case apart, a path is stored as given.
TEST_F(VaultFsTest, StoredPathOnACaseSensitiveDiskIsThePathAsGiven) {
  const VaultFs fs = open();
  put(vault() / "Ideas/Alpha.html", "a");
  // Twins in the other case are two notes here: the probe tells.
  put(vault() / "Ideas/Twin.html", "one");
  put(vault() / "Ideas/tWIN.HTML", "two");
  for (const char* rel : {"Ideas/Alpha.html", "ideas/alpha.html", "Ideas/new.html", "gone/x.html", "Ideas/Twin.html",
                          "Ideas/tWIN.HTML"}) {
    // Each path comes back exactly as given, whether it exists, differs in case from a note, names
    // a new note or lies in a missing folder.
    auto stored = fs.stored_path(rel, rel);
    ASSERT_TRUE(stored.has_value()) << rel;
    EXPECT_EQ(*stored, rel);
  }
  // Ideas, Alpha.html, Twin.html and tWIN.HTML make four entries.
  EXPECT_EQ(tree(vault()).size(), 4u) << "the probe leaves nothing behind";
}

// A write that fails part-way (here the file size limit; a full disk alike)
// leaves no note cut short and no temporary file.
TEST_F(VaultFsTest, AFailedWriteLeavesNothingBehind) {
  put(vault() / "old.html", "old text");
  // Forked so the file size limit applies only to the child.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Ignoring SIGXFSZ turns a write past the limit into an EFBIG error instead of killing the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes, far below the 100000-byte note, so both writes fail part-way.
    const struct rlimit limit {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto fs = VaultFs::open(vault());
    const std::string big(100'000, 'x');
    // The child exits 1 if either write claimed success and 0 otherwise; _exit skips gtest's and
    // static destructors in the child.
    const bool created = fs && fs->create("new.html", big, "new").has_value();
    const bool replaced = fs && fs->replace("old.html", big, "old").has_value();
    ::_exit(created || replaced ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a write over the limit reported success";
  // Only old.html remains, with its old text: the new note and any temporary files are gone.
  EXPECT_EQ(tree(vault()), (std::map<std::string, std::string>{{"old.html", "old text"}}));
}

TEST_F(VaultFsTest, AReplacementKeepsModeAndOwner) {
  // Giving the note another owner needs root, so the test skips without it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the note another owner";
  const auto note = vault() / "n.html";
  put(note, "old");
  ASSERT_EQ(::chown(note.c_str(), 4321, 4322), 0);
  ASSERT_EQ(::chmod(note.c_str(), 0640), 0);
  // A replacement writes a new file, yet the note must keep the uid, gid and permission bits it
  // had before.
  ASSERT_TRUE(open().replace("n.html", "new", "n"));
  struct stat st {};
  ASSERT_EQ(::stat(note.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(get(note), "new");
}

TEST_F(VaultFsTest, ANoteThePersonMayNotWriteIsRefusedUnchanged) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t as_user;  // 0: this process as it is
  };
  const Case cases[] = {
      {"no write bit at all", 0444, 0},
      {"another's note, no write for others", 0644, 65534},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Switching user needs root; without it the second case is skipped.
    if (c.as_user != 0 && ::geteuid() != 0) continue;
    const auto note = vault() / "n.html";
    put(note, "old");
    ASSERT_EQ(::chmod(note.c_str(), c.mode), 0);
    // The folder is open to everyone, so only the file's own mode refuses.
    ASSERT_EQ(::chmod(vault().c_str(), 0777), 0);
    // mkdtemp makes the base 0700, and 0755 lets another user reach the vault inside it.
    ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
    // Forked because setresuid cannot be undone and would change who runs every later test.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Setting the real, effective and saved ids checks the write as that user alone.
      if (c.as_user != 0 && ::setresuid(c.as_user, c.as_user, c.as_user) != 0) ::_exit(77);
      auto fs = VaultFs::open(vault());
      if (!fs) ::_exit(2);
      auto done = fs->replace("n.html", "new", "typed-n");
      // Correct means an Io error with EACCES whose message includes the typed name passed to
      // replace.
      const bool right = !done && done.error().kind() == ErrorKind::Io && done.error().os_error() == EACCES &&
                         done.error().message().find("typed-n") != std::string::npos;
      ::_exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WEXITSTATUS(status) == 77) continue;  // no such user here
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(get(note), "old");
    // Only n.html remains: the refused replace left no temporary file.
    EXPECT_EQ(tree(vault()).size(), 1u);
  }
}

// A folder swapped for a link out of the vault while notes are written into
// it: whatever the timing, nothing lands outside.
TEST_F(VaultFsTest, AFolderSwappedForALinkWhileWritingLeavesTheOutsideAlone) {
  const auto before = tree(outside());
  const VaultFs fs = open();
  std::atomic<bool> stop{false};
  // Repeatedly moves sub aside, puts a link to out/folder in its place, then restores it, so the
  // writes below race against both states.
  std::thread swapper([&] {
    const auto folder = vault() / "sub";
    const auto aside = vault() / "sub-aside";
    stdfs::create_directories(folder);
    while (!stop.load()) {
      std::error_code ec;
      stdfs::rename(folder, aside, ec);
      // The error_code overloads keep a failed step from throwing; the loop simply goes on.
      stdfs::create_directory_symlink(outside() / "folder", folder, ec);
      std::this_thread::yield();
      stdfs::remove(folder, ec);
      stdfs::rename(aside, folder, ec);
    }
  });
  // Results are ignored because any write may fail depending on timing; only the state of out is
  // checked.
  for (int round = 0; round < 300; ++round) {
    const std::string name = "sub/n" + std::to_string(round) + ".html";
    (void)fs.create(name, "new", name);
    (void)fs.replace(name, "again", name);
    (void)fs.make_folder("sub/f" + std::to_string(round), "sub/f");
    (void)fs.create("sub/deep" + std::to_string(round) + "/n.html", "new", "sub/deep", true);
  }
  stop.store(true);
  swapper.join();
  EXPECT_EQ(tree(outside()), before);
}

TEST_F(VaultFsTest, StaleTemporaryFilesAreSwept) {
  auto aged = [](const stdfs::path& p, long seconds_ago) {
    put(p, "partial");
    // Sets both the access and modification times to seconds_ago in the past.
    const struct timespec times[2] = {{::time(nullptr) - seconds_ago, 0}, {::time(nullptr) - seconds_ago, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  };
  // Of the six aged files, only the two old ones with the full name in ordinary vault folders
  // count, hence 2 below. linked is a folder link into out that holds the sixth file.
  aged(vault() / ".brenik-tmp-0000000100000002", 7200);
  aged(vault() / "a/b/.brenik-tmp-00000001000000ff", 7200);
  aged(vault() / ".brenik-tmp-0000000100000003", 60);          // a replacement may still be running
  aged(vault() / ".brenik-tmp-short", 7200);                   // not one of ours
  aged(vault() / ".hidden/.brenik-tmp-0000000100000004", 7200);  // no note lives there
  aged(outside() / "folder/.brenik-tmp-0000000100000005", 7200);
  stdfs::create_directory_symlink(outside() / "folder", vault() / "linked");
  EXPECT_EQ(files::sweep_stale_temporaries(vault()), 2u);
  const auto left = tree(vault());
  EXPECT_FALSE(left.contains(".brenik-tmp-0000000100000002"));
  EXPECT_FALSE(left.contains("a/b/.brenik-tmp-00000001000000ff"));
  EXPECT_TRUE(left.contains(".brenik-tmp-0000000100000003"));
  EXPECT_TRUE(left.contains(".brenik-tmp-short"));
  EXPECT_TRUE(left.contains(".hidden/.brenik-tmp-0000000100000004"));
  EXPECT_TRUE(stdfs::exists(outside() / "folder/.brenik-tmp-0000000100000005"));
}

}  // namespace
}  // namespace brenik
