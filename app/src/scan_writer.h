// The scan's writer: collects what the scan found and commits it a batch at
// a time on the scan's one connection. Used by the scan's writing thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "brenik/vault/db.h"
#include "brenik/vault/sqlite.h"

namespace brenik::app::scanning {

// One file of the walk, as a worker left it.
struct ScannedFile {
  std::string key;
  std::optional<vault::FileStamp> stamp;  // taken before the read, kept when the file had settled
  std::optional<vault::ParsedNote> note;  // read and parsed
  std::string body_text;
  vault::NoteCover cover;
  std::set<std::string> links;
  vault::NoteSummary summary;  // without the row's id and first `created`
  bool unusable = false;       // no note: not read and parsed, and never will be as it stands
};

// Rows are written in batches (ScanOptions::batch), each in one transaction.
// Each row is written once without a savepoint of its own. A batch that fails
// is rolled back and written again note by note, each note atomic, so one
// note that cannot be written costs only itself.
class Writer {
 public:
  // listed, when given, receives the summary of every row written, with its id
  // and kept `created`, once committed.
  Writer(vault::VaultDb& db, std::size_t batch, std::vector<vault::NoteSummary>* listed)
      : db_(db), batch_(std::max<std::size_t>(batch, 1)), listed_(listed) {}

  // The note's rows are staged at once and written with their stage, so the
  // writing overlaps the reading of the notes after it; the batch keeps the
  // note until its commit, for its stamp and for the note-by-note retry.
  void note(ScannedFile f);
  void stamp(vault::FileStamp s);
  void drop_stamp(std::string key);
  // The note's row and links go (its stamp with them).
  void remove(std::string key);

  void flush();

  std::size_t written() const { return written_; }
  bool wrote() const { return flushed_; }
  const std::unordered_set<std::string>& stamped() const { return stamped_; }
  // Rows removed, once committed.
  const std::unordered_set<std::string>& removed() const { return removed_; }

 private:
  void flush_when_full();
  bool begin();
  // False once anything failed: the batch is then written note by note.
  bool stage(const ScannedFile& f);
  bool commit_batch();
  void write_one_by_one();
  void list(const ScannedFile& f, const vault::NoteRecord& stored);

  vault::VaultDb& db_;
  const std::size_t batch_;
  std::vector<vault::NoteSummary>* listed_;
  std::optional<vault::sql::Transaction> tx_;  // the batch's, open from its first note
  // When the last batch committed, if one did.
  std::optional<std::chrono::steady_clock::time_point> committed_;
  bool staging_ = true;  // nothing of the batch has failed yet
  std::vector<ScannedFile> notes_;
  std::vector<vault::FileStamp> stamps_;
  std::vector<std::string> drops_;
  std::vector<std::string> removals_;
  std::size_t bytes_ = 0;  // note text held by notes_
  std::size_t written_ = 0;
  bool flushed_ = false;
  std::unordered_set<std::string> stamped_;
  std::unordered_set<std::string> removed_;
};

}  // namespace brenik::app::scanning
