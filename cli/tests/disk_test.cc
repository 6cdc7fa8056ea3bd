// The command line on disks that fill up and on file systems unlike ext4:
// a small ext4 with 1 KiB blocks, nearly full, and exFAT through FUSE (letter
// case ignored, no hard links, no exclusive rename). Each case runs in a
// child of its own with a mount namespace of its own, so the file system it
// mounts over the sandbox's vault goes with it; the loop device it attaches
// is detached by the child, and by the test after it should the child die.
// Needs root, loop devices and the file-system tools; skips saying which is
// missing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "cli_harness.h"

namespace brenik::cli::testing {
namespace {

constexpr int kSkip = 77;

// What a child reports to the test.
struct Child {
  int fd = -1;
  int failed = 0;
  void say(const std::string& text) const { (void)!::write(fd, text.data(), text.size()); }
  void expect(bool ok, const std::string& what) {
    if (ok) return;
    say(what + "\n");
    ++failed;
  }
};

// A command of the system's tools; its standard output, and its status in *status.
std::string tool(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen((command + " </dev/null 2>&1").c_str(), "r");
  if (p == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int rc = ::pclose(p);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct Outcome {
  int code = -1;
  std::string said;
};

// Runs body in a child with a mount namespace of its own; its return value
// is the child's exit status (kSkip to skip). Afterwards every loop device
// still bound to an image under the sandbox is detached.
Outcome isolated(const Sandbox& sb, const std::function<int(Child&)>& body) {
  int report[2];
  if (::pipe(report) != 0) return {-1, "pipe"};
  const pid_t pid = ::fork();
  if (pid < 0) return {-1, "fork"};
  if (pid == 0) {
    ::close(report[0]);
    Child child{report[1]};
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      child.say(std::string("cannot mount file systems here (needs root): ") + std::strerror(errno));
      ::_exit(kSkip);
    }
    ::_exit(body(child));
  }
  ::close(report[1]);
  Outcome out;
  char buf[4096];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) out.said.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  for (const char* image : {"small.img", "exfat.img"}) {
    const std::string path = sb.root() + "/" + image;
    if (!std::filesystem::exists(path)) continue;
    const std::string bound = tool("losetup -j " + path + " -O NAME -n");
    std::size_t start = 0;
    while (start < bound.size()) {
      const std::size_t end = bound.find('\n', start);
      const std::string dev = bound.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!dev.empty()) tool("losetup -d " + dev);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return out;
}

#define EXPECT_ISOLATED(outcome)                                   \
  do {                                                             \
    const Outcome o_ = (outcome);                                  \
    if (o_.code == kSkip) GTEST_SKIP() << o_.said;                 \
    EXPECT_EQ(o_.code, 0) << o_.said;                              \
  } while (0)

// An image file attached to a loop device and mounted over the vault.
class Mounted {
 public:
  // On failure, why is set and nothing stays mounted or attached.
  Mounted(const Sandbox& sb, const std::string& image, const std::string& make, const std::string& mount_with)
      : dir_(sb.vault()) {
    const std::string path = sb.root() + "/" + image;
    int status = 0;
    tool("truncate -s 8M " + path, &status);
    if (status == 0) tool(make + " " + path, &status);
    if (status != 0) {
      why_ = "cannot make the file system: " + make;
      return;
    }
    dev_ = tool("losetup -f --show " + path, &status);
    if (status != 0 || !dev_.starts_with("/dev/")) {
      why_ = "no loop device here: " + dev_;
      dev_.clear();
      return;
    }
    const std::string said = tool(mount_with + " " + dev_ + " " + dir_, &status);
    if (status != 0) why_ = "cannot mount " + image + ": " + said;
    mounted_ = status == 0;
  }
  ~Mounted() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    if (!dev_.empty()) tool("losetup -d " + dev_);
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  const std::string& why() const { return why_; }

 private:
  std::string dir_, dev_, why_;
  bool mounted_ = false;
};

std::uint64_t free_bytes(const std::string& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;  // what a program may take
}

// Takes space with a file of its own until about `left` bytes are free.
void fill_until(const std::string& dir, std::uint64_t left) {
  const std::uint64_t now = free_bytes(dir);
  if (now <= left) return;
  const int fd = ::open((dir + "/.filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)::fallocate(fd, 0, 0, static_cast<off_t>(now - left));
  ::close(fd);
}

std::string small_ext4_maker() { return "mkfs.ext4 -q -F -b 1024 -m 0"; }

bool by_signal(const RunResult& r) { return r.status >= 128 || r.status < 0; }

std::string shown(const RunResult& r) {
  return "status " + std::to_string(r.status) + ", out: " + r.out + ", err: " + r.err;
}

// A body of about `bytes` bytes whose words are all different, so the index
// has as much to write as the file.
std::string varied_body(std::size_t bytes, const std::string& marker) {
  std::string body = "<p>" + marker;
  for (std::size_t i = 0; body.size() < bytes; ++i) body += " w" + std::to_string(i * 7919);
  return body + "</p>";
}

TEST(DiskTest, NoCommandEndsWithASignalOnANearlyFullSmallBlockDisk) {
  Sandbox sb;
  EXPECT_ISOLATED(isolated(sb, [&](Child& c) {
    Mounted disk(sb, "small.img", small_ext4_maker(), "mount -t ext4");
    if (!disk.why().empty()) return c.say(disk.why()), kSkip;
    for (int i = 0; i < 40; ++i) {
      sb.write("n" + std::to_string(i) + ".html", note_html("N" + std::to_string(i), varied_body(3000, "m" + std::to_string(i))));
    }
    c.expect(sb.in_vault({"reindex"}).status == 0, "reindex with room to spare failed");

    // Each run either works or fails with the error the full disk is; none is
    // ended by the system (under the sanitizer a bus error is its report and
    // status 1), and reading goes on working. How little room is left decides
    // which page of the index's shared memory meets the full disk: every
    // amount from 4 KiB to 40 KiB is tried, and 64 KiB.
    std::vector<std::uint64_t> room;
    for (std::uint64_t k = 4; k <= 40; ++k) room.push_back(k << 10);
    room.push_back(64 << 10);
    for (const std::uint64_t left : room) {
      std::filesystem::remove(sb.vault() + "/.filler");
      fill_until(sb.vault(), left);
      for (const std::vector<std::string>& args : {std::vector<std::string>{"reindex"}, {"list"}, {"search", "m3"}}) {
        const RunResult r = sb.in_vault(args);
        const std::string what = args[0] + " with " + std::to_string(left >> 10) + " KiB free: ";
        c.expect(!by_signal(r) && r.err.find("AddressSanitizer") == std::string::npos, what + "ended by a signal: " + shown(r));
        c.expect(r.status == 0 || (r.status == 4 && r.err.find("io_error") != std::string::npos),
                 what + "neither its result nor an io_error: " + shown(r));
        if (args[0] == "list" && left >= (64 << 10)) c.expect(r.lines().size() == 40, what + shown(r));
      }
    }
    return c.failed == 0 ? 0 : 1;
  }));
}

TEST(DiskTest, ASaveWhoseFileLandedWhileTheIndexFailedIsASave) {
  Sandbox sb;
  const std::string body_file = sb.root() + "/body.html";
  EXPECT_ISOLATED(isolated(sb, [&](Child& c) {
    Mounted disk(sb, "small.img", small_ext4_maker(), "mount -t ext4");
    if (!disk.why().empty()) return c.say(disk.why()), kSkip;
    sb.write("plan.html", note_html("Plan", "<p>old words</p>"));
    c.expect(sb.in_vault({"reindex"}).status == 0, "reindex with room to spare failed");
    const std::string body = varied_body(300 << 10, "zephyrword");
    {
      FILE* f = std::fopen(body_file.c_str(), "w");
      std::fwrite(body.data(), 1, body.size(), f);
      std::fclose(f);
    }
    // Room for the index's shared memory and the note, not for the index's
    // copy of the note.
    fill_until(sb.vault(), body.size() + (48 << 10));

    const RunResult saved = sb.in_vault({"save", "plan", "--body-file", body_file});
    c.expect(saved.status == 0, "the save was not reported done: " + shown(saved));
    c.expect(saved.lines().size() == 1 && saved.out.find("\"ok\":true,\"path\":\"plan.html\",\"slug\":\"plan\"") !=
                                              std::string::npos,
             "not the save's result line: " + saved.out);
    const std::string warning = "Warning: The change to plan.html is saved, but the index could not be updated (";
    c.expect(saved.err.starts_with(warning) && saved.err.ends_with("it will catch up at the next open or reindex\n") &&
                 saved.err.find('\n') == saved.err.size() - 1,
             "not one warning line: " + saved.err);
    c.expect(sb.read("plan.html").find("zephyrword") != std::string::npos, "the note does not hold the new text");
    c.expect(sb.note_paths() == std::vector<std::string>{"plan.html"}, "the index does not keep one row");

    std::filesystem::remove(sb.vault() + "/.filler");
    c.expect(sb.in_vault({"reindex"}).status == 0, "reindex after space was freed failed");
    const RunResult found = sb.in_vault({"search", "zephyrword"});
    c.expect(found.status == 0 && found.out.find("plan.html") != std::string::npos,
             "reindex did not catch up: " + shown(found));

    // A create stays all or nothing: its file and the folder it made go again.
    fill_until(sb.vault(), body.size() + (48 << 10));
    const RunResult created = sb.in_vault({"create", "sub/deep", "--body-file", body_file});
    c.expect(created.status == 4 && created.err.find("io_error") != std::string::npos,
             "create on the full disk: " + shown(created));
    c.expect(!sb.exists("sub"), "create left the folder it made");
    return c.failed == 0 ? 0 : 1;
  }));
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (!e.path().filename().native().starts_with(".")) out.insert(e.path().filename());
  }
  return out;
}

TEST(DiskTest, ExfatIgnoresLetterCaseAndHasNoHardLinks) {
  Sandbox sb;
  EXPECT_ISOLATED(isolated(sb, [&](Child& c) {
    if (tool("command -v mkfs.exfat").empty() || tool("command -v mount.exfat-fuse").empty()) {
      return c.say("exfatprogs and exfat-fuse are not installed"), kSkip;
    }
    Mounted disk(sb, "exfat.img", "mkfs.exfat", "mount.exfat-fuse");
    if (!disk.why().empty()) return c.say(disk.why()), kSkip;

    struct Case {
      std::vector<std::string> args;
      int status;
      std::string out_has;
    };
    const Case cases[] = {
        // Made in place, exclusively: neither renameat2's RENAME_NOREPLACE nor link works here.
        {{"create", "Alpha", "--title", "Alpha"}, 0, "\"path\":\"Alpha.html\""},
        {{"create", "Alpha"}, 3, ""},
        {{"create", "alpha"}, 3, ""},
        {{"create", "sub/Deep"}, 0, "\"path\":\"sub/Deep.html\""},
        // The note keeps its own name, and its one row.
        {{"save", "alpha", "--body-file", sb.root() + "/body.html"}, 0, "\"path\":\"Alpha.html\",\"slug\":\"Alpha\""},
        {{"search", "quokka"}, 0, "\"path\":\"Alpha.html\""},
        {{"notes", "move", "sub/Deep", "Deep"}, 0, "\"path\":\"Deep.html\""},
    };
    {
      FILE* f = std::fopen((sb.root() + "/body.html").c_str(), "w");
      std::fputs("<p>a quokka</p>", f);
      std::fclose(f);
    }
    for (const Case& k : cases) {
      const RunResult r = sb.in_vault(k.args);
      c.expect(r.status == k.status && r.out.find(k.out_has) != std::string::npos,
               k.args[0] + " " + k.args[1] + ": " + shown(r));
    }
    c.expect(names_in(sb.vault()) == std::set<std::string>{"Alpha.html", "Deep.html", "sub"},
             "files on the disk differ");
    c.expect(sb.note_paths() == std::vector<std::string>{"Alpha.html", "Deep.html"}, "index rows differ");
    c.expect(sb.read("Alpha.html").find("quokka") != std::string::npos, "the save did not land in Alpha.html");
    return c.failed == 0 ? 0 : 1;
  }));
}

}  // namespace
}  // namespace brenik::cli::testing
