#include "scan_writer.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace brenik::app::scanning {
namespace {

// A batch also ends at this many bytes of note text, so large notes never
// pile up in memory.
constexpr std::size_t kBatchBytes = std::size_t{32} << 20;
// Between two batches the lock is left free this long, for a writer waiting
// for it (a save from the command line) to take it: the next batch's notes are
// ready at once, and the scan would otherwise take the lock straight back
// until its end. The index's connections try for a lock every millisecond.
constexpr auto kPauseBetweenBatches = std::chrono::milliseconds(10);

// The file's stamp, summarising the row as stored. Written after the row,
// whose write drops any stamp of its path.
std::optional<vault::FileStamp> stamp_of_row(const ScannedFile& f, const vault::NoteRecord& stored) {
  if (!f.stamp) return std::nullopt;
  vault::FileStamp stamp = *f.stamp;
  stamp.note = f.summary;
  stamp.note.created = stored.created;
  return stamp;
}

}  // namespace

void Writer::note(ScannedFile f) {
  if (staging_) staging_ = stage(f);
  bytes_ += f.body_text.size();
  notes_.push_back(std::move(f));
  flush_when_full();
}

void Writer::stamp(vault::FileStamp s) {
  stamps_.push_back(std::move(s));
  flush_when_full();
}

void Writer::drop_stamp(std::string key) {
  drops_.push_back(std::move(key));
  flush_when_full();
}

void Writer::remove(std::string key) {
  removals_.push_back(std::move(key));
  flush_when_full();
}

void Writer::flush() {
  if (notes_.empty() && stamps_.empty() && drops_.empty() && removals_.empty()) return;
  flushed_ = true;
  if (!commit_batch()) {
    tx_.reset();  // rolled back, the stage with it
    write_one_by_one();
  }
  tx_.reset();
  staging_ = true;
  notes_.clear();
  stamps_.clear();
  drops_.clear();
  removals_.clear();
  bytes_ = 0;
}

void Writer::flush_when_full() {
  if (notes_.size() + stamps_.size() + drops_.size() + removals_.size() >= batch_ || bytes_ >= kBatchBytes) {
    flush();
  }
}

void Writer::list(const ScannedFile& f, const vault::NoteRecord& stored) {
  if (listed_ == nullptr) return;
  vault::NoteSummary& n = listed_->emplace_back(f.summary);
  n.id = stored.id;
  n.created = stored.created;
}

bool Writer::begin() {
  if (tx_) return true;
  if (committed_) std::this_thread::sleep_until(*committed_ + kPauseBetweenBatches);
  auto tx = vault::sql::Transaction::begin_immediate(db_.conn());
  if (!tx) return false;
  tx_.emplace(std::move(*tx));
  return true;
}

bool Writer::stage(const ScannedFile& f) {
  if (!begin()) return false;
  const vault::ParsedNote& n = *f.note;
  return bool(db_.stage_note(f.key, n.meta, f.body_text, n.links, f.cover));
}

// The last stage, then each row's stamp after it, the other stamps, the
// rows that go, and the commit.
bool Writer::commit_batch() {
  if (!staging_ || !begin()) return false;
  if (!db_.write_staged_notes()) return false;
  std::vector<vault::NoteRecord> stored(notes_.size());
  for (std::size_t i = 0; i < notes_.size(); ++i) {
    const ScannedFile& f = notes_[i];
    auto row = db_.stored_id_and_created(f.key);
    if (!row) return false;
    stored[i].id = row->first;
    stored[i].created = std::move(row->second);
    if (auto stamp = stamp_of_row(f, stored[i]); stamp && !db_.put_file_stamp(*stamp)) return false;
  }
  for (const auto& s : stamps_) {
    if (!db_.put_file_stamp(s)) return false;
  }
  for (const auto& key : drops_) {
    if (!db_.remove_file_stamp(key)) return false;
  }
  for (const auto& key : removals_) {
    if (!db_.remove_note(key)) return false;
  }
  if (!tx_->commit()) return false;
  tx_.reset();
  committed_ = std::chrono::steady_clock::now();
  written_ += notes_.size();
  for (std::size_t i = 0; i < notes_.size(); ++i) {
    if (notes_[i].stamp) stamped_.insert(notes_[i].key);
    list(notes_[i], stored[i]);
  }
  for (const auto& s : stamps_) stamped_.insert(s.path);
  removed_.insert(removals_.begin(), removals_.end());
  return true;
}

void Writer::write_one_by_one() {
  // A stamp is only kept beside a row that was written.
  for (const auto& f : notes_) {
    const vault::ParsedNote& n = *f.note;
    vault::NoteRecord stored;
    if (!db_.upsert_note(f.key, n.meta, f.body_text, n.links, f.cover, &stored)) continue;
    ++written_;
    list(f, stored);
    if (auto stamp = stamp_of_row(f, stored); stamp && db_.put_file_stamp(*stamp)) stamped_.insert(f.key);
  }
  for (const auto& s : stamps_) {
    if (db_.put_file_stamp(s)) stamped_.insert(s.path);
  }
  for (const auto& key : drops_) (void)db_.remove_file_stamp(key);
  for (const auto& key : removals_) {
    if (db_.remove_note(key)) removed_.insert(key);
  }
}

}  // namespace brenik::app::scanning
