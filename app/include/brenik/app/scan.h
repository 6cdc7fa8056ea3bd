// The scan of open_vault: brings the index up to date with every note file.
//
// Files are read and parsed on several threads while the calling thread
// writes on the one connection. A note whose row (every column but `created`)
// and links already hold what would be written is not written again, so an
// unchanged vault opens without writing. Files that cannot be read, parsed or
// indexed are skipped silently; rows of files that are gone stay.
#pragma once

#include <filesystem>

#include "brenik/vault/db.h"

namespace brenik::app {

struct ScanCounts {
  std::size_t files = 0;    // note files read and parsed
  std::size_t written = 0;  // rows written because they differed
};

ScanCounts scan_vault(vault::VaultDb& db, const std::filesystem::path& root);

}  // namespace brenik::app
