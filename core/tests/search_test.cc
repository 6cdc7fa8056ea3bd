#include "brenik/vault/search.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <string>
#include <vector>

#include "brenik/vault/sqlite.h"
#include "temp_dir.h"

namespace brenik::vault {
namespace {

using testing::TempDir;

NoteMeta meta(std::string title, std::vector<std::string> tags = {}) {
  NoteMeta m;
  m.version = "1";
  m.title = std::move(title);
  m.created = "2024-01-01T00:00:00+00:00";
  m.modified = "2024-01-01T00:00:00+00:00";
  m.tags = std::move(tags);
  return m;
}

// A hit as the page shows it.
std::vector<std::string> shown(const std::vector<SearchResult>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.path + " | " + h.title + " | " + h.snippet);
  return out;
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = VaultDb::open(dir_.path().string());
    ASSERT_TRUE(db) << db.error().display();
    db_.emplace(std::move(*db));
  }
  void put(const std::string& path, const std::string& title, const std::string& body,
           std::vector<std::string> tags = {}) {
    auto s = db_->upsert_note(path, meta(title, std::move(tags)), body, {}, {});
    ASSERT_TRUE(s) << s.error().display();
  }
  // Notes that rank alike by the hundred, so the best fifty are decided by
  // id among equal ranks, across ranges; a few rank apart, and removed ones
  // leave gaps in the ids.
  void fill() {
    ASSERT_TRUE(sql::exec(db_->conn(), "BEGIN"));
    for (int i = 0; i < 240; ++i) {
      std::string body = i % 3 == 0 ? "alpha beta common words here" : "gamma common delta words there";
      if (i % 37 == 5) body = "common common rare " + body;
      if (i % 53 == 7) body += " commonplace";
      put(fmt::format("n{:03}.html", i), i % 11 == 0 ? "Common heading" : fmt::format("Note {}", i), body,
          i % 17 == 0 ? std::vector<std::string>{"tagone"} : std::vector<std::string>{});
    }
    for (int i : {0, 1, 2, 29, 30, 31, 100, 239}) ASSERT_TRUE(db_->remove_note(fmt::format("n{:03}.html", i)));
    ASSERT_TRUE(sql::exec(db_->conn(), "COMMIT"));
  }
  SearchReaders readers() {
    auto r = SearchReaders::open(db_->index_file());
    EXPECT_TRUE(r) << r.error().display();
    return std::move(r).value();
  }
  TempDir dir_;
  std::optional<VaultDb> db_;
};

const char* const kQueries[] = {
    "common",  "comm*", "\"alpha beta\"", "beta common*", "rare", "title: heading", "tagone",
    "absent",  "commonplace OR rare", "\"common\" \"words\"*",
};
const std::size_t kParts[] = {1, 2, 3, 7, 8, 1000};

TEST_F(SearchTest, TheHitsOfOneSearchInItsOrderWithItsSnippets) {
  fill();
  // The fixture's point: among the best fifty, runs of equal ranks whose
  // ids spread over every range.
  auto ranked = db_->search_ids("common", 0, 1000).value();
  ASSERT_EQ(ranked.size(), 50u);
  EXPECT_EQ(ranked[7].rank, ranked[26].rank);
  EXPECT_GT(ranked[26].id - ranked[7].id, 200);
  EXPECT_EQ(ranked[28].rank, ranked[49].rank);

  SearchReaders r = readers();
  for (const char* query : kQueries) {
    const auto alone = shown(db_->search(query).value());
    for (std::size_t parts : kParts) {
      auto hits = r.search(query, parts);
      ASSERT_TRUE(hits) << query << " in " << parts << ": " << hits.error().display();
      EXPECT_EQ(shown(*hits), alone) << query << " in " << parts;
    }
  }
}

TEST_F(SearchTest, IdsAtTheEndsOfTheirRangeAreCutWithoutOverflow) {
  for (std::int64_t id : {std::int64_t{-9000000000000000000}, std::int64_t{-3}, std::int64_t{4},
                          std::int64_t{9223372036854775806}, std::int64_t{9223372036854775807}}) {
    auto stmt = sql::Statement::prepare(
        db_->conn(), "INSERT INTO notes (id, path, title, body_text) VALUES (?1, ?2, 'T', 'edge words')");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, id));
    ASSERT_TRUE(stmt->bind(2, fmt::format("{}.html", id)));
    ASSERT_TRUE(stmt->run());
  }
  SearchReaders r = readers();
  const auto alone = shown(db_->search("edge").value());
  ASSERT_EQ(alone.size(), 5u);
  for (std::size_t parts : kParts) EXPECT_EQ(shown(r.search("edge", parts).value()), alone) << parts;
}

TEST_F(SearchTest, QueriesFailAsOneSearchFails) {
  SearchReaders r = readers();
  for (bool filled : {false, true}) {
    if (filled) fill();
    for (const char* query : {"\"", "AND", "(text", "text NEAR(", "nosuchcolumn: text"}) {
      auto alone = db_->search(query);
      ASSERT_FALSE(alone) << query;
      auto hits = r.search(query, 4);
      ASSERT_FALSE(hits) << query << (filled ? " filled" : " empty");
      EXPECT_EQ(hits.error().display(), alone.error().display());
    }
  }
  // The readers are usable after a failure.
  EXPECT_EQ(r.search("rare", 4).value().size(), db_->search("rare").value().size());
}

TEST_F(SearchTest, ASearchBesideAnOpenWriteSeesTheLastCommit) {
  fill();
  SearchReaders r = readers();
  const auto before = shown(db_->search("rare").value());
  auto tx = sql::Transaction::begin_immediate(db_->conn());
  ASSERT_TRUE(tx);
  put("late.html", "Late", "rare rare rare rare");
  EXPECT_EQ(shown(r.search("rare", 4).value()), before);
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(r.search("rare", 4).value().at(0).path, "late.html");
}

TEST_F(SearchTest, ReadersThatCannotBeOpenedAreRefused) {
  EXPECT_FALSE(SearchReaders::open(""));
  EXPECT_FALSE(SearchReaders::open((dir_.path() / "none.db").string()));
}

// Whatever the log held when the first reader began, a reader joins only at
// the moment the first one reads, never after a commit that came between.
TEST_F(SearchTest, ASharedReadSeesOneMoment) {
  struct Case {
    const char* name;
    bool log_has_commits;  // a commit since the log was made, before the first read
    bool commit_between;   // a commit after the first read, before the join
    bool joins;
  };
  const Case cases[] = {
      {"log with commits, commit between", true, true, true},
      {"log with commits, nothing between", true, false, true},
      {"empty log, commit between", false, true, false},
      {"empty log, nothing between", false, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(fmt::format("base{}.html", n++), "Base", "words");
    // Closing every connection folds the log into the index and removes it.
    db_.reset();
    auto db = VaultDb::open(dir_.path().string());
    ASSERT_TRUE(db);
    db_.emplace(std::move(*db));
    if (c.log_has_commits) put(fmt::format("logged{}.html", n++), "Logged", "words");
    auto first = VaultDb::open_reader(db_->index_file());
    auto second = VaultDb::open_reader(db_->index_file());
    ASSERT_TRUE(first && second);
    const std::int64_t count = second->count_notes().value();  // its read since it was opened
    {
      auto shared = SharedRead::begin(*first);
      ASSERT_TRUE(shared) << shared.error().display();
      if (c.commit_between) put(fmt::format("between{}.html", n++), "Between", "words");
      const bool joined = shared->join(*second);
      EXPECT_EQ(joined, c.joins);
      if (joined) {
        EXPECT_EQ(second->count_notes().value(), count);
      }
      EXPECT_EQ(first->count_notes().value(), count);
    }
    EXPECT_EQ(second->count_notes().value(), count + (c.commit_between ? 1 : 0));
  }
}

}  // namespace
}  // namespace brenik::vault
