// The scan of open_vault: brings the index up to date with every note file.
//
// Files are stat'ed against their stamps, and those that changed read and
// parsed, on several threads while the calling thread writes on the one
// connection, a batch of notes per transaction. A note
// whose row (every column but `created`) and links already hold what would
// be written is not written again, so an unchanged vault opens without
// writing. Files that cannot be read, parsed or indexed are skipped silently,
// except what can never be a note as it stands (a file too large, over
// files::kMaxNoteBytes; a file that is not UTF-8; a note name on something
// other than a regular file or a link; a file whose name is not valid UTF-8)
// and a folder the walk cannot open (its path too long, say), which get one
// warning line on standard error each; no exception ends the scan.
//
// The rows and links of notes whose files are gone go, with the rest of the
// scan's writes: a row the walk did not meet is dropped when a stat of its
// file finds nothing there (so rows of files the walk leaves out on purpose,
// in hidden folders or through links, and of files below a folder it could
// not open, stay). The row of a file that, as it stands, is no note (not
// UTF-8, over the cap, no regular file) goes too, as a rebuild would leave it
// out; the row of a file that could not be read for any other reason (a read
// error, too long a path) stays until the file reads again.
//
// File stamps (the table `file_stamps` of the index) spare an unchanged file
// its read: a stamp holds the file's identity, size, modification and change
// times as they were when the file was read, and the summary of its row (what
// the notes list shows). A file whose stat equals its stamp is taken as
// indexed. Nobody else has to keep stamps: every write of a file moves its
// change time, which no program can set back, and any write of a row or its
// links drops the row's stamp (triggers of the schema), whoever writes. Stamps
// are not used on file systems that keep no change time of their own.
//
// The rows' paths and the stamps are read while the files are walked and
// stat'ed, a large index on several read-only connections at once, each a
// range of paths; the comparison waits for both.
//
// Call from one thread per connection; the scan starts and ends its own
// worker threads and connections.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "brenik/vault/db.h"

namespace brenik::app {

struct ScanCounts {
  std::size_t files = 0;    // note files found and taken into account
  std::size_t parsed = 0;   // read and parsed (the others matched their stamps)
  std::size_t written = 0;  // rows written because they differed
  std::size_t removed = 0;  // rows dropped: their files are gone or are no notes
  // The index turned out damaged when the scan read it; nothing was written.
  std::optional<BrenikError> damage;
};

struct ScanOptions {
  // A file changed less than this before the scan is not stamped: file times
  // tick coarsely, so a second write within the same tick could leave size
  // and times as they were.
  std::chrono::nanoseconds settle = std::chrono::seconds(3);
  // The index is read on up to six connections at once, each reading the
  // rows and stamps of at least this many paths.
  std::size_t rows_per_range = 8192;
  // Rows are committed this many notes at a time: every commit makes the
  // full-text index write out and later merge a segment of its own (batches
  // of 500 made a 100,000-note first open take 40% longer), while the lock
  // other writers wait for stays held about a second at most.
  std::size_t batch = 5000;
};

// Whether stamps can be trusted on the file system of root: FAT, exFAT and
// FUSE keep no change time a program cannot set.
bool keeps_change_times(const std::filesystem::path& root);
// The file's stamp as a stat (links followed) gives it now, without a summary;
// nullopt when it cannot be stat'ed.
std::optional<vault::FileStamp> stat_stamp(const std::filesystem::path& file, std::string key);
// The same from a stat already taken.
vault::FileStamp stamp_of(const struct stat& st, std::string key);
// The same file, unchanged: identity, size and both times equal.
bool same_file(const vault::FileStamp& a, const vault::FileStamp& b);

// What the walk of the scan passed over that a person should hear of.
struct PassedOver {
  std::string rel;  // relative to root, bytes as listed ("" for root itself)
  // The errno of a folder that could not be opened or read to its end; 0 for
  // a note name on something other than a regular file or a link.
  int error = 0;
};

// The walk of collect_html_files, handing over each note file's path
// relative to root ("folder/note.html"), in the same order; stops when visit
// returns false. passed_over, when given, hears of each folder that could
// not be listed (one gone meanwhile aside) and of each note name on a FIFO,
// socket or device.
void walk_note_names(const std::filesystem::path& root, const std::function<bool(std::string&&)>& visit,
                     const std::function<void(PassedOver&&)>& passed_over = {});

// Runs work on a thread of its own, or here and now where no thread can be
// started; work must not throw. The thread is joined at the latest when the
// result is dropped.
template <class Work>
std::jthread beside(Work&& work) {
  try {
    return std::jthread(work);  // a copy: work stays whole for the fallback
  } catch (const std::system_error&) {
    work();
    return {};
  }
}

// listed, when given, receives the notes list as list_summaries would give it
// once the scan is done (apart from what other writers did meanwhile, as
// after any listing), built from what the scan read anyway.
ScanCounts scan_vault(vault::VaultDb& db, const std::filesystem::path& root, const ScanOptions& options = {},
                      std::vector<vault::NoteSummary>* listed = nullptr);

// Copies what the write-ahead log holds into the index file, without waiting
// for any reader or writer. A scan that wrote leaves its rows in the log;
// readers find pages there more slowly the longer it grows.
void checkpoint_index(vault::VaultDb& db);

// The notes list as the page gets it, newest modified first (ties by age of
// the row): each note from its stamp where one stands for the row, from the
// row's body text where none does. No body is read for a stamped note, so an
// unchanged vault lists from small rows.
Result<std::vector<vault::NoteSummary>> list_summaries(vault::VaultDb& db);

}  // namespace brenik::app
