// open_vault, get_last_vault, list_notes and the scan.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <sstream>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brenik/app/reply_json.h"
#include "brenik/app/scan.h"
#include "brenik/files.h"
#include "brenik/json.h"
#include "brenik/vault/db.h"
#include "brenik/vault/sqlite.h"
#include "test_support.h"

namespace brenik::app {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::note_html;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::write_sparse_file;

std::vector<std::string> sorted_paths(const json& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n["path"]);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(OpenVault, IndexesEveryNoteFileAndRepliesNewestFirst) {
  TempDir vault;
  write_file(vault.path() / "old.html", note_html("Old", "<p>first</p>"));
  std::string newer = note_html("New", "<p>Tom &amp; <b>Jerry</b></p>");
  newer.replace(newer.find("2024-01-02"), 10, "2024-03-01");
  write_file(vault.path() / "ideas/new.html", newer);
  write_file(vault.path() / "plain.html", "just text, no markup");  // still a note

  Harness h;
  json notes = h.open(vault.path());
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0]["path"], "ideas/new.html");
  EXPECT_EQ(notes[0]["title"], "New");
  EXPECT_EQ(notes[0]["body_start"], "Tom & Jerry");
  EXPECT_EQ(notes[0]["accent"].get<std::string>().size(), 7u);
  EXPECT_TRUE(std::filesystem::exists(vault.path() / ".brenik/index.db"));
  EXPECT_EQ(h.call("list_notes").notes(), notes);

  // The parsed reply sorts its keys: check the columns' field order in the text.
  const std::string text = h.call("list_notes").text;
  EXPECT_TRUE(text.starts_with(R"({"id":[)")) << text;
  EXPECT_LT(text.find("\"words\""), text.find("\"accent\""));
  EXPECT_LT(text.find("\"cover_image\""), text.find("\"subtitle\""));
}

TEST(OpenVault, LeavesOutWhatIsNoNoteFileOfTheScan) {
  TempDir vault;
  TempDir outside;
  write_file(vault.path() / "kept.html", note_html("Kept", ""));
  write_file(vault.path() / ".trash/n.html", note_html("Trash", ""));
  write_file(vault.path() / "sub/.hidden/n.html", note_html("Hidden", ""));
  write_file(vault.path() / ".html", note_html("Dot", ""));
  write_file(vault.path() / "UPPER.HTML", note_html("Upper", ""));
  write_file(vault.path() / "short.htm", note_html("Short", ""));
  write_file(vault.path() / "latin1.html", "caf\xE9");
  write_file(outside.path() / "linked.html", note_html("Linked", ""));
  ASSERT_EQ(::symlink((outside.path() / "linked.html").c_str(), (vault.path() / "link.html").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), (vault.path() / "linked-folder").c_str()), 0);
  ASSERT_EQ(::mkfifo((vault.path() / "pipe.html").c_str(), 0600), 0);  // must not hang the scan

  Harness h;
  EXPECT_EQ(sorted_paths(h.open(vault.path())), (std::vector<std::string>{"kept.html"}));
}

TEST(OpenVault, RefusesWhatIsNoFolderAndKeepsThePreviousVault) {
  TempDir vault;
  TempDir other;
  write_file(vault.path() / "a.html", note_html("A", ""));
  write_file(other.path() / "file.html", note_html("F", ""));
  Harness h;
  h.open(vault.path());
  const auto settings_before = read_file(h.settings_path);
  for (const std::string& bad : {(other.path() / "file.html").string(), (other.path() / "missing").string(),
                                std::string(""), vault.str() + std::string("\0x", 2)}) {
    auto r = h.call("open_vault", {{"path", bad}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Invalid vault path: " + bad);
  }
  EXPECT_EQ(h.indexed_paths(), (std::vector<std::string>{"a.html"}));
  EXPECT_EQ(read_file(h.settings_path), settings_before);
  EXPECT_EQ(h.shell->scopes.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(other.path() / ".brenik"));
}

TEST(OpenVault, AnIndexThatCannotBeOpenedIsTheError) {
  TempDir vault, elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.path(), vault.path() / ".brenik");
  Harness h;
  auto r = h.call("open_vault", {{"path", vault.str()}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("Invalid vault path: ")) << r.text;
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  EXPECT_TRUE(h.shell->scopes.empty());
  EXPECT_EQ(h.call("list_notes").text, "Invalid vault path: No vault open");
}

// A damaged index costs one rebuild and a warning, never the vault: it is
// set aside and the scan fills a fresh one from the notes.
TEST(OpenVault, ADamagedIndexIsSetAsideAndRebuilt) {
  struct Damage {
    std::string name;
    std::function<void(const std::filesystem::path&)> apply;
  };
  const std::vector<Damage> damages = {
      {"garbage", [](const std::filesystem::path& db) { write_file(db, std::string(16384, 'g')); }},
      {"cut in half",
       [](const std::filesystem::path& db) { std::filesystem::resize_file(db, std::filesystem::file_size(db) / 2); }},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    TempDir vault;
    for (int i = 0; i < 60; ++i) {
      write_file(vault.path() / fmt::format("n{}.html", i), note_html(fmt::format("N{}", i), std::string(700, 'x')));
    }
    write_file(vault.path() / "pear.html", note_html("Pear", "<p>ripe pear</p>"));
    {
      Harness h;
      ASSERT_EQ(h.open(vault.path()).size(), 61u);
    }
    const std::string pear = read_file(vault.path() / "pear.html");
    damage.apply(vault.path() / ".brenik/index.db");

    Harness h;
    EXPECT_EQ(h.open(vault.path()).size(), 61u);
    EXPECT_EQ(h.call("search_notes", {{"query", "ripe"}}).json().size(), 1u);
    EXPECT_EQ(read_file(vault.path() / "pear.html"), pear);
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(vault.path() / ".brenik")) {
      if (e.path().filename().string().starts_with("index.db.damaged-")) ++aside;
    }
    EXPECT_GE(aside, 1);
  }
}

TEST(OpenVault, RemembersTheVaultAndSetsTheLocalFileScope) {
  TempDir vault;
  Harness h;
  EXPECT_EQ(h.call("get_last_vault").text, "null");
  h.open(vault.path());
  EXPECT_EQ(h.call("get_last_vault").json(), vault.str());
  EXPECT_EQ(json::parse(read_file(h.settings_path))["last_vault_path"], vault.str());
  ASSERT_EQ(h.shell->scopes.size(), 1u);
  EXPECT_EQ(h.shell->scopes[0], vault.path());
}

// Notes deleted and folders moved while the program was closed are neither
// listed nor found after the next open, nor left as links.
TEST(OpenVault, NotesGoneWhileClosedAreNeitherListedNorFound) {
  TempDir vault;
  write_file(vault.path() / "doomed.html", note_html("Doomed", "<p>findme doomed</p>"));
  write_file(vault.path() / "box/inner.html",
             note_html("Inner", "<p>findme inner</p><brenik-link target=\"keep\">k</brenik-link>"));
  write_file(vault.path() / "keep.html", note_html("Keep", "<p>kept</p>"));
  {
    Harness h;
    EXPECT_EQ(h.open(vault.path()).size(), 3u);
  }
  std::filesystem::remove(vault.path() / "doomed.html");
  std::filesystem::rename(vault.path() / "box", vault.path() / "crate");

  Harness h;
  const std::vector<std::string> on_disk{"crate/inner.html", "keep.html"};
  EXPECT_EQ(sorted_paths(h.open(vault.path())), on_disk);
  EXPECT_EQ(h.indexed_paths(), on_disk);
  const json hits = h.call("search_notes", {{"query", "findme"}}).json();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["path"], "crate/inner.html");
  auto db = vault::VaultDb::open(vault.str());
  ASSERT_TRUE(db);
  std::vector<std::string> links;
  ASSERT_TRUE(db->for_each_link([&](std::string&& from, std::string&& to) -> Status {
    links.push_back(from + " -> " + to);
    return {};
  }));
  EXPECT_EQ(links, std::vector<std::string>{"crate/inner.html -> keep"});
}

TEST(GetLastVault, NullWhenTheFolderIsGoneOrTheSettingsSayNothing) {
  Harness h;
  EXPECT_EQ(h.call("get_last_vault").text, "null");
  {
    TempDir vault;
    h.open(vault.path());
  }
  EXPECT_EQ(h.call("get_last_vault").text, "null");
  write_file(h.settings_path, R"({"last_vault_path":null,"favorites":{}})");
  EXPECT_EQ(h.call("get_last_vault").text, "null");
}

TEST(ListNotes, NeedsAnOpenVault) {
  Harness h;
  auto r = h.call("list_notes");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Invalid vault path: No vault open");
}

TEST(CollectHtmlFiles, CollectsFilesBeforeDescending) {
  TempDir vault;
  write_file(vault.path() / "a.html", "");
  write_file(vault.path() / "x/b.html", "");
  write_file(vault.path() / "x/y/c.html", "");
  write_file(vault.path() / "x/notes.txt", "");
  auto files = collect_html_files(vault.path());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], vault.path() / "a.html");
  EXPECT_EQ(files[1], vault.path() / "x/b.html");
  EXPECT_EQ(files[2], vault.path() / "x/y/c.html");
}

// The scan's walk names each file of collect_html_files, in its order, by
// the file's index key: the scan looks rows and stamps up by these names.
TEST(WalkNoteNames, NamesTheFilesOfCollectHtmlFilesByTheirKeys) {
  TempDir vault;
  for (const char* name : {"a.html", "x/b.html", "x/y/c.html", "x/notes.txt", ".hidden/d.html", "x/.e.html",
                           "folder.html/f.html", "UPPER.HTML"}) {
    write_file(vault.path() / name, note_html(name, ""));
  }
  ASSERT_EQ(::symlink((vault.path() / "a.html").c_str(), (vault.path() / "link.html").c_str()), 0);
  for (const std::string& root : {vault.str(), vault.str() + "/", vault.str() + "/./x/.."}) {
    SCOPED_TRACE(root);
    std::vector<std::string> names;
    walk_note_names(root, [&](std::string&& name) {
      names.push_back(std::move(name));
      return true;
    });
    std::vector<std::string> keys;
    for (const auto& file : collect_html_files(root)) keys.push_back(note_key(file.native(), root));
    EXPECT_EQ(names, keys);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.html", "folder.html/f.html", "x/b.html", "x/y/c.html"}));
  }
  int visited = 0;
  walk_note_names(vault.path(), [&](std::string&&) { return ++visited < 2; });
  EXPECT_EQ(visited, 2);
}

// The notes list is newest modified first by every byte of the text, ties
// by age of the row, whatever the texts hold: times that differ only past
// their first 40 bytes, a text that is the start of another, bytes above 0x7f.
TEST(ListSummaries, NewestModifiedFirstByEveryByteTiesByAge) {
  TempDir vault;
  auto db = vault::VaultDb::open(vault.str());
  ASSERT_TRUE(db);
  const std::string time = "2024-05-06T07:08:09.123456789+00:00";
  const std::vector<std::string> modified = {
      time,
      "2024-05-06T07:08:09.123456788+00:00",
      time + " and then some more A",
      time + " and then some more B",
      time,  // the same again: the older row first
      time.substr(0, 19),
      time + std::string(1, '\0'),
      "",
      "\xc3\xa9t\xc3\xa9",
      "2025",
      time + " and then some more",
  };
  std::vector<std::pair<std::string, std::int64_t>> expected;
  for (std::size_t i = 0; i < modified.size(); ++i) {
    vault::NoteRecord stored;
    ASSERT_TRUE(db->upsert_note(fmt::format("n{}.html", i), vault::NoteMeta{"1", "N", "", modified[i], {}, {}}, "",
                                {}, vault::NoteCover{}, &stored));
    expected.emplace_back(modified[i], stored.id);
  }
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  auto listed = list_summaries(*db);
  ASSERT_TRUE(listed);
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& n : *listed) got.emplace_back(n.modified, n.id);
  EXPECT_EQ(got, expected);
}

TEST(Scan, AnUnchangedVaultIsNotWrittenAgain) {
  TempDir vault;
  for (int i = 0; i < 5; ++i) {
    write_file(vault.path() / ("n" + std::to_string(i) + ".html"),
               note_html("N" + std::to_string(i), "<p>body <brenik-link target=\"n0\">n0</brenik-link></p>"));
  }
  auto db = vault::VaultDb::open(vault.str());
  ASSERT_TRUE(db);
  EXPECT_EQ(scan_vault(*db, vault.path()).written, 5u);
  EXPECT_EQ(scan_vault(*db, vault.path()).written, 0u);

  // Each column that differs gets the note written again.
  write_file(vault.path() / "n1.html", note_html("Changed", "<p>body <brenik-link target=\"n0\">n0</brenik-link></p>"));
  write_file(vault.path() / "n2.html", note_html("N2", "<p>body</p>"));  // a link fewer
  write_file(vault.path() / "n3.html", note_html("N3", "<p>body <brenik-link target=\"n0\">n0</brenik-link></p>",
                                                 "  <meta name=\"brenik:accent\" content=\"red\">\n"));
  EXPECT_EQ(scan_vault(*db, vault.path()).written, 3u);
  EXPECT_EQ(scan_vault(*db, vault.path()).written, 0u);

  // A row written with other body text (as the command-line tool indexes
  // markup) is brought back to the stripped text.
  ASSERT_TRUE(db->upsert_note("n4.html", vault::NoteMeta{"1", "N4", "", "2024-01-02T00:00:00+00:00", {}, {}},
                              "<p>markup</p>", {"n0"}, vault::NoteCover{}));
  EXPECT_EQ(scan_vault(*db, vault.path()).written, 1u);
  auto rows = db->list_notes();
  ASSERT_TRUE(rows);
  for (const auto& r : *rows) {
    if (r.path == "n4.html") {
      EXPECT_EQ(r.body_text, "body n0");
    } else if (r.path == "n1.html") {
      EXPECT_EQ(r.title, "Changed");
    } else if (r.path == "n3.html") {
      EXPECT_EQ(r.accent, "red");
    }
  }
  auto back = db->get_backlinks("n0");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 4u);  // n0, n1, n3, n4 link to n0; n2 no longer does
}

struct Want {
  std::size_t files, parsed, written;
};

// Scans as a program start does: a connection of its own, stamps from the
// index. settle is zero because these files were all just written.
ScanCounts scan_at_start(const TempDir& vault, Want want, const std::string& what,
                         ScanOptions options = ScanOptions{.settle = std::chrono::seconds(0)}) {
  auto db = vault::VaultDb::open(vault.str());
  EXPECT_TRUE(db);
  if (!db) return {};
  std::vector<vault::NoteSummary> by_scan;
  const ScanCounts c = scan_vault(*db, vault.path(), options, &by_scan);
  EXPECT_EQ(c.files, want.files) << what;
  EXPECT_EQ(c.parsed, want.parsed) << what;
  EXPECT_EQ(c.written, want.written) << what;
  // The list the page gets, from stamps where it can, is what the rows say.
  auto summaries = list_summaries(*db);
  auto rows = db->list_notes();
  EXPECT_TRUE(summaries && rows) << what;
  if (summaries && rows) {
    std::vector<vault::NoteSummary> from_rows;
    for (const auto& row : *rows) from_rows.push_back(summarize(row));
    EXPECT_EQ(*summaries, from_rows) << what;
    EXPECT_EQ(by_scan, from_rows) << what;
  }
  return c;
}

std::int64_t change_time_ns(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
}

// File times tick coarsely: waits until a change made now gets a later change
// time than file has, as it would for a file changed seconds after its scan.
void wait_for_next_tick(const std::filesystem::path& file) {
  const auto probe = file.parent_path() / "tick.probe";
  const std::int64_t before = change_time_ns(file);
  do {
    write_file(probe, "x");
  } while (change_time_ns(probe) <= before);
  std::filesystem::remove(probe);
}

void set_modified(const std::filesystem::path& file, const struct timespec& when) {
  const struct timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

struct timespec modified_of(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_mtim;
}

TEST(Scan, AnUnchangedFileIsNotReadAtTheNextStart) {
  TempDir vault;
  for (const char* name : {"a", "b", "c"}) {
    write_file(vault.path() / (std::string(name) + ".html"), note_html(name, "<p>text</p>"));
  }
  scan_at_start(vault, {3, 3, 3}, "first scan");
  scan_at_start(vault, {3, 0, 0}, "unchanged");

  wait_for_next_tick(vault.path() / "a.html");
  write_file(vault.path() / "a.html", note_html("a", "<p>edited</p>"));
  scan_at_start(vault, {3, 1, 1}, "a file edited");

  // Same content, new times: read again, nothing to write, then settled.
  const auto c = vault.path() / "c.html";
  std::filesystem::last_write_time(c, std::filesystem::last_write_time(c) - std::chrono::seconds(5));
  scan_at_start(vault, {3, 1, 0}, "a file touched");
  scan_at_start(vault, {3, 0, 0}, "settled");

  std::filesystem::remove(c);
  scan_at_start(vault, {2, 0, 0}, "a file gone: its row goes");
  auto db = vault::VaultDb::open(vault.str());
  ASSERT_TRUE(db);
  EXPECT_EQ(db->list_notes()->size(), 2u);
  auto stamps = db->list_file_stamps();
  ASSERT_TRUE(stamps);
  EXPECT_EQ(stamps->size(), 2u) << "the stamp of the file gone went with it";
}

// Whatever happens to a file or its row after its stamp was taken, the next
// start reads the file again and the row ends up as the file says.
TEST(Scan, NoStampMakesAChangeLookUnchanged) {
  const std::string same_size = note_html("a", "<p>tex2</p>");
  struct Case {
    const char* what;
    std::function<void(const TempDir&, vault::VaultDb&)> change;
    Want want;
  };
  const auto file = [](const TempDir& v) { return v.path() / "f/a.html"; };
  const Case cases[] = {
      {"rewritten in place, same size, modification time set back",
       [&](const TempDir& v, vault::VaultDb&) {
         const auto old = modified_of(file(v));
         std::ofstream(file(v), std::ios::in | std::ios::out) << same_size;
         set_modified(file(v), old);
       },
       {2, 1, 1}},
      {"replaced by a new file of the same size and times (its inode may be reused)",
       [&](const TempDir& v, vault::VaultDb&) {
         const auto old = modified_of(file(v));
         std::filesystem::remove(file(v));
         write_file(file(v), same_size);
         set_modified(file(v), old);
       },
       {2, 1, 1}},
      {"a file of the same size and times renamed over it",
       [&](const TempDir& v, vault::VaultDb&) {
         const auto old = modified_of(file(v));
         write_file(v.path() / "f/tmp", same_size);
         set_modified(v.path() / "f/tmp", old);
         std::filesystem::rename(v.path() / "f/tmp", file(v));
       },
       {2, 1, 1}},
      {"its row rewritten with markup, as the command line once did",
       [](const TempDir&, vault::VaultDb& db) {
         ASSERT_TRUE(db.upsert_note("f/a.html", vault::NoteMeta{"1", "a", "", "2024-01-02T00:00:00+00:00", {}, {}},
                                    "<p>text</p>", {}, vault::NoteCover{}));
       },
       {2, 1, 1}},
      {"its row removed, as the watcher does for a deleted file",
       [](const TempDir&, vault::VaultDb& db) { ASSERT_TRUE(db.remove_note("f/a.html")); },
       {2, 1, 1}},
      {"its folder renamed in the index",
       [](const TempDir&, vault::VaultDb& db) { ASSERT_TRUE(db.rename_directory_prefix("f", "g")); },
       {2, 2, 2}},
  };
  for (const auto& c : cases) {
    TempDir vault;
    write_file(vault.path() / "f/a.html", note_html("a", "<p>text</p>"));
    write_file(vault.path() / "f/b.html", note_html("b", "<p>text</p>"));
    scan_at_start(vault, {2, 2, 2}, c.what);
    scan_at_start(vault, {2, 0, 0}, c.what);
    wait_for_next_tick(file(vault));
    {
      auto db = vault::VaultDb::open(vault.str());
      ASSERT_TRUE(db);
      c.change(vault, *db);
    }
    scan_at_start(vault, c.want, c.what);
    auto db = vault::VaultDb::open(vault.str());
    ASSERT_TRUE(db);
    auto rows = db->list_notes();
    ASSERT_TRUE(rows);
    const auto a = std::find_if(rows->begin(), rows->end(), [](const auto& r) { return r.path == "f/a.html"; });
    ASSERT_NE(a, rows->end()) << c.what;
    EXPECT_EQ(a->body_text, read_file(file(vault)).find("tex2") != std::string::npos ? "tex2" : "text") << c.what;
  }
}

// A long scan leaves the index free between its batches: another program's
// write waiting for it goes in then, not after the whole scan.
TEST(Scan, AWriterWaitingForTheIndexGoesInBetweenBatches) {
  TempDir vault;
  constexpr int kNotes = 400;
  for (int i = 0; i < kNotes; ++i) {
    write_file(vault.path() / fmt::format("n{:03}.html", i), note_html(fmt::format("n{}", i), "<p>text</p>"));
  }
  auto db = vault::VaultDb::open(vault.str());
  auto other = vault::VaultDb::open(vault.str());
  ASSERT_TRUE(db && other);
  // How many rows were committed when the other write went in.
  std::int64_t seen = -1;
  std::jthread writer([&] {
    auto count = [&] {
      auto n = other->count_notes();
      return n ? *n : -1;
    };
    while (count() <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto tx = vault::sql::Transaction::begin_immediate(other->conn());
    ASSERT_TRUE(tx);
    seen = count();
    vault::NoteMeta meta;
    meta.title = "Elsewhere";
    ASSERT_TRUE(other->upsert_note("elsewhere.html", meta, "", {}, {}));
    ASSERT_TRUE(tx->commit());
  });
  const ScanCounts c = scan_vault(*db, vault.path(), {.settle = std::chrono::seconds(0), .batch = 20}, nullptr);
  writer.join();
  EXPECT_EQ(c.written, std::size_t{kNotes});
  EXPECT_GT(seen, 0);
  EXPECT_LT(seen, kNotes);
  auto rows = db->list_notes();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), std::size_t{kNotes + 1});
}

// A large index is read in ranges of paths, each on a connection of its
// own; the files of every range are taken as one index would take them.
TEST(Scan, AnIndexReadInRangesIsTakenAsOne) {
  TempDir vault;
  std::vector<std::string> names;
  for (const char* folder : {"", "a/", "b/", "b/c/"}) {
    for (int i = 0; i < 6; ++i) names.push_back(fmt::format("{}n{}.html", folder, i));
  }
  for (const auto& name : names) write_file(vault.path() / name, note_html(name, "<p>text</p>"));
  // 24 rows, six ranges of four; the index's order puts "a/" first and the top's notes last.
  const ScanOptions ranges{.settle = std::chrono::seconds(0), .rows_per_range = 4};
  scan_at_start(vault, {24, 24, 24}, "first scan", ranges);
  scan_at_start(vault, {24, 0, 0}, "unchanged", ranges);

  wait_for_next_tick(vault.path() / "n5.html");
  write_file(vault.path() / "a/n0.html", note_html("first range", "<p>edited</p>"));
  write_file(vault.path() / "n5.html", note_html("last range", "<p>edited</p>"));
  scan_at_start(vault, {24, 2, 2}, "a file edited in the first range and in the last", ranges);

  std::filesystem::remove(vault.path() / "b/n3.html");
  scan_at_start(vault, {23, 0, 0}, "a file gone in a middle range: its row stays", ranges);

  auto stamped = [&](const std::string& path) {
    auto db = vault::VaultDb::open(vault.str());
    auto stamps = db->list_file_stamps();
    return std::any_of(stamps->begin(), stamps->end(), [&](const auto& s) { return s.path == path; });
  };
  {
    auto db = vault::VaultDb::open(vault.str());
    ASSERT_TRUE(db);
    EXPECT_EQ(db->list_file_stamps()->size(), 23u);
    // A stamp without a row, as another program could leave one; and a row
    // gone from under a stamp that still matches its file.
    ASSERT_TRUE(vault::sql::exec(db->conn(),
                                 "CREATE TEMP TABLE copy AS SELECT * FROM file_stamps WHERE path = 'b/c/n1.html';"
                                 " UPDATE copy SET path = 'b/c/ghost.html';"
                                 " INSERT INTO file_stamps SELECT * FROM copy; DROP TABLE copy;"
                                 " CREATE TEMP TABLE kept AS SELECT * FROM file_stamps WHERE path = 'a/n4.html'"));
    ASSERT_TRUE(db->remove_note("a/n4.html"));
    ASSERT_TRUE(vault::sql::exec(db->conn(), "INSERT INTO file_stamps SELECT * FROM kept; DROP TABLE kept"));
    ASSERT_TRUE(stamped("b/c/ghost.html") && stamped("a/n4.html"));
  }
  scan_at_start(vault, {23, 1, 1}, "a stamp without a row stands for nothing", ranges);
  EXPECT_FALSE(stamped("b/c/ghost.html"));
  EXPECT_TRUE(stamped("a/n4.html"));
  scan_at_start(vault, {23, 0, 0}, "settled", ranges);
  scan_at_start(vault, {23, 0, 0}, "read on one connection");
}

// Makes rel/part/part/... (levels deep) one level at a time, as no whole
// path that long could be, with a note at its bottom; returns the folder's
// path relative to root at the first level whose path the system refuses.
std::string make_too_deep_folder(const std::filesystem::path& root, const std::string& rel) {
  const std::string part(200, 'd');
  int at = ::open((root / rel).c_str(), O_DIRECTORY | O_RDONLY);
  EXPECT_GE(at, 0);
  std::string path = rel, first_too_long;
  for (int level = 0; level < 25; ++level) {
    EXPECT_EQ(::mkdirat(at, part.c_str(), 0755), 0);
    const int next = ::openat(at, part.c_str(), O_DIRECTORY | O_RDONLY);
    ::close(at);
    at = next;
    path += "/" + part;
    if (first_too_long.empty() && (root / path).native().size() >= PATH_MAX) first_too_long = path;
  }
  const int note = ::openat(at, "deep.html", O_WRONLY | O_CREAT, 0644);
  EXPECT_GE(note, 0);
  EXPECT_EQ(::write(note, "<p>deep</p>", 11), 11);
  ::close(note);
  ::close(at);
  return first_too_long;
}

std::vector<std::string> row_paths(vault::VaultDb& db) {
  auto rows = db.list_notes();
  EXPECT_TRUE(rows);
  std::vector<std::string> paths;
  for (const auto& r : *rows) paths.push_back(r.path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

// Every readable note is indexed, and each thing that cannot be one is
// named once: a body that is not UTF-8 among good notes, a file over the
// cap, a name that is not UTF-8, a FIFO named as a note, a folder whose path
// is too long for the system.
TEST(Scan, SkipsWhatCannotBeANoteWithOneWarningEach) {
  TempDir vault;
  for (int i = 0; i < 40; ++i) write_file(vault.path() / fmt::format("deep/n{}.html", i), note_html("n", "<p>x</p>"));
  write_file(vault.path() / "deep/latin.html", "<p>caf\xe9</p>");
  write_sparse_file(vault.path() / "big.html", files::kMaxNoteBytes + 1);
  write_file(vault.path() / "caf\xe9.html", note_html("Latin-1 name", ""));
  ASSERT_EQ(::mkfifo((vault.path() / "pipe.html").c_str(), 0600), 0);
  std::filesystem::create_directory(vault.path() / "nest");
  const std::string too_deep = make_too_deep_folder(vault.path(), "nest");

  auto db = vault::VaultDb::open(vault.str());
  ASSERT_TRUE(db);
  ::testing::internal::CaptureStderr();
  const ScanCounts c = scan_vault(*db, vault.path());
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.files, 40u);
  EXPECT_EQ(row_paths(*db).size(), 40u);
  const std::string v = vault.str();
  EXPECT_EQ(lines_of(warnings),
            lines_of(fmt::format("Warning: note file too large: {0}/big.html ({1} bytes); skipped\n"
                                 "Warning: {0}/caf\xef\xbf\xbd.html has a name that is not valid UTF-8; skipped\n"
                                 "Warning: {0}/deep/latin.html: stream did not contain valid UTF-8; skipped\n"
                                 "Warning: {0}/pipe.html is not a regular file; skipped\n"
                                 "Warning: {0}/{2}: File name too long (os error 36); skipped\n",
                                 v, files::kMaxNoteBytes + 1, too_deep)));
}

// What became of a note file while the program was closed decides whether
// its row stays: a file that is gone, or that as it stands is no note, loses
// its row and links; a file the scan leaves out on purpose or could not look
// at keeps it.
TEST(Scan, RowsOfFilesGoneOrNoLongerNotesGo) {
  TempDir vault;
  const std::filesystem::path& root = vault.path();
  const char* kept_files[] = {"keep.html", "latin.html", "big.html", "pipe.html", "now-folder.html",
                              "gone.html", "box/a.html", "box/b.html"};
  for (const char* name : kept_files) {
    write_file(root / name, note_html(name, "<p>findme</p><brenik-link target=\"keep\">k</brenik-link>"));
  }
  write_file(root / ".hidden/h.html", note_html("Hidden", ""));
  ASSERT_EQ(::symlink("keep.html", (root / "link.html").c_str()), 0);
  write_file(root / "caf\xe9.html", note_html("Latin-1 name", ""));
  std::filesystem::create_directory(root / "nest");
  make_too_deep_folder(root, "nest");
  std::string deep_key = "nest";
  for (int level = 0; level < 25; ++level) deep_key += "/" + std::string(200, 'd');
  deep_key += "/deep.html";

  auto db = vault::VaultDb::open(vault.str());
  ASSERT_TRUE(db);
  ::testing::internal::CaptureStderr();
  scan_vault(*db, root);
  // Rows other writers made: the command line indexes hidden folders and
  // links, an older version wrote a name that was not UTF-8 as a lossy key,
  // and the deep note was indexed from a shorter root.
  for (const std::string& key : {std::string(".hidden/h.html"), std::string("link.html"),
                                 std::string("caf\xef\xbf\xbd.html"), deep_key}) {
    vault::NoteMeta meta;
    meta.title = key;
    ASSERT_TRUE(db->upsert_note(key, meta, "findme", {"keep"}, {}));
  }
  // While closed: one note deleted, a folder renamed, files turned into what
  // no note can be.
  std::filesystem::remove(root / "gone.html");
  std::filesystem::rename(root / "box", root / "crate");
  write_file(root / "latin.html", "<p>caf\xe9</p>");
  std::filesystem::resize_file(root / "big.html", files::kMaxNoteBytes + 1);
  std::filesystem::remove(root / "pipe.html");
  ASSERT_EQ(::mkfifo((root / "pipe.html").c_str(), 0600), 0);
  std::filesystem::remove(root / "now-folder.html");
  std::filesystem::create_directory(root / "now-folder.html");

  const ScanCounts c = scan_vault(*db, root);
  (void)::testing::internal::GetCapturedStderr();
  const std::vector<std::string> expected{".hidden/h.html", "crate/a.html", "crate/b.html", "keep.html",
                                          "link.html",      deep_key};
  std::vector<std::string> sorted_expected = expected;
  std::sort(sorted_expected.begin(), sorted_expected.end());
  EXPECT_EQ(row_paths(*db), sorted_expected);
  EXPECT_EQ(c.removed, 8u);  // gone, box/a, box/b, latin, big, pipe, now-folder, the lossy name
  auto search = db->search("findme");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->size(), expected.size());
  std::size_t links = 0;
  ASSERT_TRUE(db->for_each_link([&](std::string&&, std::string&&) -> Status {
    ++links;
    return {};
  }));
  EXPECT_EQ(links, expected.size());

  // The list the open replies with agrees with the index.
  std::vector<vault::NoteSummary> listed;
  ::testing::internal::CaptureStderr();
  scan_vault(*db, root, {}, &listed);
  (void)::testing::internal::GetCapturedStderr();
  std::vector<std::string> listed_paths;
  for (const auto& n : listed) listed_paths.push_back(n.path);
  std::sort(listed_paths.begin(), listed_paths.end());
  EXPECT_EQ(listed_paths, sorted_expected);
}

TEST(Scan, AFileChangedJustNowIsReadAgainNextTime) {
  TempDir vault;
  write_file(vault.path() / "a.html", note_html("a", "<p>text</p>"));
  auto db = vault::VaultDb::open(vault.str());
  ASSERT_TRUE(db);
  // The default: files changed within seconds are not stamped.
  EXPECT_EQ(scan_vault(*db, vault.path()).parsed, 1u);
  EXPECT_EQ(scan_vault(*db, vault.path()).parsed, 1u);
  auto stamps = db->list_file_stamps();
  ASSERT_TRUE(stamps);
  EXPECT_TRUE(stamps->empty());
}

}  // namespace
}  // namespace brenik::app
