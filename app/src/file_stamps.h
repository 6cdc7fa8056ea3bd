// The scan's file stamps, as the scan and the notes list read them: a file's
// identity, size and times as a stat gives them, and the stamps on record
// made by this build's rules.
//
// Pure functions and values; safe from any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "brenik/vault/db.h"

namespace brenik::app::scanning {

// Raise when what a note file yields in the index or in its summary changes
// (parser, cover, searchable text, the body's start or word count): stamps
// made by an older derivation then stand for nothing and every file is read
// once more.
inline constexpr std::int64_t kDerivation = 3;

// A file's identity, size and times, as a stat gives them.
struct FileState {
  std::int64_t device = 0;
  std::int64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
};

FileState state_of(const struct stat& st);
vault::FileStamp stamp_of(const FileState& now, std::string key);
bool same_file(const vault::FileStamp& a, const FileState& b);

// A stamp on record, and whether its file turned out unchanged.
struct KnownStamp {
  vault::FileStamp stamp;
  bool kept = false;
};
using Stamps = std::unordered_map<std::string, KnownStamp>;

// Stamps made by the rules of this build, by path; any others are as none.
// None at all when they cannot be read: every file is then read.
Stamps read_stamps(vault::VaultDb& db);

}  // namespace brenik::app::scanning
