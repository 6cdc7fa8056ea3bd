#include "brenik/app/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "brenik/app/commands.h"
#include "brenik/app/fs_ops.h"
#include "brenik/app/parallel.h"
#include "brenik/app/reply_json.h"
#include "brenik/app/text.h"
#include "brenik/files.h"
#include "brenik/json.h"
#include "brenik/vault/cover.h"
#include "brenik/vault/pipeline.h"
#include "brenik/vault/sqlite.h"
#include "file_stamps.h"
#include "notes_list.h"
#include "scan_writer.h"

namespace brenik::app {
namespace {

using scanning::FileState;
using scanning::ScannedFile;
using scanning::Writer;
using scanning::kDerivation;
using scanning::same_file;
using scanning::stamp_of;
using scanning::state_of;

std::string join_tags(const std::vector<std::string>& tags) {
  std::string out;
  for (const auto& t : tags) {
    if (!out.empty()) out += ',';
    out += t;
  }
  return out;
}

// One file of the walk on its way to the writer.
struct ToRead {
  std::filesystem::path file;
  std::string key;
  std::optional<vault::FileStamp> stamp;  // taken before the file was read
};

// Whether the index already holds exactly what the file yields (every column
// but `created`, and the links); the summary then takes the row's id and
// first `created`.
bool index_holds(vault::VaultDb& db, ScannedFile& f) {
  auto row = db.get_note(f.key);
  if (!row || !*row) return false;
  auto links = db.links_from(f.key);
  if (!links) return false;
  const vault::NoteRecord& r = **row;
  const vault::NoteMeta& meta = f.note->meta;
  const bool same = r.title == meta.title && r.modified == meta.modified && r.tags == f.summary.tags &&
                    r.body_text == f.body_text && r.accent == f.cover.accent && r.cover_image == f.cover.cover_image &&
                    r.subtitle == f.cover.subtitle &&
                    std::set<std::string>(links->begin(), links->end()) == f.links;
  if (same) {
    f.summary.id = r.id;
    f.summary.created = r.created;
  }
  return same;
}

// The scan's own names (a few hundred thousand for a large vault) live in
// arenas that are freed whole when it ends: one by one, they took longer to
// free than the notes list takes to sort.
using Arena = std::pmr::monotonic_buffer_resource;

// A copy of text that lives as long as the arena.
std::string_view keep(Arena& arena, std::string_view text) {
  if (text.empty()) return {};
  char* copy = static_cast<char*>(arena.allocate(text.size(), 1));
  std::memcpy(copy, text.data(), text.size());
  return {copy, text.size()};
}

// What the index holds of one path: its row, its stamp, or both.
struct Known {
  std::int64_t id = 0;
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::uint32_t stamp = kNone;  // its place among the stamps of its range
  std::uint8_t range = 0;
  bool has_row = false;
  bool listed = false;  // the notes list holds its summary
  bool kept = false;    // its file matched its stamp
  bool seen = false;    // the walk met its file
  bool has_stamp() const { return stamp != kNone; }
};

// The paths from one path (the first range: from the start) to the next
// range's first, with their rows and stamps.
struct Range {
  Arena arena;  // the table, and the keys of stamps without a row
  std::pmr::unordered_map<std::string_view, Known> known{&arena};
  std::vector<vault::FileStamp> stamps;  // in path order; their paths are the keys
};

// At most this many connections read the index at once: reading a stamp
// costs more than the stat of its file.
constexpr std::size_t kMaxRanges = 6;

// What the scan compares the files with: the index split by path into
// ranges, each read on a connection (and a thread) of its own.
struct IndexRead {
  Status read;                // of the rows; when it failed there is nothing
  std::exception_ptr thrown;  // what reading threw, for the scan to throw again
  Arena paths;                // of the rows
  std::vector<std::string_view> starts;  // the first path of every range but the first
  std::vector<std::unique_ptr<Range>> ranges;
  std::size_t rows = 0;
  std::size_t stamps = 0;

  Known* find(std::string_view path) {
    if (ranges.empty()) return nullptr;
    const auto at = std::upper_bound(starts.begin(), starts.end(), path) - starts.begin();
    auto& known = ranges[static_cast<std::size_t>(at)]->known;
    auto it = known.find(path);
    return it == known.end() ? nullptr : &it->second;
  }
  vault::FileStamp& stamp_of(const Known& k) { return ranges[k.range]->stamps[k.stamp]; }
  template <class Visit>
  void for_each(const Visit& visit) {
    for (auto& range : ranges) {
      for (auto& [path, k] : range->known) visit(path, k);
    }
  }
};

// One range: its rows (of the rows in path order) and the stamps between
// the same paths. When the stamps cannot be read the range has none, and its
// files are read.
void read_range(vault::VaultDb& db, std::span<const std::pair<std::string_view, std::int64_t>> rows,
                std::string_view from, std::optional<std::string_view> to, bool with_stamps, std::uint8_t at,
                Range& range) {
  auto& known = range.known;
  known.reserve(rows.size());
  for (const auto& [path, id] : rows) {
    Known& k = known[path];
    k.id = id;
    k.range = at;
    k.has_row = true;
  }
  if (!with_stamps) return;
  range.stamps.reserve(rows.size());
  const Status read = db.for_each_file_stamp_between(from, to, [&](vault::FileStamp&& s) -> Status {
    if (s.derivation != kDerivation) return {};
    auto it = known.find(s.path);
    if (it == known.end()) it = known.try_emplace(keep(range.arena, s.path)).first;
    s.path = std::string();  // the key holds it
    it->second.range = at;
    it->second.stamp = static_cast<std::uint32_t>(range.stamps.size());
    range.stamps.push_back(std::move(s));
    return {};
  });
  if (read) return;
  std::erase_if(known, [](const auto& entry) { return !entry.second.has_row; });
  for (auto& [path, k] : known) k.stamp = Known::kNone;
  range.stamps.clear();
}

void read_index(vault::VaultDb& db, bool with_stamps, std::size_t rows_per_range, IndexRead& out) noexcept {
  try {
    std::vector<std::pair<std::string_view, std::int64_t>> rows;
    out.read = db.for_each_note_path([&](std::int64_t id, std::string&& path) -> Status {
      rows.emplace_back(keep(out.paths, path), id);
      return {};
    });
    if (!out.read) return;  // every note is written, as without this shortcut
    out.rows = rows.size();
    const std::size_t parts =
        std::clamp<std::size_t>(rows.size() / std::max<std::size_t>(rows_per_range, 1), 1, kMaxRanges);
    // Range k holds the rows [first(k), first(k + 1)) and the stamps between
    // the same paths, so a stamp without a row still lands in one range.
    auto first = [&](std::size_t k) { return rows.size() * k / parts; };
    for (std::size_t k = 1; k < parts; ++k) out.starts.push_back(rows[first(k)].first);
    for (std::size_t k = 0; k < parts; ++k) out.ranges.push_back(std::make_unique<Range>());
    auto fill = [&](std::size_t k, vault::VaultDb& conn) {
      const std::string_view from = k == 0 ? std::string_view() : out.starts[k - 1];
      const auto to = k + 1 < parts ? std::optional(out.starts[k]) : std::nullopt;
      const std::span slice(rows.data() + first(k), first(k + 1) - first(k));
      read_range(conn, slice, from, to, with_stamps, static_cast<std::uint8_t>(k), *out.ranges[k]);
    };
    enum State : char { Waiting, Done, Failed };
    std::vector<State> state(parts, Waiting);
    std::vector<std::exception_ptr> thrown(parts);
    {
      std::vector<std::jthread> readers;
      for (std::size_t k = 1; k < parts; ++k) {
        readers.push_back(beside([&, k]() noexcept {
          try {
            auto reader = db.open_reader();
            if (!reader) return;  // read on db below
            fill(k, *reader);
            state[k] = Done;
          } catch (...) {
            thrown[k] = std::current_exception();
            state[k] = Failed;
          }
        }));
      }
      fill(0, db);
    }
    for (std::size_t k = 1; k < parts; ++k) {
      if (state[k] == Failed) std::rethrow_exception(thrown[k]);
      if (state[k] == Waiting) fill(k, db);
    }
    for (const auto& range : out.ranges) out.stamps += range->stamps.size();
  } catch (...) {
    out.thrown = std::current_exception();
  }
}

// One note file of the walk, and what its stat said.
struct Walked {
  std::string_view key;  // relative to the root; the index key when the name is valid UTF-8
  enum What : std::uint8_t {
    Skipped,   // something failed that no file should make fail
    BadName,   // not valid UTF-8
    Unstated,  // the stat failed: read it, without a stamp
    Stated,    // now holds its stat
    Kept,      // has a row and matched its stamp (known)
  } what = Skipped;
  FileState now;
  Known* known = nullptr;
};

// One line on standard error for a file the scan skips, worded as the
// command line's walks word it.
void warn(const BrenikError& why) { fmt::print(stderr, "{}\n", files::skipped_line(why)); }

// A failure of the system about a file, naming it.
BrenikError about(const std::filesystem::path& file, int error) {
  return BrenikError::io_message(utf8_lossy(file.native()) + ": " + BrenikError::io(error).message(), error);
}

// The walk's names (kept in names) first, then every file stat'ed on
// several threads. What the walk passed over is named on standard error;
// root_listed tells whether the root itself could be listed.
std::vector<Walked> walk_and_stat(const std::filesystem::path& root, Arena& names, bool& root_listed) {
  std::vector<Walked> walked;
  root_listed = true;
  walk_note_names(
      root,
      [&](std::string&& rel) {
        walked.emplace_back().key = keep(names, rel);
        return true;
      },
      [&](PassedOver&& what) {
        if (what.rel.empty()) root_listed = false;
        const std::filesystem::path path = what.rel.empty() ? root : root / what.rel;
        warn(what.error != 0 ? about(path, what.error) : files::not_regular(path));
      });
  // root / key, without making a path of each
  std::string prefix = root.native();
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  parallel_for(walked.size(), [&](std::size_t i) {
    Walked& f = walked[i];
    try {
      if (!is_valid_utf8(f.key)) {
        f.what = Walked::BadName;
        return;
      }
      std::string file = prefix;
      file += f.key;
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0) {
        f.what = Walked::Unstated;
        return;
      }
      f.now = state_of(st);
      f.what = Walked::Stated;
    } catch (const std::exception&) {
      f.what = Walked::Skipped;  // this file is skipped; the walk goes on
    }
  });
  return walked;
}

// The rows the walk did not meet whose files are gone or are no notes now:
// nothing there (or no folder on the way), or something other than a
// regular file. A row whose file cannot be looked at stays.
std::vector<std::string> rows_of_files_gone(const std::filesystem::path& root, IndexRead& index) {
  std::vector<std::string_view> unseen;
  index.for_each([&](std::string_view path, const Known& k) {
    if (k.has_row && !k.seen) unseen.push_back(path);
  });
  std::vector<char> gone(unseen.size(), 0);
  parallel_for(unseen.size(), [&](std::size_t i) {
    try {
      const std::string file = (root / unseen[i]).native();
      struct stat st {};
      if (::stat(file.c_str(), &st) == 0) {
        gone[i] = !S_ISREG(st.st_mode);
      } else {
        gone[i] = errno == ENOENT || errno == ENOTDIR;
      }
    } catch (const std::exception&) {
      // Not looked at: the row stays.
    }
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < unseen.size(); ++i) {
    if (gone[i]) out.emplace_back(unseen[i]);
  }
  return out;
}

}  // namespace

void walk_note_names(const std::filesystem::path& root, const std::function<bool(std::string&&)>& visit,
                     const std::function<void(PassedOver&&)>& passed_over) {
  auto pass_over = [&](std::string rel, int error) {
    if (passed_over) passed_over(PassedOver{std::move(rel), error});
  };
  // Folders by their path relative to root ("" for root itself).
  std::vector<std::string> stack{std::string()};
  std::string folder_path;
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    folder_path = folder.empty() ? root.native() : (root / folder).native();
    DIR* dir = ::opendir(folder_path.c_str());
    if (dir == nullptr) {
      // A folder removed since it was listed is no loss; the root always is.
      if (folder.empty() || (errno != ENOENT && errno != ENOTDIR)) pass_over(folder, errno);
      continue;
    }
    for (;;) {
      errno = 0;
      const struct dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) pass_over(folder, errno);
        break;
      }
      const std::string_view name = entry->d_name;
      if (name.empty() || name.front() == '.') continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
      }
      const auto dot = name.rfind('.');
      const bool html = dot != std::string_view::npos && name.substr(dot + 1) == "html";
      if (type != DT_DIR && !(type == DT_REG && html)) {
        // Links are left out on purpose; a FIFO or device named as a note is said.
        if (html && type != DT_LNK && type != DT_REG) {
          pass_over(folder.empty() ? std::string(name) : folder + '/' + std::string(name), 0);
        }
        continue;
      }
      std::string rel;
      rel.reserve(folder.size() + 1 + name.size());
      if (!folder.empty()) (rel += folder) += '/';
      rel += name;
      if (type == DT_DIR) {
        stack.push_back(std::move(rel));
      } else if (!visit(std::move(rel))) {
        ::closedir(dir);
        return;
      }
    }
    ::closedir(dir);
  }
}

ScanCounts scan_vault(vault::VaultDb& db, const std::filesystem::path& root, const ScanOptions& options,
                      std::vector<vault::NoteSummary>* listed) {
  ScanCounts counts;
  const bool change_times = keeps_change_times(root);
  // Files changed after this moment are read again next time.
  const std::int64_t settled_before =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() -
      options.settle.count();

  // The index is read on a thread of its own while the names are walked and
  // stat'ed; the two meet once both are done, before anything is written.
  // Whether a stamp is read before or after its file's stat does not matter:
  // a stamp describes its row as it stood when read (any write of the row or
  // its links drops it), and a file whose stat equals its stamp has not
  // changed since that row was made from it (no program can set a change
  // time back). A stamp that another writer drops after we read it stands
  // for the row as it was a moment before, as any listing does; the next
  // open finds it gone and reads the file again.
  IndexRead index;
  std::jthread reading = beside([&]() noexcept { read_index(db, change_times, options.rows_per_range, index); });
  Arena names;
  bool root_listed = true;
  std::vector<Walked> walked = walk_and_stat(root, names, root_listed);
  if (reading.joinable()) reading.join();
  if (index.thrown) std::rethrow_exception(index.thrown);
  if (!index.read && vault::is_damaged_index(index.read.error())) {
    counts.damage = index.read.error();
    return counts;
  }
  const bool stamping = index.read.has_value() && change_times;

  // Each row the walk meets is marked, so the rest can be looked at. A stamp
  // stands for its row as it is, so a file that still matches its stamp
  // needs nothing but its stat. Every key is walked once: each thread marks
  // rows of its own.
  std::atomic<std::size_t> kept = 0;
  if (index.rows > 0) {
    const bool with_stamps = stamping && index.stamps > 0;
    parallel_for(walked.size(), [&](std::size_t i) {
      Walked& f = walked[i];
      if (f.what == Walked::BadName) return;
      Known* known = index.find(f.key);
      if (known == nullptr) return;
      known->seen = true;
      if (!with_stamps || f.what != Walked::Stated || !known->has_row || !known->has_stamp() ||
          !same_file(index.stamp_of(*known), f.now)) {
        return;
      }
      known->kept = true;
      f.known = known;
      f.what = Walked::Kept;
      kept.fetch_add(1, std::memory_order_relaxed);
    });
  }
  if (listed != nullptr) {
    listed->clear();
    listed->reserve(index.rows);
  }
  auto has_row = [&](std::string_view key) {
    const Known* known = index.find(key);
    return known != nullptr && known->has_row;
  };

  // Only the files that need a read go on, in walk order.
  auto walk = [&](vault::Emit<ToRead>& emit) {
    for (Walked& f : walked) {
      switch (f.what) {
        case Walked::Skipped:
        case Walked::Kept:
          break;
        case Walked::BadName:
          // Its index key would be another name, which no command could find.
          warn(BrenikError::io_message(utf8_lossy((root / f.key).native()) + " has a name that is not valid UTF-8"));
          break;
        case Walked::Unstated:
        case Walked::Stated: {
          std::optional<vault::FileStamp> stamp;
          if (f.what == Walked::Stated) stamp = stamp_of(f.now, std::string(f.key));
          if (!emit(ToRead{root / f.key, std::string(f.key), std::move(stamp)})) return;
          break;
        }
      }
    }
  };

  auto scan_one = [&](ToRead item) {
    ScannedFile f;
    f.key = std::move(item.key);
    try {
      auto text = fs::read_note(item.file);
      if (!text) {
        // Over the cap, not UTF-8 or no regular file (the refusals without
        // an errno): no note as it stands. Other failures may pass.
        const BrenikError& why = text.error();
        f.unusable = files::is_too_large(why) || why.os_error() == 0;
        if (f.unusable) warn(why);
        if (why.os_error() == ENAMETOOLONG) warn(about(item.file, ENAMETOOLONG));
        return f;
      }
      auto parsed = vault::parse_note(*text);
      if (!parsed) {
        f.unusable = true;
        return f;
      }
      f.cover = vault::cover::derive(parsed->meta, parsed->body);  // right after the parse: it reuses it
      f.body_text = searchable_text(parsed->body);
      f.links = std::set<std::string>(parsed->links.begin(), parsed->links.end());
      const vault::NoteMeta& meta = parsed->meta;
      f.summary.path = f.key;
      f.summary.title = meta.title;
      f.summary.created = meta.created;
      f.summary.modified = meta.modified;
      f.summary.tags = join_tags(meta.tags);
      f.summary.accent = f.cover.accent;
      f.summary.cover_image = f.cover.cover_image;
      f.summary.subtitle = f.cover.subtitle;
      summarize_body(f.body_text, f.summary);
      if (stamping && item.stamp && item.stamp->changed_ns < settled_before &&
          item.stamp->modified_ns < settled_before) {
        item.stamp->derivation = kDerivation;
        f.stamp = std::move(item.stamp);
      }
      std::string().swap(parsed->body);  // not written: a note waiting for the writer holds only what it writes
      f.note = std::move(*parsed);
    } catch (const std::exception&) {
      f.note.reset();  // skipped, as a file that cannot be read
    }
    return f;
  };

  // Checkpoints while the batches come in would copy the pages that every
  // batch touches again (the full-text index's above all) from the log into
  // the database each time; one after the scan copies each page once. That
  // one (seconds, for a large first open) is left to the caller, which
  // can run it where nobody waits for it (checkpoint_index).
  (void)vault::sql::exec(db.conn(), "PRAGMA wal_autocheckpoint=0");
  Writer writer(db, options.batch, listed);
  // Rows of files gone go in the first batch, with the rows of any files
  // they moved to: no reader sees a moved note under both paths. A root that
  // could not be listed (gone, or unmounted meanwhile) says nothing of them.
  if (index.rows > 0 && root_listed) {
    for (std::string& key : rows_of_files_gone(root, index)) writer.remove(std::move(key));
  }
  vault::PipelineOptions pipeline;
  pipeline.ordered = true;  // rows get their ids in walk order
  pipeline.in_flight = 2 * vault::VaultDb::kStageNotes;  // room to read the next stage while one is written
  try {
    (void)vault::run_pipeline<ToRead>(
        walk, scan_one,
        [&](ScannedFile f) {
          if (!f.note) {
            if (f.unusable && has_row(f.key)) writer.remove(std::move(f.key));
            return true;
          }
          ++counts.files;
          ++counts.parsed;
          if (!has_row(f.key) || !index_holds(db, f)) {
            writer.note(std::move(f));
          } else {
            if (listed != nullptr) listed->push_back(f.summary);
            if (f.stamp) {
              f.stamp->note = std::move(f.summary);
              writer.stamp(std::move(*f.stamp));
            }
          }
          return true;
        },
        pipeline);
  } catch (const std::exception&) {
    // What was found so far is written; the rest waits for the next open.
  }
  counts.files += kept.load();

  // Stamps of files gone, unreadable or changed just now go.
  writer.flush();
  if (kept.load() < index.stamps) {
    index.for_each([&](std::string_view key, const Known& k) {
      if (!k.has_stamp() || k.kept) return;
      std::string path(key);
      if (!writer.stamped().contains(path) && !writer.removed().contains(path)) writer.drop_stamp(std::move(path));
    });
  }
  writer.flush();
  counts.written = writer.written();
  counts.removed = writer.removed().size();
  (void)vault::sql::exec(db.conn(), "PRAGMA wal_autocheckpoint=1000");
  if (listed != nullptr) {
    // Rows read again or written are listed; the files that matched their
    // stamps are listed from them; any other row (its file gone, unreadable
    // or skipped) from its own body.
    std::vector<vault::NoteSummary*> parts;
    parts.reserve(listed->size() + kept.load());
    std::size_t rows_listed = 0;
    for (auto& n : *listed) {
      parts.push_back(&n);
      if (Known* known = index.find(n.path); known != nullptr && known->has_row) {
        known->listed = true;
        ++rows_listed;
      }
    }
    for (Walked& f : walked) {
      if (f.what != Walked::Kept) continue;
      vault::NoteSummary& n = index.stamp_of(*f.known).note;
      n.id = f.known->id;
      parts.push_back(&n);
      f.known->listed = true;
      ++rows_listed;
    }
    std::vector<vault::NoteSummary> from_rows;
    if (rows_listed < index.rows) {
      index.for_each([&](std::string_view path, const Known& k) {
        if (!k.has_row || k.listed) return;
        auto got = db.get_note(path);
        if (got && *got) from_rows.push_back(summarize(**got));
      });
      for (auto& n : from_rows) parts.push_back(&n);
    }
    *listed = scanning::in_list_order(parts);
  }
  return counts;
}

void checkpoint_index(vault::VaultDb& db) { (void)vault::sql::exec(db.conn(), "PRAGMA wal_checkpoint(PASSIVE)"); }

}  // namespace brenik::app
