/*
 * Streams the vault's note-file events as JSON lines. run turns the filter into a substring
 * pattern. With --initial it first walks the vault once, printing a "created" line for each note
 * that passes the pattern, then a completion marker. It then blocks on debounced batches from the
 * vault watcher and prints each event with its path relative to the vault root. Every event line
 * goes through print_event, and the first failed write ends the command.
 */
#include "cmd/watch.h"

#include <chrono>
#include <sys/stat.h>

#include "brenik/files.h"
#include "brenik/json.h"
#include "brenik/vault/format.h"
#include "brenik/vault/watcher.h"
#include "cmd/notes.h"
#include "tree_walk.h"

namespace brenik::cli::cmd::watch {
namespace {

// Passed to the vault watcher as its debounce interval.
constexpr std::chrono::milliseconds kDebounce{150};

// ordered_json keeps insertion order, so every event line reads event, slug, path, at.
Status print_event(const Context& ctx, std::string_view event, const std::string& path) {
  nlohmann::ordered_json j;
  j["event"] = event;
  j["slug"] = notes::slug_from_path(path);
  j["path"] = path;
  j["at"] = vault::now_rfc3339();
  return output::write_json(ctx.out, j);
}

// `written` stays a default success until a print sets it, so a walk that prints nothing still
// ends with the marker line. Returning false from the file callback stops the walk: with limit 2,
// the second print makes printed 2 and the walk ends there.
Status snapshot(const Context& ctx, std::string_view pattern, std::uint64_t limit) {
  std::uint64_t printed = 0;
  Status written;
  tree_walk::walk(
      ctx.root(), [](std::string_view rel) { return rel == ".brenik"; },
      [&](tree_walk::File&& file) {
        if (!tree_walk::has_extension(file.name, "html")) return true;
        // What no command could read or name is no note to announce.
        if (!is_valid_utf8(file.rel)) {
          fs::warn_skipped(fs::name_not_utf8(file.rel));
          return true;
        }
        struct stat st;
        // A file whose stat fails is not skipped here; only a known size over the cap leaves it
        // out.
        if (::stat(file.path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > files::kMaxNoteBytes) {
          fs::warn_skipped(files::too_large(file.path, static_cast<std::uint64_t>(st.st_size)));
          return true;
        }
        const std::string& rel = file.rel;
        // The filter runs after the validity checks, so an invalid file warns even when the
        // pattern would have excluded it.
        if (!passes(rel, pattern)) return true;
        written = print_event(ctx, "created", rel);
        if (!written) return false;
        ++printed;
        return limit == 0 || printed < limit;
      },
      [](tree_walk::PassedOver&& what) {
        // A failure on the walk's root has an empty rel, which is shown as ".". Entries passed
        // over without an error warn only when named like a note.
        if (what.error != 0) {
          fs::warn_skipped(fs::about_file(BrenikError::io(what.error), what.rel.empty() ? "." : what.rel));
        } else if (tree_walk::has_extension(what.name, "html")) {
          fs::warn_skipped(files::not_regular(what.rel));
        }
      });
  // After a failed print, no marker is written.
  if (!written) return written;
  nlohmann::ordered_json marker;
  marker["at"] = vault::now_rfc3339();
  marker["event"] = "snapshot_complete";
  return output::write_json(ctx.out, marker);
}

}  // namespace

std::string filter_pattern(const std::optional<std::string>& filter) {
  std::string_view p = filter ? std::string_view(*filter) : std::string_view{};
  while (p.starts_with("**")) p.remove_prefix(2);
  while (p.starts_with('/')) p.remove_prefix(1);
  return std::string(p);
}

bool passes(std::string_view rel, std::string_view pattern) {
  return pattern.empty() || rel.find(pattern) != std::string_view::npos;
}

// Trailing slashes go, except a lone "/". Matching needs a boundary: with root "/v", the path
// "/vault/a" is not below root and comes back whole, while "/v/a" gives "a". A path equal to root
// gives "".
std::string relative_path(std::string_view root, std::string_view path) {
  while (root.size() > 1 && root.ends_with('/')) root.remove_suffix(1);
  std::string_view rest = path;
  if (root.empty()) return utf8_lossy(path);
  if (root == "/") {
    if (!path.starts_with('/')) return utf8_lossy(path);
  } else if (!(path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/'))) {
    return utf8_lossy(path);
  }
  // For root "/", nothing is cut here; the loop below strips the leading slashes ("/a/b" gives
  // "a/b").
  rest.remove_prefix(root == "/" ? 0 : root.size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return utf8_lossy(rest);
}

Status run(const Context& ctx, const args::Watch& a) {
  const std::string pattern = filter_pattern(a.filter);
  if (a.initial) {
    if (auto printed = snapshot(ctx, pattern, a.initial_limit); !printed) return printed;
  }
  auto started = vault::watch_vault(ctx.root(), kDebounce);
  // Reported as a Parse error, so the exit status is 5.
  if (!started) return fail(BrenikError::parse("watcher init failed: " + started.error().display()));
  // The loop ends only when recv yields nothing. Every kind but Removed is printed as "modified".
  while (auto batch = started->receiver.recv()) {
    for (const auto& event : *batch) {
      const std::string rel = relative_path(ctx.root(), event.path);
      if (!passes(rel, pattern)) continue;
      const bool removed = event.kind == vault::VaultEvent::Kind::Removed;
      if (auto w = print_event(ctx, removed ? "removed" : "modified", rel); !w) return w;
    }
  }
  return {};
}

}  // namespace brenik::cli::cmd::watch
