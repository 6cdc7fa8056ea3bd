/*
 * Tests the watch command. Table tests pin the filter matching and vault-relative path rules
 * directly. End-to-end tests run the built binary in a sandbox vault and read its JSON lines.
 * WatchProcess forks the binary with stdout on a pipe and stderr in a file; event_of checks each
 * line's key order and timestamp and reduces it to "event path"; snapshot_lines reads up to the
 * snapshot_complete marker. wait_until_watching rewrites a probe note until its event shows the
 * live watcher runs, and next_event then skips probe events, so a test must call it before relying
 * on any live event.
 */
#include "cmd/watch.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace brenik::cli::cmd::watch {
namespace {

TEST(WatchFilter, PatternAndSubstringTest) {
  struct Case {
    std::optional<std::string> filter;
    const char* path;
    bool passes;
  };
  const Case cases[] = {
      {std::nullopt, "a.html", true},
      {"", "a.html", true},
      {"**/", "a.html", true},
      {"**/ideas", "ideas/plan.html", true},
      {"**/ideas", "old-ideas.html", true},
      {"ideas", "idea.html", false},
      {"/ideas", "x/ideas/p.html", true},
      {"*.html", "a.html", false},
      {"*.html", "odd*.html", true},
      {"****//a", "a.html", true},
      {"**/**/a", "**/a.html", true},
      {"Ideas", "ideas/plan.html", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(passes(c.path, filter_pattern(c.filter)), c.passes) << c.filter.value_or("(none)") << " " << c.path;
  }
}

TEST(WatchPaths, RelativeToTheRootAsWritten) {
  struct Case {
    const char* root;
    const char* path;
    const char* rel;
  };
  // Paths under the root lose the root and one slash, whether or not the root ends in "/". The
  // match is by whole component, so "/vault/a.html" is not under "/v" and, like "/w/a.html", comes
  // back unchanged. A byte that is not valid UTF-8 becomes U+FFFD, the three bytes EF BF BD.
  const Case cases[] = {
      {"/v", "/v/a.html", "a.html"},
      {"/v/", "/v/a/b.html", "a/b.html"},
      {"v", "v/a.html", "a.html"},
      {"/v", "/vault/a.html", "/vault/a.html"},
      {"/", "/a.html", "a.html"},
      {"/v", "/w/a.html", "/w/a.html"},
      {"/v", "/v/bad\xff.html", "bad\xef\xbf\xbd.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_path(c.root, c.path), c.rel) << c.root << " " << c.path;
}

}  // namespace
}  // namespace brenik::cli::cmd::watch

namespace brenik::cli::testing {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// `brenik --vault <vault> watch ...` running in the background, read line by
// line with a deadline; ended by SIGTERM when the test is done.
class WatchProcess {
 public:
  // All strings and pointer arrays are built before fork, so the child only redirects descriptors
  // and execs. The char* entries point into argv_s and env_s, which outlive execve.
  WatchProcess(const Sandbox& sb, const std::vector<std::string>& args) : err_path_(sb.root() + "/watch.err") {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the exec'd program; dup2 onto fd 1 clears the flag on
    // the copy, so only stdout survives as the write end.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv_s{binary_path(), "--vault", sb.vault(), "watch"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // A minimal environment: HOME and XDG_CONFIG_HOME point into the sandbox so the binary sees no
    // configuration from the machine running the tests, while sanitizer options are passed
    // through.
    std::vector<std::string> env_s{"HOME=" + sb.home(), "XDG_CONFIG_HOME=" + sb.root() + "/config",
                                   "PATH=/usr/bin:/bin"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) env_s.push_back(std::string(name) + "=" + v);
    }
    std::vector<char*> argv, envp;
    for (auto& s : argv_s) argv.push_back(s.data());
    for (auto& s : env_s) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      // stdin is /dev/null so the binary never waits on input; stderr goes to a file that errors()
      // can read at any time.
      const int in = ::open("/dev/null", O_RDONLY);
      const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      // 126 for a failed chdir and 127 for a failed execve show up as an early exit status in
      // wait_exit.
      if (::chdir(sb.work().c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its copy of the write end, so read() reports end of file once the
    // child exits and next_line returns nullopt instead of waiting out its deadline.
    out_ = out[0];
  }

  // Ends the child only if wait_exit has not reaped it already, since that sets pid_ to -1. It
  // sends SIGTERM, then calls waitpid so no zombie is left between tests.
  ~WatchProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // The exit status once the process ends by itself, or nullopt when it is
  // still running at the deadline.
  std::optional<int> wait_exit(std::chrono::milliseconds wait = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // Polls every 20 ms with WNOHANG. A signal death maps to 128 plus the signal number, so
      // SIGTERM would read as 143; a process that exits by itself gives its own code.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(20'000);
    }
    return std::nullopt;
  }

  // The next line, or nullopt when none came before the deadline.
  std::optional<std::string> next_line(std::chrono::milliseconds wait = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // buffer_ keeps any partial line across calls, so a line split over two reads, or several
      // lines in one read, come out one at a time.
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      // The poll timeout is the time left to the deadline; a timeout or an interrupted poll loops
      // back to this check rather than reading.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      // 0 is end of file: the child has exited and its stdout is closed.
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  std::string errors() const {
    std::ifstream in(err_path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // err_path_ receives the child's stderr; out_ is the read end of its stdout; buffer_ holds bytes
  // read but not yet returned as a line.
  std::string err_path_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// "2024-05-01T12:00:00+00:00", with 3, 6 or 9 digits of fraction when it is not zero.
bool is_timestamp(const std::string& t) {
  // The first 19 characters are checked against shape, with 'd' meaning any digit; the fraction is
  // whatever lies between them and the six-character "+00:00". A 29-character stamp has a
  // 4-character fraction, a dot and 3 digits; a 25-character one has none.
  const std::string shape = "dddd-dd-ddTdd:dd:dd";
  if (t.size() < shape.size() + 6 || !t.ends_with("+00:00")) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i]) return false;
  }
  const std::string fraction = t.substr(shape.size(), t.size() - shape.size() - 6);
  if (fraction.empty()) return true;
  const std::size_t digits = fraction.size() - 1;
  return fraction[0] == '.' && (digits == 3 || digits == 6 || digits == 9) &&
         fraction.find_first_not_of("0123456789", 1) == std::string::npos;
}

// {"event":...,"slug":...,"path":...,"at":...} with the keys in that order, as "event path".
std::string event_of(const std::string& line) {
  // ordered_json keeps the keys in the order they were printed, which the key-order checks below
  // rely on.
  const auto j = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_TRUE(is_timestamp(j.at("at").get<std::string>())) << line;
  // The marker carries only "at" and "event", with "at" first, unlike the per-note lines.
  if (j.at("event") == "snapshot_complete") {
    EXPECT_THAT(keys, ::testing::ElementsAre("at", "event")) << line;
    return "snapshot_complete";
  }
  EXPECT_THAT(keys, ::testing::ElementsAre("event", "slug", "path", "at")) << line;
  const std::string path = j.at("path");
  // slug is the path without ".html", so "sub/b.html" has slug "sub/b".
  EXPECT_EQ(j.at("slug").get<std::string>() + ".html", path) << line;
  return j.at("event").get<std::string>() + " " + path;
}

// Reads until the marker, or until no line arrives within 10 s; callers check that the last entry
// is the marker.
std::vector<std::string> snapshot_lines(WatchProcess& w) {
  std::vector<std::string> events;
  while (auto line = w.next_line()) {
    events.push_back(event_of(*line));
    if (events.back() == "snapshot_complete") break;
  }
  return events;
}

// The watcher starts after the snapshot, with no line to say so: touch a probe
// until its event shows that it runs. Returns false if it never does.
bool wait_until_watching(const Sandbox& sb, WatchProcess& w, const std::string& probe = "probe.html") {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    sb.write(probe, "probe");
    while (auto line = w.next_line(300ms)) {
      if (event_of(*line) == "modified " + probe) return true;
    }
  }
  return false;
}

// The next event that is not about the probe.
std::optional<std::string> next_event(WatchProcess& w, const std::string& probe = "probe.html") {
  while (auto line = w.next_line()) {
    std::string e = event_of(*line);
    // A probe write from wait_until_watching can still arrive late, so events naming the probe are
    // skipped. The test is a substring after a space, so the probe path must not occur inside a
    // real event's path.
    if (e.find(" " + probe) == std::string::npos) return e;
  }
  return std::nullopt;
}

// The snapshot lists four of these: a.html, sub/b.html, .archive/c.html and sub/.brenik/y.html.
// The rest cover what is passed over: the top .brenik folder, names not ending in lowercase
// ".html", and a name that is not UTF-8, which also draws a warning.
void three_notes(Sandbox& sb) {
  sb.write("a.html", "a");
  sb.write("sub/b.html", "b");
  sb.write(".archive/c.html", "c");
  sb.write(".brenik/x.html", "never listed");
  sb.write("sub/.brenik/y.html", "listed: only the top .brenik is skipped");
  sb.write("d.txt", "not a note");
  sb.write("e.HTML", "not a note");
  sb.write("caf\xE9.html", "a name no command can type");
}

TEST(WatchCommand, SnapshotThenLiveWritesRenamesAndDeletes) {
  Sandbox sb;
  three_notes(sb);
  WatchProcess w(sb, {"--initial"});
  const auto snap = snapshot_lines(w);
  ASSERT_FALSE(snap.empty()) << w.errors();
  EXPECT_EQ(snap.back(), "snapshot_complete");
  EXPECT_THAT(std::vector<std::string>(snap.begin(), snap.end() - 1),
              ::testing::UnorderedElementsAre("created a.html", "created sub/b.html", "created .archive/c.html",
                                              "created sub/.brenik/y.html"));
  // The non-UTF-8 name is warned about once, with the bad byte shown as U+FFFD. The last check
  // repeats this comparison to prove no later event added a line.
  ASSERT_TRUE(wait_until_watching(sb, w)) << w.errors();
  const std::string warning = "Warning: caf\xEF\xBF\xBD.html has a name that is not valid UTF-8; skipped\n";
  EXPECT_EQ(w.errors(), warning);

  sb.write("new.html", "hello");
  EXPECT_EQ(next_event(w), "modified new.html");

  // A rename within the vault gives a removal of the old path and a modification of the new one,
  // in no fixed order, so they are gathered in a set.
  stdfs::rename(sb.vault() + "/new.html", sb.vault() + "/sub/renamed.html");
  std::set<std::string> moved;
  for (int i = 0; i < 2; ++i) {
    if (auto e = next_event(w)) moved.insert(*e);
  }
  EXPECT_THAT(moved, ::testing::UnorderedElementsAre("removed new.html", "modified sub/renamed.html"));

  stdfs::remove(sb.vault() + "/sub/renamed.html");
  EXPECT_EQ(next_event(w), "removed sub/renamed.html");

  // Nothing under the top .brenik is reported: the sentinel written after it comes first.
  sb.write(".brenik/z.html", "index folder");
  sb.write("sentinel.html", "after");
  EXPECT_EQ(next_event(w), "modified sentinel.html");
  EXPECT_EQ(w.errors(), warning);  // nothing more
}

// The snapshot names once each thing it passes over and lists the rest: a
// FIFO named as a note, a note over the cap, a name that is not UTF-8, a
// folder nested past the longest path.
TEST(WatchCommand, SnapshotNamesWhatItPassesOver) {
  Sandbox sb;
  sb.write("a.html", "a");
  sb.write("caf\xE9.html", "a name no command can type");
  ASSERT_EQ(::mkfifo((sb.vault() + "/pipe.html").c_str(), 0644), 0);
  sb.write("big.html", "");
  // One byte past 64 MiB: 67108865 bytes, the size the warning reports.
  stdfs::resize_file(sb.vault() + "/big.html", (std::uint64_t{64} << 20) + 1);
  sb.mkdir("nest");
  std::string too_long;
  for (const auto& level : nest_past_path_max(sb.vault() + "/nest", "deep.html")) {
    // too_long is the shortest nested level whose full path reaches PATH_MAX; only that first
    // level is expected among the warnings.
    if (too_long.empty() && (sb.vault() + "/nest/" + level).size() >= PATH_MAX) too_long = "nest/" + level;
  }
  WatchProcess w(sb, {"--initial"});
  const auto snap = snapshot_lines(w);
  EXPECT_THAT(snap, ::testing::ElementsAre("created a.html", "snapshot_complete")) << w.errors();
  ASSERT_TRUE(wait_until_watching(sb, w)) << w.errors();
  EXPECT_THAT(sorted_lines(w.errors()), ::testing::UnorderedElementsAre(
                          "Warning: caf\xEF\xBF\xBD.html has a name that is not valid UTF-8; skipped",
                          "Warning: pipe.html is not a regular file; skipped",
                          "Warning: note file too large: " + sb.vault() + "/big.html (67108865 bytes); skipped",
                          "Warning: " + too_long + ": File name too long (os error 36); skipped"));
}

// A folder renamed, moved out and moved back in by another program: every
// note it holds is announced under the path it lost and the path it gained,
// and a later delete names the paths announced last.
TEST(WatchCommand, FolderMovesNameTheNotesUnderTheirOldAndNewPaths) {
  Sandbox sb;
  sb.write("d/a.html", "a");
  sb.write("d/sub/b.html", "b");
  WatchProcess w(sb, {});
  ASSERT_TRUE(wait_until_watching(sb, w)) << w.errors();
  // Collects n distinct events, or fewer if next_event's deadline passes with none. A set is used
  // because the order of events for one move is not fixed.
  const auto next_events = [&](std::size_t n) {
    std::set<std::string> got;
    while (got.size() < n) {
      auto e = next_event(w);
      if (!e) break;
      got.insert(*e);
    }
    return got;
  };

  stdfs::rename(sb.vault() + "/d", sb.vault() + "/e");
  EXPECT_THAT(next_events(4), ::testing::UnorderedElementsAre("removed d/a.html", "removed d/sub/b.html",
                                                              "modified e/a.html", "modified e/sub/b.html"));
  // Moving the folder out of the vault reports only removals; moving it back in reports its notes
  // as modified under the new name.
  stdfs::rename(sb.vault() + "/e", sb.root() + "/e");
  EXPECT_THAT(next_events(2), ::testing::UnorderedElementsAre("removed e/a.html", "removed e/sub/b.html"));
  stdfs::rename(sb.root() + "/e", sb.vault() + "/f");
  EXPECT_THAT(next_events(2), ::testing::UnorderedElementsAre("modified f/a.html", "modified f/sub/b.html"));
  stdfs::remove_all(sb.vault() + "/f");
  EXPECT_THAT(next_events(2), ::testing::UnorderedElementsAre("removed f/a.html", "removed f/sub/b.html"));
}

TEST(WatchCommand, SnapshotLimit) {
  Sandbox sb;
  three_notes(sb);
  {
    WatchProcess w(sb, {"--initial", "--initial-limit", "2"});
    const auto snap = snapshot_lines(w);
    // With a limit of 2 the snapshot has two created lines and the marker. A limit of 0 gives all
    // four notes of three_notes plus the marker, 5 lines, so 0 acts as no limit.
    ASSERT_EQ(snap.size(), 3u) << w.errors();
    EXPECT_EQ(snap[2], "snapshot_complete");
  }
  {
    WatchProcess w(sb, {"--initial", "--initial-limit", "0"});
    EXPECT_EQ(snapshot_lines(w).size(), 5u) << w.errors();
  }
}

// The help tells an agent the keys of each line and the events as they are;
// a file name made to drive the terminal is shown escaped in the warning.
TEST(WatchCommand, LinesAsTheHelpNamesThemAndWarningsEscaped) {
  Sandbox sb;
  sb.write("a.html", "a");
  sb.write("f\xFF\x1b]2;X\x07.html", "a name no command can type");
  const std::string help = sb.run({"help", "watch"}).out;
  // Turns a line into its keys in printed order, such as "{event, slug, path, at}", the form
  // searched for in the help text.
  const auto keys = [](const std::string& line) {
    const auto record = nlohmann::ordered_json::parse(line);
    std::string out = "{";
    for (auto it = record.begin(); it != record.end(); ++it) out += (out.size() > 1 ? ", " : "") + it.key();
    return out + "}";
  };
  WatchProcess w(sb, {"--initial"});
  const auto created = w.next_line();
  ASSERT_TRUE(created) << w.errors();
  const auto marker = w.next_line();
  ASSERT_TRUE(marker) << w.errors();
  EXPECT_EQ(event_of(*marker), "snapshot_complete");
  ASSERT_TRUE(wait_until_watching(sb, w)) << w.errors();
  sb.write("new.html", "n");
  const auto added = next_event(w);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, "modified new.html");  // a new note is "modified", as the help says
  for (const auto& line : {*created, *marker}) EXPECT_NE(help.find(keys(line)), std::string::npos) << line << help;
  EXPECT_NE(help.find("with event modified or removed (a new note is modified)"), std::string::npos) << help;
  EXPECT_NE(help.find("--filter is a plain substring of the"), std::string::npos) << help;
  const std::string err = w.errors();
  // The name's 0xFF byte becomes U+FFFD, and its ESC and BEL bytes are written as the text \x1b
  // and \x07, so neither raw byte reaches stderr.
  EXPECT_NE(err.find("f\xEF\xBF\xBD\\x1b]2;X\\x07.html"), std::string::npos) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  EXPECT_EQ(err.find('\x07'), std::string::npos) << err;
}

TEST(WatchCommand, EmptyVaultSnapshotAndNoSnapshotWithoutInitial) {
  Sandbox sb;
  {
    WatchProcess w(sb, {"--initial"});
    const auto first = w.next_line();
    ASSERT_TRUE(first) << w.errors();
    // An empty vault with --initial prints the marker as its first and only snapshot line.
    EXPECT_EQ(event_of(*first), "snapshot_complete");
  }
  {
    WatchProcess w(sb, {});
    // The first line is already a live event: no snapshot, no marker.
    std::optional<std::string> first;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The probe is rewritten until some line comes, since the watcher's start is not announced.
    while (!first && std::chrono::steady_clock::now() < deadline) {
      sb.write("probe.html", "x");
      first = w.next_line(300ms);
    }
    ASSERT_TRUE(first) << w.errors();
    EXPECT_EQ(event_of(*first), "modified probe.html");
  }
}

TEST(WatchCommand, FilterAppliesToSnapshotAndLiveEvents) {
  Sandbox sb;
  sb.write("ideas/plan.html", "x");
  sb.write("old-ideas.html", "x");
  sb.write("other.html", "x");
  {
    WatchProcess w(sb, {"--initial", "--filter", "**/ideas"});
    const auto snap = snapshot_lines(w);
    ASSERT_FALSE(snap.empty()) << w.errors();
    EXPECT_THAT(std::vector<std::string>(snap.begin(), snap.end() - 1),
                ::testing::UnorderedElementsAre("created ideas/plan.html", "created old-ideas.html"));
    // The probe sits under ideas/ so that it passes the filter; a probe the filter dropped would
    // never be seen.
    ASSERT_TRUE(wait_until_watching(sb, w, "ideas/probe.html")) << w.errors();
    // other.html is written before ideas/after.html, and events arrive in order, so getting
    // after.html first shows other.html raised no event.
    sb.write("other.html", "changed: filtered out");
    sb.write("ideas/after.html", "passes");
    EXPECT_EQ(next_event(w, "ideas/probe.html"), "modified ideas/after.html");
  }
  {
    // "*" is literal here, so "*.html" matches none of the notes and the snapshot is only the
    // marker.
    WatchProcess w(sb, {"--initial", "--filter", "*.html"});
    const auto first = w.next_line();
    ASSERT_TRUE(first) << w.errors();
    EXPECT_EQ(event_of(*first), "snapshot_complete");
  }
}

// Once the vault folder is gone there is nothing left to watch: after the
// watcher's line the command ends as for a closed channel.
TEST(WatchCommand, EndsWhenTheVaultFolderIsDeletedOrMoved) {
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted ? "deleted" : "moved");
    Sandbox sb;
    sb.write("a.html", "a");
    WatchProcess w(sb, {});
    ASSERT_TRUE(wait_until_watching(sb, w)) << w.errors();
    if (deleted) {
      stdfs::remove_all(sb.vault());
    } else {
      stdfs::rename(sb.vault(), sb.root() + "/moved");
    }
    // The process must exit with status 0 within wait_exit's 10 s; nullopt here means it kept
    // running after its vault was gone.
    EXPECT_EQ(w.wait_exit(), 0) << w.errors();
    EXPECT_THAT(w.errors(), ::testing::HasSubstr("watching stopped"));
    stdfs::create_directories(sb.vault());  // for the sandbox's own clean-up
  }
}

TEST(WatchCommand, VaultThatIsNoFolder) {
  Sandbox sb;
  std::ofstream(sb.root() + "/file") << "x";
  const std::pair<std::string, std::string> cases[] = {{sb.root() + "/missing", "does not exist"},
                                                       {sb.root() + "/file", "is not a folder"}};
  for (const auto& [vault, why] : cases) {
    // Each case points --vault at something that is not a folder. The error is one JSON line on
    // stderr with nothing on stdout and status 1.
    const auto r = sb.run({"--vault", vault, "watch"});
    EXPECT_EQ(r.status, 1) << vault;
    EXPECT_EQ(r.err, R"({"error":"invalid_vault","message":"Invalid vault path: ')" + vault + "' " + why +
                         R"(","code":1})" "\n");
    EXPECT_EQ(r.out, "");
  }
  // The command must not create a missing vault folder.
  EXPECT_FALSE(stdfs::exists(sb.root() + "/missing"));
}

}  // namespace
}  // namespace brenik::cli::testing
