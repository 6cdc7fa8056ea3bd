// The desktop backend and the command-line tool writing one vault at once:
// no note is lost, each finds the other's words, and the index stays whole.
#include <spawn.h>
#include <sys/wait.h>

#include <sqlite3.h>

#include <atomic>

#include "brenik/app/scan.h"
#include "brenik/json.h"
#include "test_support.h"

extern char** environ;

namespace brenik::app::testing {
namespace {

// Runs the command-line tool with a small environment of its own, its output
// going to out; its exit status.
int run_cli(const std::vector<std::string>& args, const stdfs::path& home, const std::string& out = "/dev/null") {
  // The child gets only these four variables rather than this process's environment, so the tool's
  // settings and config folder fall under home whatever the test process has set.
  std::vector<std::string> env_text = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                       "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
  // The binary path is both the program posix_spawn starts and the child's argv[0]; posix_spawn
  // does not search PATH, so BRENIK_CLI_BINARY has to name the file itself.
  std::vector<std::string> argv_text = {BRENIK_CLI_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These char pointers point into the strings of argv_text and env_text, so neither vector may
  // change before the spawn; both lists end in nullptr as exec needs.
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  for (auto& e : env_text) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdin reads /dev/null, so the tool gets end of file at once if it reads input. Stdout goes to
  // out, truncated or created with mode 0600. Stderr is left as inherited, so the tool's warnings
  // show in the test log.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn reports failure by its return value, not errno; a failed start, a failed wait or
  // an exit by signal all become -1, which never equals the 0 the tests expect.
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns an empty string when FTS5 accepts the full-text index, otherwise the error text; writing
// 'integrity-check' into the table's own column is the FTS5 command that runs the check.
std::string integrity_check(const stdfs::path& db_path) {
  sqlite3* db = nullptr;
  std::string out;
  // The database is opened without SQLITE_OPEN_CREATE, so a missing index file is an error rather
  // than a new, empty database that would pass.
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    out = sqlite3_errmsg(db);
  } else {
    // The backend's indexing thread or a tool process may still hold the lock; this waits up to 15
    // s instead of failing with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 15000);
    char* error = nullptr;
    if (sqlite3_exec(db, "INSERT INTO notes_fts(notes_fts, rank) VALUES('integrity-check', 1)", nullptr, nullptr,
                     &error) != SQLITE_OK) {
      out = error != nullptr ? error : "integrity-check failed";
    }
    // sqlite3_free accepts null, so error is freed whether or not the statement failed.
    sqlite3_free(error);
  }
  sqlite3_close(db);
  return out;
}

// Rows as both programs compare them: everything but the row id.
std::vector<std::string> rows_without_ids(const stdfs::path& vault) {
  auto db = vault::VaultDb::open(vault.string());
  EXPECT_TRUE(db);
  std::vector<std::string> out;
  if (!db) return out;
  auto rows = db->list_notes();
  EXPECT_TRUE(rows);
  // Each row is taken by copy, so zeroing its id leaves the list untouched; ids differ because
  // each program inserts rows in its own order.
  for (auto r : *rows) {
    r.id = 0;
    out.push_back(brenik::to_json(r).dump());
  }
  // Sorting makes the comparison independent of the order in which list_notes returns rows.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SharedVaultTest, AVaultIndexedByOneProgramIsUnchangedForTheOther) {
  TempDir vault;
  TempDir home;
  write_file(vault.path() / "a.html", note_html("A", "<p>Tom &amp; <b>Jerry</b> <brenik-link target=\"b\">b</brenik-link></p>"));
  write_file(vault.path() / "sub/b.html",
             note_html("B", "<figure><img src=\"c.png\"><figcaption>cap</figcaption></figure>",
                       "  <meta name=\"brenik:tags\" content=\"x, y\">\n"));
  // Each call opens a connection of its own, as a desktop start does. A settle of zero lets the
  // just-written files be stamped, and written must stay 0 because the tool's rows already match
  // what the desktop would store.
  auto desktop_scan = [&](std::size_t parsed, const char* what) {
    auto db = vault::VaultDb::open(vault.str());
    ASSERT_TRUE(db);
    const ScanCounts c = scan_vault(*db, vault.path(), ScanOptions{.settle = std::chrono::seconds(0)});
    EXPECT_EQ(c.files, 2u) << what;
    EXPECT_EQ(c.parsed, parsed) << what;
    EXPECT_EQ(c.written, 0u) << what;
  };

  ASSERT_EQ(run_cli({"--vault", vault.str(), "reindex"}, home.path()), 0);
  const auto by_cli = rows_without_ids(vault.path());
  ASSERT_EQ(by_cli.size(), 2u);
  // With no stamps to trust, the first scan parses both files and stamps them; the second start
  // finds both stamps matching and parses none.
  desktop_scan(2, "after the command line's rebuild");
  desktop_scan(0, "at the next start");
  EXPECT_EQ(rows_without_ids(vault.path()), by_cli);

  // A rebuild writes every row anew, which drops the stamps: the desktop
  // reads each file once more and finds nothing to write.
  ASSERT_EQ(run_cli({"--vault", vault.str(), "reindex"}, home.path()), 0);
  EXPECT_EQ(rows_without_ids(vault.path()), by_cli);
  desktop_scan(2, "after a second rebuild");
  desktop_scan(0, "at the start after that");
}

TEST(SharedVaultTest, BothProgramsWritingAtOnceLoseNothing) {
  constexpr int kEach = 20;
  // Writes from the tool arrive while the desktop writes too. Each tool note is a separate
  // process, so writes from the two writers and the desktop interleave throughout.
  TempDir vault;  // outlives the harness, so its watcher never sees the folder go
  Harness h;
  h.open(vault.path());

  // Two command-line writers, each creating notes one process at a time.
  std::atomic<int> cli_failures = 0;
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    // w is captured by value because the loop changes it; h, vault and cli_failures are captured
    // by reference and outlive the threads, which are joined below.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "cli-" + std::to_string(w) + "-" + std::to_string(i);
        // The body file sits in the test home, outside the vault, so the vault gains only the
        // notes themselves.
        const stdfs::path body = h.home.path() / (name + ".body");
        // A token such as clitoken1x7 is unique to one writer and one note, so each search below
        // should match exactly one note.
        write_file(body, "<p>clitoken" + std::to_string(w) + "x" + std::to_string(i) + "</p>");
        if (run_cli({"--vault", vault.str(), "create", name, "--title", name, "--body-file", body.string()},
                    h.home.path()) != 0) {
          ++cli_failures;
        }
      }
    });
  }

  // Meanwhile the desktop creates and fills notes of its own.
  std::vector<std::string> desk_paths;
  for (int i = 0; i < 2 * kEach; ++i) {
    const std::string title = "Desk " + std::to_string(i);
    Reply created = h.call("create_note", {{"title", title}});
    ASSERT_TRUE(created.ok) << created.text;
    const std::string path = created.json()["path"];
    desk_paths.push_back(path);
    Reply saved = h.call("save_note", {{"path", path},
                                       {"title", title},
                                       {"bodyHtml", "<p>desktoken" + std::to_string(i) + "</p>"},
                                       {"tags", nlohmann::json::array()}});
    ASSERT_TRUE(saved.ok) << saved.text;
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(cli_failures.load(), 0);
  // Without this wait, notes the tool wrote last could still be on their way to the desktop's
  // list.
  h.settle(vault.path());

  std::set<std::string> indexed;
  for (const auto& p : h.indexed_paths()) {
    if (!p.starts_with(".settle/")) indexed.insert(p);
  }
  // Equal sets mean no note from either program was lost and none appeared twice or under another
  // name.
  std::set<std::string> expected(desk_paths.begin(), desk_paths.end());
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kEach; ++i) expected.insert("cli-" + std::to_string(w) + "-" + std::to_string(i) + ".html");
  }
  EXPECT_EQ(indexed, expected);

  // The desktop finds the tool's words, and the tool the desktop's.
  for (int w = 0; w < 2; ++w) {
    // x7 picks the eighth note of each writer.
    Reply hits = h.call("search_notes", {{"query", "clitoken" + std::to_string(w) + "x7"}});
    ASSERT_TRUE(hits.ok) << hits.text;
    ASSERT_EQ(hits.json().size(), 1u) << hits.text;
    EXPECT_EQ(hits.json()[0]["path"], "cli-" + std::to_string(w) + "-7.html");
  }
  const stdfs::path found = h.home.path() / "search.out";
  ASSERT_EQ(run_cli({"--vault", vault.str(), "search", "desktoken11"}, h.home.path(), found.string()), 0);
  // The match looks for compact JSON, with no space after the colon, in the tool's output.
  EXPECT_NE(read_file(found).find("\"path\":\"" + desk_paths[11] + "\""), std::string::npos) << read_file(found);
  Reply desk_hit = h.call("search_notes", {{"query", "desktoken11"}});
  ASSERT_TRUE(desk_hit.ok) << desk_hit.text;
  // Exactly one hit means the desktop's note has a single index entry despite the tool writing at
  // the same time.
  EXPECT_EQ(desk_hit.json().size(), 1u) << desk_hit.text;

  EXPECT_EQ(integrity_check(vault.path() / ".brenik/index.db"), "");
}

}  // namespace
}  // namespace brenik::app::testing
