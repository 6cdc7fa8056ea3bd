// Favourites, search, backlinks and broken links.
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "test_support.h"

namespace brenik::app {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::note_html;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(Favorites, ToggleAddsThenRemoves) {
  TempDir vault;
  Harness h;
  h.open(vault.path());
  EXPECT_EQ(h.call("list_favorites").json(), json::array());
  EXPECT_EQ(h.call("toggle_favorite", {{"path", "a.html"}}).json(), json({"a.html"}));
  EXPECT_EQ(h.call("toggle_favorite", {{"path", "b.html"}}).json(), json({"a.html", "b.html"}));
  EXPECT_EQ(h.call("toggle_favorite", {{"path", "A.html"}}).json(), json({"a.html", "b.html", "A.html"}));
  EXPECT_EQ(h.call("toggle_favorite", {{"path", "a.html"}}).json(), json({"b.html", "A.html"}));
  EXPECT_EQ(h.call("toggle_favorite", {{"path", "b.html"}}).json(), json({"A.html"}));
  EXPECT_EQ(h.call("toggle_favorite", {{"path", "A.html"}}).json(), json::array());
  EXPECT_EQ(h.call("list_favorites").json(), json::array());
  // The vault's key stays, with an empty list.
  EXPECT_EQ(json::parse(read_file(h.settings_path))["favorites"][vault.str()], json::array());
}

TEST(Favorites, ARepeatedEntryLosesOnlyItsFirstOccurrence) {
  TempDir vault;
  Harness h;
  h.open(vault.path());
  json doc = {{"last_vault_path", vault.str()}, {"favorites", {{vault.str(), {"x.html", "y.html", "x.html"}}}}};
  testing::write_file(h.settings_path, doc.dump());
  EXPECT_EQ(h.call("toggle_favorite", {{"path", "x.html"}}).json(), json({"y.html", "x.html"}));
}

TEST(Favorites, EachVaultPathTextKeepsItsOwnList) {
  TempDir first;
  TempDir second;
  Harness h;
  h.open(first.path());
  h.call("toggle_favorite", {{"path", "one.html"}});
  h.open(second.path());
  EXPECT_EQ(h.call("list_favorites").json(), json::array());
  h.call("toggle_favorite", {{"path", "two.html"}});
  h.open(first.path());
  EXPECT_EQ(h.call("list_favorites").json(), json({"one.html"}));
  // The same folder by another path text is another key.
  h.open(first.str() + "/");
  EXPECT_EQ(h.call("list_favorites").json(), json::array());
}

TEST(Favorites, AnUnwritableDocumentStillAnswersTheChangedList) {
  TempDir vault;
  Harness h;
  h.open(vault.path());
  h.call("toggle_favorite", {{"path", "kept.html"}});
  // The document stays readable, but its lock cannot be taken, so no save.
  std::filesystem::remove(h.settings_path.string() + ".lock");
  std::filesystem::create_directories(h.settings_path.string() + ".lock");
  EXPECT_EQ(h.call("toggle_favorite", {{"path", "new.html"}}).json(), json({"kept.html", "new.html"}));
  EXPECT_EQ(h.call("list_favorites").json(), json({"kept.html"}));
}

TEST(Favorites, WithoutAVault) {
  Harness h;
  EXPECT_EQ(h.call("list_favorites").text, "[]");
  EXPECT_EQ(h.call("toggle_favorite", {{"path", "a.html"}}).text, "Invalid vault path: No vault open");
  EXPECT_FALSE(std::filesystem::exists(h.settings_path));
}

class IndexQuestions : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(vault.path() / "alpha.html",
               note_html("Alpha", "<p>the quick brown fox <brenik-link target=\"beta\">b</brenik-link>"
                                  "<brenik-link target=\"gamma.html\">g</brenik-link>"
                                  "<brenik-link target=\"nowhere\">n</brenik-link></p>"));
    write_file(vault.path() / "beta.html", note_html("Beta", "<p>lazy dog</p>"));
    write_file(vault.path() / "gamma.html", note_html("Gamma", "<p>fox again</p>"));
    h.open(vault.path());
  }
  TempDir vault;
  Harness h;
};

TEST_F(IndexQuestions, SearchPassesTheQueryOnUnchanged) {
  auto r = h.call("search_notes", {{"query", "fox"}});
  ASSERT_TRUE(r.ok) << r.text;
  std::set<std::string> paths;
  for (const auto& hit : r.json()) paths.insert(hit["path"]);
  EXPECT_EQ(paths, (std::set<std::string>{"alpha.html", "gamma.html"}));
  EXPECT_TRUE(r.text.starts_with(R"([{"path":)")) << r.text;
  EXPECT_NE(r.text.find("<mark>fox</mark>"), std::string::npos) << r.text;

  for (const char* bad : {"\"unclosed", "AND", "fox AND"}) {
    auto e = h.call("search_notes", {{"query", bad}});
    EXPECT_FALSE(e.ok) << bad;
    EXPECT_TRUE(e.text.starts_with("Database error: ")) << e.text;
  }
}

// A save holding the index connection (here, the test holding its slot)
// keeps no search waiting: searches read on connections of their own.
TEST_F(IndexQuestions, SearchDoesNotWaitForTheIndexConnection) {
  const VaultSnapshot open = h.backend->state().snapshot();
  ASSERT_TRUE(open);
  const auto held = open->lock_db();
  for (int i = 0; i < 2; ++i) {  // the first search opens the readers, the next reuses them
    auto r = h.call("search_notes", {{"query", "fox"}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.json().size(), 2u);
  }
}

// What the editor writes (blocks with nothing between them) and what a file
// may hold (entities, a bare "<", scripts): search finds the words on the
// page, both from the scan and from a save, and the list counts them alike.
TEST(SearchText, FindsEveryWordAReaderSees) {
  const std::string body =
      "<h2>Weekend shopping</h2><ul><li><p>milk</p></li><li><p>eggs</p></li></ul>"
      "<p>caf&eacute; &amp; &quot;quoted&quot;<br>if x < 3 then stop; zebra</p>"
      "<script>var secretcode;</script><style>.hiddenstyle{}</style>";
  TempDir vault;
  write_file(vault.path() / "scanned.html", note_html("Scanned", body));
  Harness h;
  h.open(vault.path());
  ASSERT_TRUE(h.call("create_note", {{"title", "Saved"}}).ok);
  ASSERT_TRUE(h.call("save_note", {{"path", "saved.html"}, {"title", "Saved"}, {"bodyHtml", body}, {"tags", json::array()}}).ok);

  auto paths_for = [&](const char* query) {
    std::set<std::string> paths;
    auto r = h.call("search_notes", {{"query", query}});
    EXPECT_TRUE(r.ok) << query << ": " << r.text;
    if (r.ok) {
      for (const auto& hit : r.json()) paths.insert(hit["path"]);
    }
    return paths;
  };
  const std::set<std::string> both{"saved.html", "scanned.html"};
  for (const char* word : {"weekend", "shopping", "milk", "eggs", "café", "quoted", "stop", "zebra"}) {
    EXPECT_EQ(paths_for(word), both) << word;
  }
  for (const char* hidden : {"secretcode", "hiddenstyle", "quot", "eacute", "li", "h2"}) {
    EXPECT_EQ(paths_for(hidden), std::set<std::string>{}) << hidden;
  }
  const json hit = h.call("search_notes", {{"query", "zebra"}}).json()[0];
  EXPECT_NE(hit["snippet"].get<std::string>().find("if x < 3 then stop; <mark>zebra</mark>"), std::string::npos) << hit;

  // Weekend shopping milk eggs café & "quoted" if x < 3 then stop; zebra
  for (const auto& note : h.call("list_notes").notes()) {
    EXPECT_EQ(note["words"], 14) << note["path"];
    EXPECT_TRUE(note["body_start"].get<std::string>().starts_with("Weekend shopping\nmilk\neggs\ncaf\u00e9 & \"quoted\"\nif x < 3"))
        << note["body_start"];
  }
}

// A note is linked to by its path without ".html" or with it, the targets
// get_broken_links counts as resolved; the text passed is the path without it.
TEST_F(IndexQuestions, BacklinksFollowTheBrokenLinkRule) {
  EXPECT_EQ(h.call("get_backlinks", {{"target", "beta"}}).json(), json({"alpha.html"}));
  EXPECT_EQ(h.call("get_backlinks", {{"target", "gamma"}}).json(), json({"alpha.html"}));
  EXPECT_EQ(h.call("get_backlinks", {{"target", "beta.html"}}).json(), json::array());
  EXPECT_EQ(h.call("get_backlinks", {{"target", "Gamma"}}).json(), json::array());
}

TEST_F(IndexQuestions, BrokenLinksNameNoNote) {
  EXPECT_EQ(h.call("get_broken_links").text, R"([{"source_path":"alpha.html","target_name":"nowhere"}])");
}

TEST(IndexQuestionsWithoutVault, WantAVault) {
  Harness h;
  EXPECT_EQ(h.call("search_notes", {{"query", "x"}}).text, "Invalid vault path: No vault open");
  EXPECT_EQ(h.call("get_backlinks", {{"target", "x"}}).text, "Invalid vault path: No vault open");
  EXPECT_EQ(h.call("get_broken_links").text, "Invalid vault path: No vault open");
}

}  // namespace
}  // namespace brenik::app
