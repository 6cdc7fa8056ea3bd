// `watch`: the vault's note-file events as JSON lines, until the process is
// ended from outside.
//
// With --initial, first one "created" line per existing note (every folder
// but the vault's top `.brenik`, hidden ones included), capped by
// --initial-limit, and a "snapshot_complete" line; then the vault watcher's
// "modified" and "removed" events. Each line is written as soon as it is made.
// Never opens the index and changes nothing on disk. Runs on the calling
// thread; the watcher's own thread produces the batches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "args.h"
#include "brenik/error.h"
#include "context.h"

namespace brenik::cli::cmd::watch {

// The --filter text without its leading "**", then without its leading "/".
std::string filter_pattern(const std::optional<std::string>& filter);

// An empty pattern passes everything; otherwise a plain substring test.
bool passes(std::string_view rel, std::string_view pattern);

// path below root as text, or the whole path when it does not lie below root
// as root is written.
std::string relative_path(std::string_view root, std::string_view path);

// Returns only when printing or starting the watcher fails, or should the
// watcher's channel ever close.
Status run(const Context& ctx, const args::Watch& a);

}  // namespace brenik::cli::cmd::watch
