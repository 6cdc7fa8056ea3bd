#include "brenik/vault/watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "vault/watcher_core.h"

namespace brenik::vault {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = VaultEvent::Kind;

// Generous: tests run under sanitizers next to other suites.
constexpr auto kDeadline = 10s;

TEST(NotePathTest, ExtensionAndTopBrenikFolder) {
  struct Case {
    const char* rel;
    bool note;
  };
  const Case cases[] = {
      {"n.html", true},
      {"a/b/n.html", true},
      {"x.html", true},  // a folder of that name counts too
      {"a.b.html", true},
      {"..html", true},  // a second dot makes "html" an extension
      {".brenik.html", true},
      {".brenikx/n.html", true},
      {"a/.brenik/n.html", true},  // only the first component is looked at
      {"NOTE.HTML", false},
      {"n.Html", false},
      {".html", false},
      {"a/.html", false},
      {"n.htm", false},
      {"html", false},
      {"n.html.bak", false},
      {"n.", false},
      {".brenik/x.html", false},
      {".brenik/a/x.html", false},
      {".brenik/index.db", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_note_path(c.rel), c.note) << c.rel;
}

TEST(NotePathTest, EventPathsJoinTheRootAsGiven) {
  EXPECT_EQ(join_root("/v", "a/n.html"), "/v/a/n.html");
  EXPECT_EQ(join_root("/v/", "n.html"), "/v/n.html");
  EXPECT_EQ(join_root("v", "n.html"), "v/n.html");
}

// Drives the debouncer through a timeline in 10 ms steps: events recorded at
// a step are seen by the hand-over at the same step.
TEST(PendingPathsTest, HandsOverSettledAndContinuingPaths) {
  struct Case {
    const char* name;
    std::multimap<int, std::string> events;  // ms -> path
    std::map<int, std::vector<std::string>> handed_over;
  };
  std::multimap<int, std::string> every_30ms;
  for (int t = 0; t <= 990; t += 30) every_30ms.emplace(t, "a");
  const Case cases[] = {
      {"one event", {{0, "a"}}, {{150, {"a"}}}},
      {"two events within the interval: one hand-over", {{0, "a"}, {100, "a"}}, {{150, {"a"}}}},
      {"first seen order", {{10, "b"}, {20, "a"}, {20, "b"}}, {{160, {"b"}}, {170, {"a"}}}},
      {"same step", {{0, "b"}, {0, "a"}}, {{150, {"b", "a"}}}},
      {"event after a hand-over starts anew", {{0, "a"}, {200, "a"}}, {{150, {"a"}}, {350, {"a"}}}},
      {"an event just after a continuing hand-over",
       {{0, "a"}, {140, "a"}, {160, "a"}},
       {{150, {"a"}}, {300, {"a"}}}},
      {"rewritten every 30 ms: every 150 ms, never starved",
       every_30ms,
       {{150, {"a"}}, {300, {"a"}}, {450, {"a"}}, {600, {"a"}}, {750, {"a"}}, {900, {"a"}},
        {1050, {"a"}}}},
  };
  const auto at = [](int ms) { return PendingPaths::Clock::time_point(std::chrono::milliseconds(ms)); };
  for (const auto& c : cases) {
    PendingPaths pending(150ms);
    std::map<int, std::vector<std::string>> got;
    for (int t = 0; t <= 2000; t += 10) {
      auto [from, to] = c.events.equal_range(t);
      for (auto it = from; it != to; ++it) pending.record(it->second, at(t));
      if (!pending.empty()) {
        EXPECT_LE(*pending.next_due(), at(t) + 150ms) << c.name;
      }
      if (auto due = pending.take_due(at(t)); !due.empty()) got[t] = due;
    }
    EXPECT_EQ(got, c.handed_over) << c.name;
    EXPECT_TRUE(pending.empty()) << c.name;
    EXPECT_FALSE(pending.next_due()) << c.name;
  }
}

bool has(const std::vector<VaultEvent>& events, Kind kind, const fs::path& path) {
  return std::ranges::find(events, VaultEvent{kind, path.string()}) != events.end();
}

void write_file(const fs::path& path, std::string_view text = "<html></html>") {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "brenik-watcher-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    vault_ = base_ / "vault";
    fs::create_directory(vault_);
  }
  void TearDown() override {
    watch_.reset();
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  void start(const std::string& root) {
    auto started = watch_vault(root, 150ms);
    ASSERT_TRUE(started) << started.error().display();
    watch_.emplace(std::move(*started));
  }
  // Watches with the limit seam: at most `limit` inotify watches, the rest
  // read again every `every`; the trouble told is kept in troubles_.
  void start_limited(std::size_t limit, std::chrono::milliseconds every) {
    WatchOptions options;
    options.debounce = 150ms;
    options.rescan_every = every;
    options.watch_limit = limit;
    options.on_trouble = [this](const std::optional<WatchTrouble>& trouble) {
      std::lock_guard lock(troubles_mutex_);
      troubles_.push_back(trouble);
    };
    auto started = watch_vault(vault_.string(), std::move(options));
    ASSERT_TRUE(started) << started.error().display();
    watch_.emplace(std::move(*started));
  }
  void start() { start(vault_.string()); }
  EventReceiver& rx() { return watch_->receiver; }

  // Receives batches until done(events so far) holds or the deadline passes.
  std::vector<VaultEvent> receive_until(
      const std::function<bool(const std::vector<VaultEvent>&)>& done,
      std::vector<EventBatch>* batches = nullptr) {
    std::vector<VaultEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!done(events) && std::chrono::steady_clock::now() < deadline && !rx().closed()) {
      auto batch = rx().recv_for(100ms);
      if (!batch) continue;
      EXPECT_FALSE(batch->empty());
      events.insert(events.end(), batch->begin(), batch->end());
      if (batches) batches->push_back(std::move(*batch));
    }
    return events;
  }
  std::vector<VaultEvent> receive_until(Kind kind, const fs::path& path,
                                        std::vector<EventBatch>* batches = nullptr) {
    auto events = receive_until([&](const auto& seen) { return has(seen, kind, path); }, batches);
    EXPECT_TRUE(has(events, kind, path)) << "no event for " << path;
    return events;
  }
  // Writes a sentinel note and returns everything received up to its event:
  // whatever happened before it and produced nothing has produced nothing.
  std::vector<VaultEvent> receive_through_sentinel(std::vector<EventBatch>* batches = nullptr) {
    const fs::path sentinel = vault_ / fmt::format("sentinel-{}.html", sentinels_++);
    write_file(sentinel);
    return receive_until(Kind::Modified, sentinel, batches);
  }
  static std::vector<VaultEvent> without_sentinels(std::vector<VaultEvent> events) {
    std::erase_if(events, [](const VaultEvent& e) {
      return fs::path(e.path).filename().string().starts_with("sentinel-");
    });
    return events;
  }

  std::vector<std::optional<WatchTrouble>> troubles() {
    std::lock_guard lock(troubles_mutex_);
    return troubles_;
  }
  // Polls until the trouble last told satisfies want.
  bool trouble_becomes(const std::function<bool(const std::optional<WatchTrouble>&)>& want) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto told = troubles(); !told.empty() && want(told.back())) return true;
      (void)rx().recv_for(50ms);
    }
    return false;
  }

  fs::path base_;
  fs::path vault_;
  std::optional<WatchStarted> watch_;
  int sentinels_ = 0;
  std::mutex troubles_mutex_;
  std::vector<std::optional<WatchTrouble>> troubles_;
};

TEST_F(WatcherTest, TwoQuickSavesGiveOneModifiedInOneBatch) {
  start();
  const fs::path note = vault_ / "n.html";
  write_file(note, "one");
  write_file(note, "two");
  std::vector<EventBatch> batches;
  receive_until(Kind::Modified, note, &batches);
  ASSERT_FALSE(batches.empty());
  EXPECT_EQ(std::ranges::count(batches.back(), VaultEvent{Kind::Modified, note.string()}), 1);

  // And no second hand-over of the same two saves.
  EXPECT_EQ(without_sentinels(receive_through_sentinel()), std::vector<VaultEvent>{});
}

TEST_F(WatcherTest, DeleteGivesRemovedAndRenameGivesBothPaths) {
  const fs::path gone = vault_ / "gone.html";
  const fs::path old_name = vault_ / "old.html";
  const fs::path new_name = vault_ / "new.html";
  write_file(gone);
  write_file(old_name);
  start();

  fs::remove(gone);
  receive_until(Kind::Removed, gone);

  fs::rename(old_name, new_name);
  receive_until([&](const auto& seen) {
    return has(seen, Kind::Removed, old_name) && has(seen, Kind::Modified, new_name);
  });
}

TEST_F(WatcherTest, PathsOutsideTheNotesProduceNothing) {
  // The top .brenik is skipped whether it was there at start or came later.
  for (const bool brenik_at_start : {true, false}) {
    SCOPED_TRACE(brenik_at_start ? ".brenik at start" : ".brenik created later");
    fs::remove_all(vault_);
    fs::create_directory(vault_);
    if (brenik_at_start) fs::create_directory(vault_ / ".brenik");
    start();
    if (!brenik_at_start) fs::create_directory(vault_ / ".brenik");
    for (const char* rel : {".brenik/index.db", ".brenik/index.db-wal", ".brenik/x.html",
                            "NOTE.HTML", ".html", "n.htm", "n.html~"}) {
      write_file(vault_ / rel);
    }
    fs::create_directories(vault_ / ".brenik/deep");
    write_file(vault_ / ".brenik/deep/y.html");
    write_file(vault_ / ".brenik/x.html", "again");
    EXPECT_EQ(without_sentinels(receive_through_sentinel()), std::vector<VaultEvent>{});
    watch_.reset();
  }
}

TEST_F(WatcherTest, FolderNamedLikeANoteAndDeeperBrenikFolderAreReported) {
  start();
  fs::create_directory(vault_ / "x.html");
  fs::create_directories(vault_ / "a/.brenik");
  write_file(vault_ / "a/.brenik/n.html");
  receive_until([&](const auto& seen) {
    return has(seen, Kind::Modified, vault_ / "x.html") &&
           has(seen, Kind::Modified, vault_ / "a/.brenik/n.html");
  });
}

TEST_F(WatcherTest, EventPathsKeepTheRootAsGiven) {
  start(vault_.string() + "/");
  write_file(vault_ / "n.html");
  auto events = receive_until(Kind::Modified, vault_ / "n.html");
  EXPECT_EQ(events.front().path, vault_.string() + "/n.html");
}

TEST_F(WatcherTest, RootThatIsNoFolderFailsAtOnce) {
  write_file(base_ / "file");
  for (const fs::path& root : {base_ / "missing", base_ / "file"}) {
    auto started = watch_vault(root.string(), 150ms);
    ASSERT_FALSE(started) << root;
    EXPECT_NE(started.error().display().find(root.string()), std::string::npos)
        << started.error().display();
  }
  auto with_nul = watch_vault(std::string("a\0b", 3), 150ms);
  ASSERT_FALSE(with_nul);
}

TEST_F(WatcherTest, FolderCreatedAfterStartIsWatchedAndScanned) {
  start();
  // Made at once, so folders and files exist before their parent's watch does.
  const fs::path deep = vault_ / "a/b/c/d/e/f/g/h";
  fs::create_directories(deep);
  std::vector<fs::path> notes;
  for (fs::path folder = deep; folder != vault_; folder = folder.parent_path()) {
    notes.push_back(folder / "n.html");
    write_file(notes.back());
  }
  const auto events = receive_until([&](const auto& seen) {
    return std::ranges::all_of(notes, [&](const auto& n) { return has(seen, Kind::Modified, n); });
  });
  for (const auto& n : notes) EXPECT_TRUE(has(events, Kind::Modified, n)) << n;

  write_file(deep / "later.html");
  receive_until(Kind::Modified, deep / "later.html");
}

TEST_F(WatcherTest, RenamedFolderReportsItsNewPaths) {
  fs::create_directories(vault_ / "d/sub");
  start();
  fs::rename(vault_ / "d", vault_ / "e");
  write_file(vault_ / "e/n.html");
  write_file(vault_ / "e/sub/m.html");
  auto events = receive_until([&](const auto& seen) {
    return has(seen, Kind::Modified, vault_ / "e/n.html") &&
           has(seen, Kind::Modified, vault_ / "e/sub/m.html");
  });
  for (const auto& e : events) EXPECT_FALSE(e.path.starts_with((vault_ / "d/").string())) << e.path;

  // Renamed again, into another folder.
  fs::create_directory(vault_ / "f");
  fs::rename(vault_ / "e", vault_ / "f/e");
  write_file(vault_ / "f/e/sub/k.html");
  receive_until(Kind::Modified, vault_ / "f/e/sub/k.html");
}

TEST_F(WatcherTest, FolderMovedOutIsForgottenAndFolderMovedInIsScanned) {
  fs::create_directories(vault_ / "out/sub");
  fs::create_directories(base_ / "elsewhere/in/sub");
  write_file(base_ / "elsewhere/in/sub/n.html");
  start();

  fs::rename(vault_ / "out", base_ / "out");
  write_file(base_ / "out/n.html");
  write_file(base_ / "out/sub/n.html");
  fs::rename(base_ / "elsewhere/in", vault_ / "in");
  receive_until(Kind::Modified, vault_ / "in/sub/n.html");

  write_file(base_ / "out/sub/later.html");
  const auto events = without_sentinels(receive_through_sentinel());
  for (const auto& e : events) {
    EXPECT_FALSE(e.path.starts_with((vault_ / "out").string())) << e.path;
    EXPECT_FALSE(e.path.starts_with((base_ / "out").string())) << e.path;
  }

  write_file(vault_ / "in/sub/later.html");
  receive_until(Kind::Modified, vault_ / "in/sub/later.html");
}

// A folder of 1,000 notes in ten subfolders, as another program moves it
// (a shell's mv, a file manager, a sync tool): every note is reported under
// the name it lost and the name it gained, and the new place is watched.
TEST_F(WatcherTest, FolderOfAThousandNotesMovedInOutAndWithin) {
  struct Case {
    const char* name;
    const char* from;  // relative to base_; "vault/..." lies inside
    const char* to;
  };
  const Case cases[] = {
      {"renamed inside", "vault/d", "vault/e"},
      {"moved deeper inside", "vault/d", "vault/f/g/d"},
      {"moved out", "vault/d", "outside/d"},
      {"moved in", "outside/d", "vault/d"},
  };
  const auto notes_under = [](const fs::path& folder) {
    std::vector<fs::path> notes;
    for (int sub = 0; sub < 10; ++sub) {
      for (int n = 0; n < 100; ++n) {
        notes.push_back(folder / fmt::format("s{}", sub) / fmt::format("n{}.html", n));
      }
    }
    return notes;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(vault_);
    fs::remove_all(base_ / "outside");
    fs::create_directories(vault_ / "f/g");
    fs::create_directories(base_ / "outside");
    const fs::path from = base_ / c.from;
    const fs::path to = base_ / c.to;
    const bool from_inside = std::string_view(c.from).starts_with("vault/");
    const bool to_inside = std::string_view(c.to).starts_with("vault/");
    for (const auto& note : notes_under(from)) {
      fs::create_directories(note.parent_path());
      write_file(note);
    }
    start();

    fs::rename(from, to);
    // The last word on each path is what a consumer ends up holding.
    std::map<std::string, Kind> last;
    const auto old_notes = notes_under(from);
    const auto new_notes = notes_under(to);
    receive_until([&](const std::vector<VaultEvent>& seen) {
      last.clear();
      for (const auto& e : seen) last[e.path] = e.kind;
      const auto holds = [&](const fs::path& p, Kind k) {
        auto found = last.find(p.string());
        return found != last.end() && found->second == k;
      };
      return (!from_inside || std::ranges::all_of(old_notes, [&](auto& p) { return holds(p, Kind::Removed); })) &&
             (!to_inside || std::ranges::all_of(new_notes, [&](auto& p) { return holds(p, Kind::Modified); }));
    });
    std::size_t removed = 0, modified = 0;
    for (const auto& [path, kind] : last) {
      EXPECT_TRUE(path.starts_with(vault_.string() + "/")) << path;
      (kind == Kind::Removed ? removed : modified)++;
    }
    EXPECT_EQ(removed, from_inside ? 1000u : 0u);
    EXPECT_EQ(modified, to_inside ? 1000u : 0u);

    // The notes' new place is watched when it is inside, and forgotten when not.
    write_file(to / "s9/later.html");
    if (to_inside) {
      receive_until(Kind::Modified, to / "s9/later.html");
    } else {
      EXPECT_EQ(without_sentinels(receive_through_sentinel()), std::vector<VaultEvent>{});
    }
    watch_.reset();
  }
}

TEST_F(WatcherTest, FileRewrittenEvery30msIsReportedWhileItKeepsChanging) {
  start();
  const fs::path note = vault_ / "busy.html";
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    for (int i = 0; !stop && std::chrono::steady_clock::now() < until; ++i) {
      write_file(note, fmt::format("version {}", i));
      std::this_thread::sleep_for(30ms);  // pacing the writer, not a wait for an outcome
    }
  });
  int reported = 0;
  receive_until([&](const auto& seen) {
    reported = static_cast<int>(std::ranges::count(seen, VaultEvent{Kind::Modified, note.string()}));
    return reported >= 4;
  });
  stop = true;
  writer.join();
  EXPECT_GE(reported, 4);
}

TEST_F(WatcherTest, DroppingTheHandleClosesTheReceiver) {
  start();
  write_file(vault_ / "n.html");
  receive_until(Kind::Modified, vault_ / "n.html");

  EventReceiver receiver = std::move(watch_->receiver);
  watch_.reset();
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!receiver.closed() && std::chrono::steady_clock::now() < deadline) {
    receiver.recv_for(100ms);
  }
  EXPECT_TRUE(receiver.closed());
  EXPECT_FALSE(receiver.recv());
}

TEST_F(WatcherTest, DroppingTheReceiverFirstKeepsTheWatchRunning) {
  start();
  { EventReceiver gone = std::move(watch_->receiver); }
  write_file(vault_ / "n.html");
  // Nothing to observe but that the batches are dropped without harm.
  watch_.reset();
}

// Redirects this process's stderr into a pipe for the life of the object.
class StderrCapture {
 public:
  StderrCapture() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    read_end_ = fds[0];
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
  }
  ~StderrCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(read_end_);
  }
  // Reads until the text holds `needle` or the deadline passes.
  std::string wait_for(std::string_view needle) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (text_.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{read_end_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(read_end_, buf, sizeof buf);
      if (n > 0) text_.append(buf, static_cast<size_t>(n));
    }
    return text_;
  }

 private:
  int read_end_ = -1;
  int saved_ = -1;
  std::string text_;
};

TEST_F(WatcherTest, LosingTheVaultFolderIsReportedAsAWatcherError) {
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted" : "moved");
    fs::create_directories(vault_ / "a");
    StderrCapture capture;
    start();
    if (deleted) {
      fs::remove_all(vault_);
    } else {
      fs::rename(vault_, base_ / "moved");
      fs::remove_all(base_ / "moved");
    }
    const std::string text = capture.wait_for("watching stopped");
    EXPECT_TRUE(text.starts_with("Watcher error: the vault folder ")) << text;
    EXPECT_NE(text.find(vault_.string()), std::string::npos) << text;
    // Nothing is left to watch: the channel closes on its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!watch_->receiver.closed() && std::chrono::steady_clock::now() < deadline) {
      (void)watch_->receiver.recv_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(watch_->receiver.closed());
    watch_.reset();
    fs::create_directory(vault_);
  }
}

// Past the limit on watches (the seam stands in for the system's), folders
// are read again on the timer: every kind of change in them still arrives,
// and the trouble is told before watch_vault returns.
TEST_F(WatcherTest, FoldersPastTheWatchLimitAreReadAgain) {
  fs::create_directories(vault_ / "a/deep");
  fs::create_directories(vault_ / "b");
  write_file(vault_ / "a/edited.html", "one");
  write_file(vault_ / "a/deep/gone.html");
  write_file(vault_ / "b/moved.html");
  start_limited(1, 200ms);  // the root alone is watched
  ASSERT_EQ(troubles().size(), 1u);
  ASSERT_TRUE(troubles()[0]);
  EXPECT_EQ(troubles()[0]->cause, WatchTrouble::Cause::WatchLimit);
  EXPECT_EQ(setting_to_raise(troubles()[0]->cause), "fs.inotify.max_user_watches");

  write_file(vault_ / "a/edited.html", "two, longer");
  fs::remove(vault_ / "a/deep/gone.html");
  fs::rename(vault_ / "b/moved.html", vault_ / "b/there.html");
  fs::create_directories(vault_ / "b/new/deeper");
  write_file(vault_ / "b/new/deeper/made.html");
  receive_until([&](const auto& seen) {
    return has(seen, Kind::Modified, vault_ / "a/edited.html") && has(seen, Kind::Removed, vault_ / "a/deep/gone.html") &&
           has(seen, Kind::Removed, vault_ / "b/moved.html") && has(seen, Kind::Modified, vault_ / "b/there.html") &&
           has(seen, Kind::Modified, vault_ / "b/new/deeper/made.html");
  });
  // A note the root's own watch sees still comes as an event, and what was
  // read and did not change is not handed over again.
  auto later = without_sentinels(receive_through_sentinel());
  EXPECT_EQ(later, std::vector<VaultEvent>{});
}

TEST_F(WatcherTest, ARescanAskedForReadsAtOnce) {
  fs::create_directories(vault_ / "a");
  start_limited(1, std::chrono::hours(1));  // the timer never comes
  write_file(vault_ / "a/n.html");
  watch_->handle.rescanner()();
  receive_until(Kind::Modified, vault_ / "a/n.html");
}

// When a watch is freed, the folder read on the timer is watched again and
// the trouble ends.
TEST_F(WatcherTest, TheTroubleEndsWhenWatchesFreeUp) {
  fs::create_directories(vault_ / "a");
  fs::create_directories(vault_ / "b");
  start_limited(2, 200ms);  // the root and one of the two
  ASSERT_FALSE(troubles().empty());
  ASSERT_TRUE(troubles().back());
  const bool a_unwatched = troubles().back()->detail == (vault_ / "a").string();
  const fs::path unwatched = vault_ / (a_unwatched ? "a" : "b");
  fs::remove_all(vault_ / (a_unwatched ? "b" : "a"));
  ASSERT_TRUE(trouble_becomes([](const auto& t) { return !t; }));
  // Watched now: a change arrives without asking for a reading.
  write_file(unwatched / "n.html");
  receive_until(Kind::Modified, unwatched / "n.html");
}

// The whole vault past the limit is read again as a whole; without a timer
// (the command line's watch) the same limit fails at once, naming the setting.
TEST_F(WatcherTest, AVaultThatCannotBeWatchedAtAll) {
  write_file(vault_ / "old.html");
  start_limited(0, 200ms);
  ASSERT_FALSE(troubles().empty());
  ASSERT_TRUE(troubles().back());
  EXPECT_EQ(troubles().back()->cause, WatchTrouble::Cause::WatchLimit);
  write_file(vault_ / "new.html");
  fs::remove(vault_ / "old.html");
  receive_until([&](const auto& seen) {
    return has(seen, Kind::Modified, vault_ / "new.html") && has(seen, Kind::Removed, vault_ / "old.html");
  });
  watch_.reset();

  WatchOptions options;
  options.watch_limit = 0;
  auto refused = watch_vault(vault_.string(), std::move(options));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("fs.inotify.max_user_watches"), std::string::npos)
      << refused.error().display();
}

}  // namespace
}  // namespace brenik::vault
