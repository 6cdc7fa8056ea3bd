// open_vault, get_last_vault, list_notes and the scan.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "brenik/app/scan.h"
#include "brenik/json.h"
#include "brenik/vault/db.h"
#include "test_support.h"

namespace brenik::app {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::note_html;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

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
  EXPECT_EQ(notes[0]["body_start"], "Tom &amp; Jerry");
  EXPECT_EQ(notes[0]["accent"].get<std::string>().size(), 7u);
  EXPECT_TRUE(std::filesystem::exists(vault.path() / ".brenik/index.db"));
  EXPECT_EQ(h.call("list_notes").json(), notes);

  // The parsed reply sorts its keys: check the record's field order in the text.
  const std::string text = h.call("list_notes").text;
  EXPECT_TRUE(text.starts_with(R"([{"id":)")) << text;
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
  TempDir vault;
  write_file(vault.path() / ".brenik/index.db", "this is no database, it is a text file of some length");
  Harness h;
  auto r = h.call("open_vault", {{"path", vault.str()}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("Database error: ")) << r.text;
  EXPECT_TRUE(h.shell->scopes.empty());
  EXPECT_EQ(h.call("list_notes").text, "Invalid vault path: No vault open");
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

TEST(OpenVault, RowsOfDeletedFilesStayUntilRebuilt) {
  TempDir vault;
  write_file(vault.path() / "gone.html", note_html("Gone", "<p>findme</p>"));
  {
    Harness h;
    h.open(vault.path());
  }
  std::filesystem::remove(vault.path() / "gone.html");
  Harness h;
  EXPECT_EQ(sorted_paths(h.open(vault.path())), (std::vector<std::string>{"gone.html"}));
  EXPECT_EQ(h.call("search_notes", {{"query", "findme"}}).json().size(), 1u);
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

TEST(Scan, TheMemoSkipsOnlyWhatStillMatchesItsRow) {
  TempDir vault;
  for (const char* name : {"a", "b", "c"}) {
    write_file(vault.path() / (std::string(name) + ".html"), note_html(name, "<p>text</p>"));
  }
  auto db = vault::VaultDb::open(vault.str());
  ASSERT_TRUE(db);
  ScanMemo memo(std::chrono::seconds(0));  // these files were all just written
  struct Want {
    std::size_t files, parsed, written;
  };
  auto scan = [&](Want want, const char* what) {
    std::vector<vault::NoteRecord> rows;
    const ScanCounts c = scan_vault(*db, vault.path(), &memo, &rows);
    EXPECT_EQ(c.files, want.files) << what;
    EXPECT_EQ(c.parsed, want.parsed) << what;
    EXPECT_EQ(c.written, want.written) << what;
    // Rows handed back when nothing was written are what a listing gives.
    EXPECT_EQ(c.rows_reused, want.written == 0) << what;
    if (c.rows_reused) {
      auto listed = db->list_notes();
      ASSERT_TRUE(listed);
      ASSERT_EQ(rows.size(), listed->size()) << what;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(brenik::to_json(rows[i]), brenik::to_json((*listed)[i])) << what;
      }
    }
  };
  scan({3, 3, 3}, "first scan");
  scan({3, 0, 0}, "unchanged");

  write_file(vault.path() / "a.html", note_html("a", "<p>edited</p>"));
  scan({3, 1, 1}, "a file edited");

  ASSERT_TRUE(db->upsert_note("b.html", vault::NoteMeta{"1", "b", "", "2024-01-02T00:00:00+00:00", {}, {}},
                              "<p>text</p>", {}, vault::NoteCover{}));
  scan({3, 1, 1}, "a row rewritten by another program");

  // Same content, new times: read again, nothing to write.
  const auto c = vault.path() / "c.html";
  std::filesystem::last_write_time(c, std::filesystem::last_write_time(c) - std::chrono::seconds(5));
  scan({3, 1, 0}, "a file touched");
  scan({3, 0, 0}, "settled");

  std::filesystem::remove(vault.path() / "c.html");
  scan({2, 0, 0}, "a file gone: its row stays");
  EXPECT_EQ(db->list_notes()->size(), 3u);
}

TEST(Scan, AFileChangedJustNowIsReadAgainNextTime) {
  TempDir vault;
  write_file(vault.path() / "a.html", note_html("a", "<p>text</p>"));
  auto db = vault::VaultDb::open(vault.str());
  ASSERT_TRUE(db);
  ScanMemo memo;  // the default: files changed within seconds are not remembered
  EXPECT_EQ(scan_vault(*db, vault.path(), &memo).parsed, 1u);
  EXPECT_EQ(scan_vault(*db, vault.path(), &memo).parsed, 1u);
}

}  // namespace
}  // namespace brenik::app
