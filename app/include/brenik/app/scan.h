// The scan of open_vault: brings the index up to date with every note file.
//
// Files are read and parsed on several threads while the calling thread
// writes on the one connection, a batch of notes per transaction. A note
// whose row (every column but `created`) and links already hold what would
// be written is not written again, so an unchanged vault opens without
// writing. Files that cannot be read, parsed or indexed are skipped silently,
// except a file too large to be a note (over files::kMaxNoteBytes) and a file
// whose name is not valid UTF-8, which get one warning line on standard error
// each; no exception ends the scan. Rows of files that are gone stay.
//
// File stamps (the table `file_stamps` of the index) spare an unchanged file
// its read: a stamp holds the file's identity, size, modification and change
// times as they were when the file was read, and a digest of the row it was
// found to match. A file whose stat equals its stamp, and whose row still has
// the stamp's digest, is taken as indexed. Nobody else has to keep stamps:
// every write of a file moves its change time, which no program can set
// back, and any writer of a row (the watcher, a command, the command-line
// tool) changes the row's digest unless it wrote the very same row. Stamps
// are not used on file systems that keep no change time of their own.
//
// Call from one thread per connection; the scan starts and ends its own
// worker threads.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brenik/vault/db.h"

namespace brenik::app {

struct ScanCounts {
  std::size_t files = 0;    // note files found and taken into account
  std::size_t parsed = 0;   // read and parsed (the others matched their stamps)
  std::size_t written = 0;  // rows written because they differed
  bool rows_reused = false; // rows holds the index as the scan left it
  // The index turned out damaged when the scan read it; nothing was written.
  std::optional<BrenikError> damage;
};

struct ScanOptions {
  // A file changed less than this before the scan is not stamped: file times
  // tick coarsely, so a second write within the same tick could leave size
  // and times as they were.
  std::chrono::nanoseconds settle = std::chrono::seconds(3);
};

// The rows the scan read at its start, with the rows it wrote in their
// place, are what the index holds (apart from what other writers did
// meanwhile, as after any listing): they are handed back in rows, newest
// modified first, and rows_reused is set, so the caller need not read them
// all again. When a batch had to be written note by note, rows_reused stays
// unset and rows untouched.
// Whether stamps can be trusted on the file system of root: FAT, exFAT and
// FUSE keep no change time a program cannot set.
bool keeps_change_times(const std::filesystem::path& root);
// The file's stamp as a stat (links followed) gives it now, without a digest;
// nullopt when it cannot be stat'ed.
std::optional<vault::FileStamp> stat_stamp(const std::filesystem::path& file, std::string key);
// The same from a stat already taken.
vault::FileStamp stamp_of(const struct stat& st, std::string key);
// The same file, unchanged: identity, size and both times equal.
bool same_file(const vault::FileStamp& a, const vault::FileStamp& b);

ScanCounts scan_vault(vault::VaultDb& db, const std::filesystem::path& root, const ScanOptions& options = {},
                      std::vector<vault::NoteRecord>* rows = nullptr);

}  // namespace brenik::app
