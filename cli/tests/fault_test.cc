// Faults and hostile input end to end: notes with the longest names a file
// system allows, nesting built to make the parse slow, processes killed
// part-way, a full disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "brenik/files.h"
#include "cli_harness.h"

namespace brenik::cli::testing {
namespace {

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename());
  return out;
}

TEST(FaultTest, ANoteWithTheLongestNameIsSavedAndRenamedInPlace) {
  Sandbox sb;
  const std::string slug(245, 'a');  // 250 bytes with ".html"
  ASSERT_EQ(sb.in_vault({"create", slug, "--title", "Long"}).status, 0);
  auto saved = sb.in_vault({"save", slug}, Stdin::Pipe, "<p>kept</p>");
  ASSERT_EQ(saved.status, 0) << saved.err;
  auto renamed = sb.in_vault({"notes", "rename", slug, "--title", "Longer"});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  const std::string file = sb.read(slug + ".html");
  EXPECT_NE(file.find("<p>kept</p>"), std::string::npos);
  EXPECT_NE(file.find("content=\"Longer\""), std::string::npos);
  EXPECT_EQ(names_in(sb.vault()), (std::set<std::string>{".brenik", slug + ".html"}));  // no temporary file left
}

// Every command that parses a note copes with 100,000 nested list items
// (their cost against a flat note is measured in bench/cli_bench.sh).
TEST(FaultTest, DeepNestingIsReadRenderedAndCovered) {
  Sandbox sb;
  std::string nested;
  for (int i = 0; i < 100'000; ++i) nested += "<ul><li>x";
  sb.write("nested.html", note_html("Nested", nested));
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
  for (const char* command : {"read", "render", "cover"}) {
    const auto r = sb.in_vault({command, "nested"});
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
  }
}

// The moments after a start at which a child is killed: from before it does
// anything to well into its work.
const int kKillAfterMicroseconds[] = {0, 200, 1'000, 3'000, 10'000, 30'000, 100'000, 300'000};

void kill_and_reap(pid_t pid, int after_us, int sig = SIGKILL) {
  std::this_thread::sleep_for(std::chrono::microseconds(after_us));
  ::kill(pid, sig);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Starts the program on the sandbox's vault with its own HOME and settings,
// standard input from stdin_path, output thrown away; -1 when fork fails.
pid_t spawn(const Sandbox& sb, std::vector<std::string> args, const std::string& stdin_path = "/dev/null") {
  const std::string program = binary_path();
  const std::string config = std::filesystem::path(sb.settings_path()).parent_path().parent_path();
  args.insert(args.begin(), {program, "--vault", sb.vault()});
  std::vector<std::string> env{"HOME=" + sb.home(), "XDG_CONFIG_HOME=" + config, "PATH=/usr/bin:/bin"};
  if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(stdin_path.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(in, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::chdir(sb.work().c_str());
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Every file below the vault (its index folder aside), by relative path.
std::vector<std::string> files_below(const std::string& vault) {
  std::vector<std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(vault); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".brenik") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out.push_back(std::filesystem::relative(it->path(), vault));
  }
  return out;
}

// Makes the temporary files a kill left look two hours old, as the next
// reindex finds them when nobody ran it since.
void age_temporaries(const std::string& vault) {
  for (const auto& rel : files_below(vault)) {
    if (!std::filesystem::path(rel).filename().string().starts_with(".brenik-tmp-")) continue;
    const struct timespec old[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
    ::utimensat(AT_FDCWD, (vault + "/" + rel).c_str(), old, 0);
  }
}

// A note the program wrote is whole when it ends as every note does.
bool whole(const std::string& text) { return text.ends_with("</html>"); }

TEST(FaultTest, AKilledReplacementLeavesTheOldTextOrTheNew) {
  Sandbox sb;
  const std::string file = sb.vault() + "/note.html";
  // Large enough that a kill often lands in the middle of a write.
  const std::string first(4 << 20, 'a');
  const std::string second(4 << 20, 'b');
  sb.write("note.html", first);
  for (const int after : kKillAfterMicroseconds) {
    SCOPED_TRACE(after);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) (void)files::replace_contents(file, i % 2 == 0 ? second : first);
    }
    kill_and_reap(pid, after);
    const std::string now = sb.read("note.html");
    EXPECT_TRUE(now == first || now == second) << "cut short at " << now.size() << " bytes";
    // What a kill may leave behind is one hidden temporary file no walker reads.
    for (const auto& name : names_in(sb.vault())) {
      EXPECT_TRUE(name == "note.html" || name.starts_with(".brenik-tmp-")) << name;
    }
  }
}

// Ctrl-C, SIGTERM or SIGHUP in the middle of a save: the note has its old
// text or the new, and no temporary file stays behind.
TEST(FaultTest, AStopSignalDuringASaveLeavesNoTemporaryFile) {
  Sandbox sb;
  const std::string old_body(2 << 20, 'a');
  sb.write("note.html", note_html("Note", "<p>" + old_body + "</p>"));
  sb.write("../body", "<p>" + std::string(2 << 20, 'b') + "</p>");
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (const int after : kKillAfterMicroseconds) {
      SCOPED_TRACE(std::to_string(sig) + " after " + std::to_string(after) + " us");
      const pid_t pid = spawn(sb, {"save", "note"}, sb.root() + "/body");
      ASSERT_GE(pid, 0);
      kill_and_reap(pid, after, sig);
      const std::string now = sb.read("note.html");
      EXPECT_TRUE(whole(now)) << "cut short at " << now.size() << " bytes";
      for (const auto& name : names_in(sb.vault())) EXPECT_FALSE(name.starts_with(".brenik-tmp-")) << name;
    }
  }
}

// A create or an import killed at any moment leaves each note whole or not
// there at all; the next reindex clears what the kill left, and a second
// import completes what the first began (none of its notes skipped as cut short).
TEST(FaultTest, AKilledCreateOrImportLeavesNoNoteCutShort) {
  Sandbox sb;
  std::filesystem::create_directories(sb.root() + "/src/deep");
  for (int i = 0; i < 300; ++i) {
    std::ofstream(sb.root() + "/src/" + (i % 3 == 0 ? "deep/" : "") + "n" + std::to_string(i) + ".md")
        << "# Note " << i << "\n\n" << std::string(20'000, 'w') << "\n";
  }
  sb.write("../big", std::string(4 << 20, 'c'));
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
  auto check_notes = [&] {
    for (const auto& rel : files_below(sb.vault())) {
      if (std::filesystem::path(rel).filename().string().starts_with(".brenik-tmp-")) continue;
      EXPECT_TRUE(whole(sb.read(rel))) << rel << " is cut short";
    }
  };
  for (const int after : kKillAfterMicroseconds) {
    SCOPED_TRACE(after);
    const pid_t import = spawn(sb, {"import", "../src"});
    ASSERT_GE(import, 0);
    kill_and_reap(import, after);
    const pid_t create = spawn(sb, {"create", "big" + std::to_string(after), "--body-file", "../big"});
    ASSERT_GE(create, 0);
    kill_and_reap(create, after);
    check_notes();
  }
  age_temporaries(sb.vault());
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
  for (const auto& rel : files_below(sb.vault())) {
    EXPECT_FALSE(std::filesystem::path(rel).filename().string().starts_with(".brenik-tmp-")) << rel;
  }
  ASSERT_EQ(sb.in_vault({"import", "../src"}).status, 0);
  check_notes();
  EXPECT_TRUE(sb.exists("n299.html"));
  EXPECT_TRUE(sb.exists("deep/n0.html"));
}

// The previous index stays whole, passes both integrity checks, and says
// what it said before; or the rebuild finished and it says what the files say.
TEST(FaultTest, AKilledReindexLeavesThePreviousIndexOrTheNewOne) {
  Sandbox sb;
  for (int i = 0; i < 1500; ++i) {
    sb.write("n/" + std::to_string(i) + ".html", note_html("Old " + std::to_string(i), "<p>old words</p>"));
  }
  ASSERT_EQ(sb.in_vault({"reindex"}).status, 0);
  const auto before = sb.notes();
  for (int i = 0; i < 1500; ++i) {
    sb.write("n/" + std::to_string(i) + ".html", note_html("New " + std::to_string(i), "<p>new words</p>"));
  }
  const auto files_before = sb.snapshot().files;

  bool saw_old = false;
  for (const int after : kKillAfterMicroseconds) {
    SCOPED_TRACE(after);
    const pid_t pid = spawn(sb, {"reindex"});
    ASSERT_GE(pid, 0);
    kill_and_reap(pid, after);
    EXPECT_EQ(sb.query_index("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_NO_THROW(sb.exec_index("INSERT INTO notes_fts(notes_fts) VALUES('integrity-check')"));
    const auto now = sb.notes();
    const bool old_index = now == before;
    saw_old = saw_old || old_index;
    if (!old_index) {
      ASSERT_EQ(now.size(), before.size());
      for (const auto& row : now) EXPECT_NE(row.find("|New "), std::string::npos) << row;
    }
    EXPECT_EQ(sb.snapshot().files, files_before);  // reindex never writes a note
  }
  EXPECT_TRUE(saw_old) << "no kill landed before the rebuild committed";
}

// A save on a full file system fails and leaves the note as it was. The small
// file system is a tmpfs mounted over the vault in a mount namespace of a
// child of its own, which needs the right to mount (root in CI).
TEST(FaultTest, ASaveOnAFullDiskFailsAndLeavesTheNote) {
  Sandbox sb;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(report[0]);
    auto say = [&](const std::string& text) { (void)!::write(report[1], text.data(), text.size()); };
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", sb.vault().c_str(), "tmpfs", 0, "size=1m") != 0) {
      say(std::string("cannot mount a small file system here: ") + std::strerror(errno));
      ::_exit(77);
    }
    const std::string old = note_html("Plan", "<p>kept</p>");
    sb.write("plan.html", old);
    if (sb.in_vault({"reindex"}).status != 0) {
      say("reindex failed on the small file system");
      ::_exit(1);
    }
    {
      // Fill what is left.
      std::ofstream filler(sb.vault() + "/.filler", std::ios::binary);
      const std::string block(4096, 'f');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
    }
    const auto r = sb.in_vault({"save", "plan"}, Stdin::Pipe, "<p>" + std::string(200'000, 'n') + "</p>");
    int failed = 0;
    if (r.status == 0) say("save reported success on a full disk\n"), ++failed;
    if (sb.read("plan.html") != old) say("the note changed\n"), ++failed;
    for (const auto& name : names_in(sb.vault())) {
      if (name.starts_with(".brenik-tmp-")) say("left behind: " + name + "\n"), ++failed;
    }
    say("save said: " + r.err);
    ::_exit(failed == 0 ? 0 : 1);
  }
  ::close(report[1]);
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << said;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << said;
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
}

}  // namespace
}  // namespace brenik::cli::testing
