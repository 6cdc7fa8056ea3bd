// The scan of open_vault: brings the index up to date with every note file.
//
// Files are read and parsed on several threads while the calling thread
// writes on the one connection. A note whose row (every column but `created`)
// and links already hold what would be written is not written again, so an
// unchanged vault opens without writing. Files that cannot be read, parsed or
// indexed are skipped silently; rows of files that are gone stay.
//
// A ScanMemo remembers, between scans in one process, each note file's
// identity and times together with a digest of the row it was found to
// match. A file whose identity, size, modification and change times are as
// remembered, and whose row still has the remembered digest, already matches
// its row and is not read or parsed again (the note windows of one session
// each open the vault anew). Nothing of it is stored on disk. Safe to share
// between threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "brenik/vault/db.h"

namespace brenik::app {

struct ScanCounts {
  std::size_t files = 0;    // note files found and taken into account
  std::size_t parsed = 0;   // read and parsed (the others matched the memo)
  std::size_t written = 0;  // rows written because they differed
  bool rows_reused = false; // unchanged_rows holds the index as read
};

// What identifies one version of a file's content: a change of content
// always changes the change time, which no program can set back.
struct FileSignature {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileSignature&) const = default;
};

class ScanMemo {
 public:
  // A file changed less than `settle` before it was read is not remembered:
  // file times tick coarsely, so a second write within the same tick could
  // leave size and times as they were.
  explicit ScanMemo(std::chrono::nanoseconds settle = std::chrono::seconds(3)) : settle_(settle) {}
  std::chrono::nanoseconds settle() const { return settle_; }

  struct Entry {
    FileSignature file;
    std::uint64_t row = 0;  // digest of the row the file matched
  };
  using Notes = std::unordered_map<std::string, Entry>;  // by index key

  // A copy of what is remembered for the vault opened as root.
  Notes recall(const std::string& root) const;
  void remember(const std::string& root, Notes notes);

 private:
  std::chrono::nanoseconds settle_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Notes> vaults_;
};

// memo may be null: every file is then read and parsed. When the scan wrote
// nothing, the rows it read at its start are what the index holds (apart from
// what other writers did meanwhile, as after any listing): they are handed
// back in unchanged_rows, newest modified first, and rows_reused is set, so
// the caller need not read them all again.
ScanCounts scan_vault(vault::VaultDb& db, const std::filesystem::path& root, ScanMemo* memo = nullptr,
                      std::vector<vault::NoteRecord>* unchanged_rows = nullptr);

}  // namespace brenik::app
