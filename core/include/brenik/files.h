// File operations both programs need to be exact about: replacing a file's
// whole content so that a crash, a full disk or a killed process never leaves
// it cut short (readers see the old text or the new), and renaming without
// ever replacing what is at the destination.
//
// The new text goes to a temporary file beside the file that is replaced
// (a short hidden name of fixed length that no note walker takes), is
// flushed, and is renamed over it.
// Safe from any thread; two writers of one file at once each leave a whole
// text (the last rename wins).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "brenik/error.h"

namespace brenik::files {

// The largest note file either program reads. A larger one is refused by
// reads and skipped by walks: one such file must never exhaust the memory of
// a command, a worker or the indexing thread.
inline constexpr std::uint64_t kMaxNoteBytes = std::uint64_t{64} << 20;

// A note file's bytes (not checked for UTF-8). Only a regular file, links
// followed, is opened and read, so a FIFO or device named like a note never
// blocks; a folder fails with Io EISDIR, anything else that is no regular file
// with Io "{path} is not a regular file". A file over kMaxNoteBytes fails with
// Io "note file too large: {path} ({size} bytes)", whatever size the file
// system reports and however the file grows while it is read: memory follows
// what is read, up to the cap, never the reported size.
Result<std::string> read_note_file(const std::filesystem::path& path);

// read_note_file's refusals, for walks that only look at a stat: Io "note
// file too large: {path} ({size} bytes)" and Io "{path} is not a regular file".
BrenikError too_large(const std::filesystem::path& path, std::uint64_t size);
BrenikError not_regular(const std::filesystem::path& path);
// The error is read_note_file's refusal of a file over kMaxNoteBytes.
bool is_too_large(const BrenikError& error);
// The line a walk writes (with a line feed) when it skips such a file, with
// terminal control in the file's name shown escaped (terminal_safe).
std::string skipped_line(const BrenikError& error);

// A short text that names a file's content: equal for equal bytes, and
// different (short of a deliberate collision) for any change. A program
// holding what it last read or wrote compares it with the file's present
// state before it replaces the file. Stable across processes and runs.
std::string content_state(std::string_view bytes);

// Writes text as the whole content of file. An existing file keeps its
// permission bits and, where the program may set it, its owner; a symbolic
// link keeps pointing where it did and the file it leads to is the one
// replaced. The file, when it exists, must be a regular file (callers refuse
// anything else with their own wording); the folder must exist. On failure
// the old content is untouched and no temporary file is left.
Status replace_contents(const std::filesystem::path& file, std::string_view text);

// Renames from to to, failing with Io EEXIST when anything is at to. Where
// the file system cannot rename exclusively (EINVAL, ENOSYS), a file is moved
// by link and unlink, and a folder by a check followed by a plain rename (so
// is a file where the file system has no hard links either: EPERM).
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The same primitives on an entry `name` (one component) of a folder open as
// a descriptor, so no link on the way can move the write elsewhere between a
// check and the write. Failures are Io with errno.
//
// replace_at: `name` is a regular file or missing; a file is replaced by a
// temporary one renamed over it, keeping mode and (where permitted) owner.
Status replace_at(int dir, const std::string& name, std::string_view text);
// create_at: a new file made whole (written to a temporary file, then linked
// into place without replacing): Io EEXIST when anything, a dangling link too,
// is at `name`; on any failure nothing is left under `name`. Where the file
// system has neither an exclusive rename nor hard links (several FUSE mounts),
// the file is made exclusively (O_EXCL) and written in place instead, with
// the same EEXIST.
Status create_at(int dir, const std::string& name, std::string_view text);
// create_at in three steps, for a caller that makes many new files durable
// at once: write each aside, sync them all, put each in place, then sync each
// folder once. Syncing files written together costs a fraction of syncing
// each as it is written, and a folder sync covers every name put in it.
//
// write_aside: text in a new temporary file in dir, whose name it returns,
// for a new file `name`: Io EEXIST when anything, a dangling link too, is at
// `name` already. Its write to disk is started, not waited for. Removed again
// on failure.
Result<std::string> write_aside(int dir, const std::string& name, std::string_view text);
// sync_aside: the temporary file's text is on disk.
Status sync_aside(int dir, const std::string& temp);
// place_aside: the synced temporary file linked into place as `name` without
// replacing: Io EEXIST when anything, a dangling link too, is at `name`. The
// temporary name is gone afterwards either way, and `name` holds the whole
// text or nothing; it lasts through a crash once the folder is synced.
Status place_aside(int dir, const std::string& temp, const std::string& name);
// sync_folder: names put in dir last through a crash. A failure is ignored:
// it loses nothing that was written.
void sync_folder(int dir);
// rename_at: as rename_no_replace, between two open folders.
Status rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to);
// remove_tree_at: removes a folder with everything in it, or the entry itself
// when it is a file or a symbolic link; links met inside are removed, never
// followed. What was removed before a failure stays removed.
Status remove_tree_at(int dir, const std::string& name);

// Whether the file system of the open folder dir ignores letter case in names
// (exFAT, FAT, some network mounts): a temporary file is made there and its
// twin in capitals looked up. Fails when no file can be made there.
Result<bool> ignores_case(int dir);

// Whether a file name is one of the temporary names above.
bool is_temporary_name(std::string_view name);
// Removes the temporary files of replacements still running in this process.
// Safe to call from a signal handler (it only unlinks).
void remove_pending_temporaries() noexcept;
// Removes temporary files older than max_age_seconds left (by a killed
// process) in root and the folders under it that are not hidden, never
// following a link. Returns how many were removed; errors are skipped.
std::size_t sweep_stale_temporaries(const std::filesystem::path& root, long max_age_seconds = 3600);

}  // namespace brenik::files
