/*
 * Tests change_under_write_lock, which runs a NoteChange's file step and then its index step
 * against a VaultDb, and the outcome it reports in each case. The cases are: a committed change,
 * saved files with an index warning, an all-or-nothing change undone, a file failure that leaves
 * the index untouched, and a corrupt index rebuilt through IndexHeal. The fixture opens a vault in
 * a temporary directory with one indexed, stamped note titled "Old", and sets flags when the file
 * and undo callbacks run.
 */
#include "brenik/vault/locked_write.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace brenik::vault {
namespace {

NoteMeta meta_titled(const std::string& title) {
  NoteMeta m;
  m.version = "1";
  m.title = title;
  m.created = "2024-01-01T00:00:00+00:00";
  m.modified = "2024-01-02T00:00:00+00:00";
  return m;
}

FileStamp stamp_of(const std::string& path) {
  FileStamp s;
  s.path = path;
  // The device and inode numbers are fixed; the tests only check whether a stamp exists.
  s.device = 1;
  s.inode = 2;
  return s;
}

// A vault with one indexed, stamped note, and a change to it whose parts say
// what became of them.
class LockedWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = VaultDb::open(dir_.path().string());
    ASSERT_TRUE(opened);
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(db_->upsert_note("n.html", meta_titled("Old"), "old", {}, {}));
    ASSERT_TRUE(db_->put_file_stamp(stamp_of("n.html")));
  }

  std::string title_in_index() {
    auto row = db_->get_note("n.html");
    // "(none)" covers both a failed lookup and a missing row.
    return row && *row ? (*row)->title : "(none)";
  }
  bool stamped() {
    auto stamps = db_->list_file_stamps();
    return stamps && !stamps->empty();
  }
  NoteChange change(Status index_result, bool with_undo = false) {
    NoteChange c;
    c.files = [this] {
      file_changed_ = true;
      return Status{};
    };
    // The index step always writes the "New" row first and then returns the chosen result, so a
    // failure happens after a write inside the step.
    c.index = [this, index_result](VaultDb& db) -> Status {
      // The row is written, then the index fails, as a full disk fails the commit.
      if (auto s = db.upsert_note("n.html", meta_titled("New"), "new", {}, {}); !s) return s;
      return index_result;
    };
    if (with_undo) c.undo = [this] { undone_ = true; };
    c.paths = {"n.html"};
    return c;
  }

  testing::TempDir dir_;
  std::optional<VaultDb> db_;
  bool file_changed_ = false;
  bool undone_ = false;
};

TEST_F(LockedWriteTest, AnIndexThatTakesTheChangeCommitsIt) {
  auto done = change_under_write_lock(*db_, change(Status{}));
  ASSERT_TRUE(done) << done.error().display();
  // Success without a warning is an empty optional inside the result.
  EXPECT_FALSE(done->has_value()) << "no warning";
  EXPECT_EQ(title_in_index(), "New");
  EXPECT_FALSE(stamped()) << "a written row drops its stamp";
}

TEST_F(LockedWriteTest, FilesThatChangedWhileTheIndexFailedAreADoneChangeWithAWarning) {
  const BrenikError full = BrenikError::io_message("database or disk is full", ENOSPC);
  auto done = change_under_write_lock(*db_, change(fail(full)));
  ASSERT_TRUE(done) << done.error().display();
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ(**done,
            "The change to n.html is saved, but the index could not be updated (database or disk is full); it will "
            "catch up at the next open or reindex");
  EXPECT_TRUE(file_changed_);
  // The callback wrote "New", yet "Old" remains, so the index step's writes are rolled back when
  // it fails.
  EXPECT_EQ(title_in_index(), "Old") << "the index holds what it held";
  EXPECT_FALSE(stamped()) << "the stamp goes, so the next open reads the note again";
}

TEST_F(LockedWriteTest, AnAllOrNothingChangeIsUndoneWhenTheIndexFails) {
  const BrenikError full = BrenikError::io_message("database or disk is full", ENOSPC);
  auto done = change_under_write_lock(*db_, change(fail(full), true));
  ASSERT_FALSE(done);
  // The index error comes back unchanged, and undo has run.
  EXPECT_EQ(done.error(), full);
  EXPECT_TRUE(undone_);
  EXPECT_EQ(title_in_index(), "Old");
}

TEST_F(LockedWriteTest, FilesThatCannotChangeEndTheChangeWithNothingIndexed) {
  NoteChange c = change(Status{});
  // With the file step failing, the index step never runs, so both the title and the stamp stay as
  // they were.
  c.files = [] { return Status(fail(BrenikError::io(EACCES))); };
  auto done = change_under_write_lock(*db_, c);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().os_error(), EACCES);
  EXPECT_EQ(title_in_index(), "Old");
  EXPECT_TRUE(stamped());
}

TEST_F(LockedWriteTest, ADamagedIndexIsHealedAndTheChangeStands) {
  // The heal gets the vault directory and a rebuild callback that writes the note as read from its
  // file.
  const IndexHeal heal{dir_.path().string(), [](VaultDb& db) -> Status {
                         return db.upsert_note("n.html", meta_titled("Rebuilt"), "from the file", {}, {});
                       }};
  auto done = change_under_write_lock(
      *db_, change(fail(BrenikError::database(SQLITE_CORRUPT, "database disk image is malformed"))), &heal);
  ASSERT_TRUE(done) << done.error().display();
  // A successful heal leaves no warning.
  EXPECT_FALSE(done->has_value());
  EXPECT_EQ(title_in_index(), "Rebuilt") << "db is the healed index";
}

}  // namespace
}  // namespace brenik::vault
