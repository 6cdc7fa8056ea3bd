// The watcher indexing thread.
#include <dirent.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_support.h"

namespace brenik::app {
namespace {

using nlohmann::json;
using testing::eventually;
using testing::Harness;
using testing::note_html;
using testing::TempDir;
using testing::write_file;

// inotify instances this process holds: one per running watch.
int inotify_instances() {
  // Each /proc/self/fd entry is a link. Entries whose target reads anon_inode:inotify are counted.
  // The result is -1 when /proc cannot be opened.
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (struct dirent* e = ::readdir(dir)) {
    char target[256];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink does not add a terminating NUL, so only the n bytes it returned are compared.
    // Entries like "." fail with n < 0 and are not counted.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == "anon_inode:inotify") ++count;
  }
  ::closedir(dir);
  return count;
}

// True when the index currently holds path.
bool listed(Harness& h, const std::string& path) {
  auto paths = h.indexed_paths();
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// The title list_notes reports for path, or an empty string when no row has it.
std::string title_of(Harness& h, const std::string& path) {
  for (const auto& n : h.call("list_notes").notes()) {
    if (n["path"] == path) return n["title"];
  }
  return "";
}

TEST(IndexingThread, FollowsChangesMadeByAnotherProgram) {
  TempDir vault;
  write_file(vault.path() / "a.html", note_html("A", ""));
  Harness h;
  h.open(vault.path());

  // Another process writes, rewrites and deletes notes; the index follows.
  ASSERT_EQ(std::system(("printf '%s' '" + note_html("Outside", "<p>x</p>") + "' > '" +
                         (vault.path() / "outside.html").string() + "' < /dev/null")
                            .c_str()),
            0);
  // eventually re-runs the check until it holds, because the watcher indexes in the background.
  EXPECT_TRUE(eventually([&] { return listed(h, "outside.html"); }));
  write_file(vault.path() / "a.html", note_html("A again", ""));
  EXPECT_TRUE(eventually([&] { return title_of(h, "a.html") == "A again"; }));
  std::filesystem::remove(vault.path() / "a.html");
  EXPECT_TRUE(eventually([&] { return !listed(h, "a.html"); }));

  // The watcher skips only the index's folder, not other hidden folders.
  write_file(vault.path() / ".drafts/d.html", note_html("Draft", ""));
  EXPECT_TRUE(eventually([&] { return listed(h, ".drafts/d.html"); }));
}

// A folder renamed or moved by another program: the index holds the notes
// under their new paths and none under the old ones.
TEST(IndexingThread, FolderMovedByAnotherProgramIsIndexedUnderItsNewPaths) {
  TempDir vault;
  TempDir outside;
  write_file(vault.path() / "d/a.html", note_html("A", ""));
  write_file(vault.path() / "d/sub/b.html", note_html("B", ""));
  Harness h;
  h.open(vault.path());
  // Both lists are sorted before comparing, so only the set of paths matters. The check is retried
  // until it holds.
  const auto holds = [&](std::vector<std::string> expected) {
    return eventually([&] {
      auto paths = h.indexed_paths();
      std::sort(paths.begin(), paths.end());
      std::sort(expected.begin(), expected.end());
      return paths == expected;
    });
  };

  // A rename inside the vault, a move out of it (every note must leave the index), and a move back
  // in under a third name.
  std::filesystem::rename(vault.path() / "d", vault.path() / "e");
  EXPECT_TRUE(holds({"e/a.html", "e/sub/b.html"})) << ::testing::PrintToString(h.indexed_paths());
  std::filesystem::rename(vault.path() / "e", outside.path() / "e");
  EXPECT_TRUE(holds({})) << ::testing::PrintToString(h.indexed_paths());
  std::filesystem::rename(outside.path() / "e", vault.path() / "f");
  EXPECT_TRUE(holds({"f/a.html", "f/sub/b.html"})) << ::testing::PrintToString(h.indexed_paths());
}

// Each batch the thread indexed reaches the pages as one push: the records of
// the notes it indexed and the paths it took out, for the vault as opened.
TEST(IndexingThread, WhatABatchChangedIsPushedToThePages) {
  TempDir vault;
  write_file(vault.path() / "gone.html", note_html("Gone", ""));
  Harness h;
  h.open(vault.path());
  // Looks through every "vault-changed" event emitted so far, checks that each one names this
  // vault's root, and retries until one payload matches.
  const auto pushed = [&](const std::function<bool(const json&)>& match) {
    return eventually([&] {
      for (const auto& [event, payload] : h.shell->emitted_events()) {
        if (event != "vault-changed") continue;
        const json p = json::parse(payload);
        EXPECT_EQ(p["root"], vault.path().string());
        if (match(p)) return true;
      }
      return false;
    });
  };

  write_file(vault.path() / "sub/new.html", note_html("From elsewhere", "<p>words here</p>"));
  // "words here" is two words, so the new note's record must say 2.
  EXPECT_TRUE(pushed([](const json& p) {
    for (const auto& r : p["changed"]) {
      if (r["path"] == "sub/new.html") return r["title"] == "From elsewhere" && r["words"] == 2;
    }
    return false;
  }));
  std::filesystem::remove(vault.path() / "gone.html");
  EXPECT_TRUE(pushed([](const json& p) {
    // A push for a deletion alone carries no changed records.
    return p["changed"].empty() && p["removed"] == json::array({"gone.html"});
  }));
  // A file that is no note (a folder named like one) is not indexed: it is
  // reported as absent, so no page keeps a record of it.
  std::filesystem::create_directory(vault.path() / "folder.html");
  EXPECT_TRUE(pushed([](const json& p) { return p["removed"] == json::array({"folder.html"}); }));
}

TEST(IndexingThread, OpeningAnotherVaultLeavesOneWatch) {
  TempDir first;
  TempDir second;
  Harness h;
  // Waits for watches left by earlier tests to close, so the counts below belong to this harness.
  ASSERT_TRUE(eventually([] { return inotify_instances() == 0; }));
  h.open(first.path());
  // Right after the first open there is exactly one inotify instance.
  EXPECT_EQ(inotify_instances(), 1);
  h.open(second.path());
  h.open(second.path());  // as a note window does at its start
  EXPECT_TRUE(eventually([] { return inotify_instances() == 1; }));
  // Opening a second vault twice must leave one indexing thread, not three.
  EXPECT_TRUE(eventually([&] { return h.backend->indexers().running() == 1; }));

  // Only the open vault is watched.
  write_file(first.path() / "late.html", note_html("Late", ""));
  write_file(second.path() / "now.html", note_html("Now", ""));
  EXPECT_TRUE(eventually([&] { return listed(h, "now.html"); }));
  EXPECT_FALSE(listed(h, "late.html"));
}

TEST(IndexingThread, ABatchForAVaultThatIsGoneIsSkipped) {
  TempDir parent;
  const auto root = parent.path() / "vault";
  std::filesystem::create_directories(root);
  const std::string root_text = root.string();
  std::filesystem::remove_all(root);
  // The batch names a file in a vault folder that no longer exists.
  index_batch(root_text, {vault::VaultEvent{vault::VaultEvent::Kind::Modified, root_text + "/a.html"}});
  EXPECT_FALSE(std::filesystem::exists(root));  // not re-created by opening its index
}

TEST(IndexingThread, AnIndexThatCannotBeOpenedIsReportedAndTheBatchDropped) {
  TempDir vault;
  // A plain file sits where the index folder belongs, so opening the index must fail.
  write_file(vault.path() / ".brenik", "a file where the index folder should be");
  write_file(vault.path() / "a.html", note_html("A", ""));
  ::testing::internal::CaptureStderr();
  index_batch(vault.str(), {vault::VaultEvent{vault::VaultEvent::Kind::Modified, vault.str() + "/a.html"}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The failure goes to stderr as one line with this prefix, and the batch is dropped.
  EXPECT_TRUE(err.starts_with("Watcher: failed to open DB: Invalid vault path: ")) << err;
  EXPECT_TRUE(err.ends_with("\n"));
}

TEST(IndexingThread, IndexesEventsOfABatch) {
  TempDir vault;
  write_file(vault.path() / "kept.html", note_html("Kept", "<p>k</p>"));
  write_file(vault.path() / "bad.html", "caf\xE9");
  Harness h;
  h.open(vault.path());
  write_file(vault.path() / "new.html", note_html("New", "<p>n</p>"));
  // Four events: kept.html is removed, bad.html is not valid UTF-8, new.html is a new note, and
  // missing.html does not exist. Only new.html may end up in the index.
  index_batch(vault.str(), {
                               {vault::VaultEvent::Kind::Removed, vault.str() + "/kept.html"},
                               {vault::VaultEvent::Kind::Modified, vault.str() + "/bad.html"},
                               {vault::VaultEvent::Kind::Modified, vault.str() + "/new.html"},
                               {vault::VaultEvent::Kind::Modified, vault.str() + "/missing.html"},
                           });
  EXPECT_EQ(h.indexed_paths(), (std::vector<std::string>{"new.html"}));
}

// A record carrying only a path and a title, the two fields pushed_paths compares.
vault::NoteRecord record_at(const std::string& path, const std::string& title = "") {
  vault::NoteRecord r;
  r.path = path;
  r.title = title;
  return r;
}

// What a push holds, as the page reads it: each changed path with its title, and the removed paths.
std::pair<std::vector<std::pair<std::string, std::string>>, std::vector<std::string>> pushed_paths(
    const IndexedBatch& b) {
  std::vector<std::pair<std::string, std::string>> changed;
  for (const auto& r : b.changed) changed.emplace_back(r.path, r.title);
  return {changed, b.removed};
}

// PushCoalescer merges batches per path, keeping each path's last state. Trace of the last case: b
// is changed and x removed, then a is changed, then y and x are removed. The result is changed b,
// a and removed x, y, with x appearing once, in its first place.
TEST(PushCoalescer, OfAPathTakenInMoreThanOnceTheLastStateWins) {
  using Changes = std::vector<std::pair<std::string, std::string>>;
  using Paths = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<IndexedBatch> batches;
    Changes changed;
    Paths removed;
  };
  const std::vector<Case> cases = {
      {"changed then removed is removed", {{{record_at("a.html")}, {}}, {{}, {"a.html"}}}, {}, {"a.html"}},
      {"removed then changed is changed", {{{}, {"a.html"}}, {{record_at("a.html", "A")}, {}}}, {{"a.html", "A"}}, {}},
      {"changed twice keeps the later row",
       {{{record_at("a.html", "1")}, {}}, {{record_at("a.html", "2")}, {}}},
       {{"a.html", "2"}},
       {}},
      {"one batch both removing and changing a path keeps it", {{{record_at("a.html", "A")}, {"a.html"}}}, {{"a.html", "A"}}, {}},
      {"the union of many batches, in the order paths first came",
       {{{record_at("b.html")}, {"x.html"}}, {{record_at("a.html")}, {}}, {{}, {"y.html", "x.html"}}},
       {{"b.html", ""}, {"a.html", ""}},
       {"x.html", "y.html"}},
  };
  for (const auto& c : cases) {
    // A 100 ms window. Each case takes its push right away, so the window does not matter here.
    PushCoalescer gathered(std::chrono::milliseconds(100));
    for (const auto& b : c.batches) gathered.add(b);
    EXPECT_EQ(pushed_paths(gathered.take(PushCoalescer::Clock::now())), std::pair(c.changed, c.removed)) << c.name;
    EXPECT_FALSE(gathered.due()) << c.name;  // taken whole
  }
}

TEST(PushCoalescer, TheFirstPushGoesAtOnceTheNextAWindowLater) {
  using namespace std::chrono_literals;
  PushCoalescer gathered(100ms);
  EXPECT_FALSE(gathered.due());  // nothing to push
  const auto now = PushCoalescer::Clock::now();
  gathered.add({{record_at("a.html")}, {}});
  ASSERT_TRUE(gathered.due());
  // due is the time the next push may go. For the first batch it is already reached.
  EXPECT_LE(*gathered.due(), now);
  (void)gathered.take(now);
  gathered.add({{}, {"a.html"}});
  // After a take at now, the next batch waits one window: now + 100 ms.
  EXPECT_EQ(gathered.due(), now + 100ms);
}

// A burst of watcher batches reaches the pages as few pushes holding their
// union, on one index connection that also wrote every note.
TEST(IndexingThread, ABurstOfBatchesIsPushedAsItsUnion) {
  TempDir vault;
  const std::string root = vault.str();
  write_file(vault.path() / "a.html", note_html("A", ""));
  write_file(vault.path() / "b.html", note_html("B", ""));
  write_file(vault.path() / "c.html", note_html("C", ""));
  std::vector<std::string> made;
  for (int i = 0; i < 40; ++i) {
    made.push_back(fmt::format("n/{}.html", i));
    write_file(vault.path() / made.back(), note_html(fmt::format("N{}", i), ""));
  }
  // Batches are queued on the channel by hand and the channel is then closed, so the indexer sees
  // the whole burst followed by its end.
  auto channel = std::make_shared<vault::detail::BatchChannel>();
  const auto send = [&](vault::EventBatch batch) {
    std::lock_guard<std::mutex> guard(channel->mutex);
    channel->queue.push_back(std::move(batch));
    channel->ready.notify_all();
  };
  using Kind = vault::VaultEvent::Kind;
  // Sequence: a and b are modified, then the forty new notes, then b removed, c removed and c
  // modified again.
  send({{Kind::Modified, root + "/a.html"}});
  send({{Kind::Modified, root + "/b.html"}});
  for (const auto& m : made) send({{Kind::Modified, root + "/" + m}});
  send({{Kind::Removed, root + "/b.html"}});
  send({{Kind::Removed, root + "/c.html"}});
  send({{Kind::Modified, root + "/c.html"}});
  {
    std::lock_guard<std::mutex> guard(channel->mutex);
    channel->closed = true;
    channel->ready.notify_all();
  }

  std::vector<IndexedBatch> pushes;
  Indexers indexers;
  // A long window: everything after the first batch waits for the channel's end.
  indexers.start(vault::EventReceiver(channel), root,
                 [&](const std::string& watched, const IndexedBatch& b) {
                   EXPECT_EQ(watched, root);
                   pushes.push_back(b);
                 },
                 std::chrono::hours(1));
  // Waits for the indexing thread to finish. After that, pushes is read without a race.
  indexers.join_all();

  ASSERT_EQ(pushes.size(), 2u);
  // The first batch is pushed at once and holds only a.html.
  EXPECT_EQ(pushed_paths(pushes[0]).first, (std::vector<std::pair<std::string, std::string>>{{"a.html", "A"}}));
  std::vector<std::pair<std::string, std::string>> later;
  for (int i = 0; i < 40; ++i) later.emplace_back(made[static_cast<std::size_t>(i)], fmt::format("N{}", i));
  // c.html was first taken in by its removal, after the forty notes, so it comes last among the
  // changed records. b.html, changed and then removed, counts as removed only.
  later.emplace_back("c.html", "C");
  EXPECT_EQ(pushed_paths(pushes[1]), std::pair(later, std::vector<std::string>{"b.html"}));

  auto db = vault::VaultDb::open(root);
  ASSERT_TRUE(db);
  // 42 notes: a, c and the forty. b is gone from the index.
  EXPECT_EQ(db->count_notes().value_or(-1), 42);  // a, c and the forty
}

}  // namespace
}  // namespace brenik::app
