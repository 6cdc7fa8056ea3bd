// The vault watcher on Linux: one inotify watch per folder, read and debounced
// by one thread that polls the inotify descriptor and an eventfd for stop.
//
// The watch map (watch descriptor <-> vault-relative folder) is the one piece
// of state that must track the tree: folders that appear are watched and
// scanned (files may land in them before the watch exists), renamed folders
// get their whole subtree re-mapped, and folders moved out are forgotten.
// Events are processed in queue order, which is the order they happened in,
// so an event always names its folder as the map has it at that moment.
//
// The watcher also keeps the note paths it knows to exist: a folder moved out
// of the vault can no longer be listed, yet its notes must be reported gone,
// and a folder renamed inside must report its notes under both names.
//
// Folders it cannot watch (past the system's limit) are, when asked, read
// again on a timer: each such folder's notes are kept with a stamp of their
// file, and a walk that finds a stamp changed, a note new or a note gone
// hands the path to the debouncer like an event would. Without inotify at
// all the whole vault is followed that way.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "brenik/error.h"
#include "brenik/terminal_text.h"
#include "brenik/unique_fd.h"
#include "vault/watcher_core.h"

namespace brenik::vault {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                   IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_ONLYDIR | IN_EXCL_UNLINK;

std::string os_text(int err) { return BrenikError::io(err).message(); }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string join_rel(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string rel(folder);
  rel += '/';
  rel += name;
  return rel;
}

// Both directions of the watch map, kept consistent.
class WatchMap {
 public:
  const std::string* folder_of(int wd) const {
    auto found = folder_of_.find(wd);
    return found == folder_of_.end() ? nullptr : &found->second;
  }
  bool has_wd(int wd) const { return folder_of_.contains(wd); }
  bool has_folder(const std::string& rel) const { return wd_of_.contains(rel); }
  std::size_t size() const { return folder_of_.size(); }

  void insert(int wd, const std::string& rel) {
    if (auto old = folder_of_.find(wd); old != folder_of_.end() && old->second != rel) {
      // The same folder reached under a new name before its rename was read.
      if (auto back = wd_of_.find(old->second); back != wd_of_.end() && back->second == wd) {
        wd_of_.erase(back);
      }
    }
    if (auto stale = wd_of_.find(rel); stale != wd_of_.end() && stale->second != wd) {
      folder_of_.erase(stale->second);
    }
    folder_of_[wd] = rel;
    wd_of_[rel] = wd;
  }

  void erase_wd(int wd) {
    auto found = folder_of_.find(wd);
    if (found == folder_of_.end()) return;
    if (auto back = wd_of_.find(found->second); back != wd_of_.end() && back->second == wd) {
      wd_of_.erase(back);
    }
    folder_of_.erase(found);
  }

  // Removes rel and every folder below it; returns their (folder, wd) pairs.
  std::vector<std::pair<std::string, int>> take_subtree(const std::string& rel) {
    std::vector<std::pair<std::string, int>> taken;
    if (auto exact = wd_of_.find(rel); exact != wd_of_.end()) taken.emplace_back(*exact);
    const std::string prefix = rel + '/';
    for (auto it = wd_of_.lower_bound(prefix); it != wd_of_.end() && it->first.starts_with(prefix);
         ++it) {
      taken.emplace_back(*it);
    }
    for (const auto& [folder, wd] : taken) {
      wd_of_.erase(folder);
      folder_of_.erase(wd);
    }
    return taken;
  }

  std::vector<int> all_wds() const {
    std::vector<int> wds;
    wds.reserve(folder_of_.size());
    for (const auto& entry : folder_of_) wds.push_back(entry.first);
    return wds;
  }

  void clear() {
    folder_of_.clear();
    wd_of_.clear();
  }

 private:
  std::unordered_map<int, std::string> folder_of_;
  std::map<std::string, int> wd_of_;  // sorted, so a subtree is one range
};

// Messages name folders of the vault: shown escaped, never as terminal control.
void report(const std::string& message) { fmt::print(stderr, "Watcher error: {}\n", terminal_safe(message)); }

// Everything the watcher thread owns. Built and primed on the caller's thread
// (so the tree is watched when watch_vault returns), then moved to the thread.
class InotifyWatch {
 public:
  InotifyWatch(std::string root, WatchOptions options, UniqueFd inotify, std::shared_ptr<UniqueFd> stop,
               std::shared_ptr<UniqueFd> poke, std::shared_ptr<detail::BatchChannel> channel)
      : root_(std::move(root)),
        options_(std::move(options)),
        inotify_(std::move(inotify)),
        stop_(std::move(stop)),
        poke_(std::move(poke)),
        pending_(options_.debounce),
        sender_(std::move(channel)) {}

  std::expected<void, WatcherError> watch_root();
  // Without inotify: the whole vault is read on the timer.
  void poll_everything(WatchTrouble trouble);
  void run();

 private:
  struct MoveFrom {
    uint32_t cookie;
    std::string rel;
  };
  enum class Scan {
    Quiet,      // watch only
    Report,     // report every entry found
    ReportNew,  // report the entries of folders that were not watched yet
  };

  bool read_events();
  void handle(const inotify_event& event, std::string_view name);
  void folder_appeared(const std::string& rel);
  void folder_moved_in(uint32_t cookie, const std::string& rel);
  void resolve_move_from();
  void forget(const std::string& rel);
  void notes_gone_under(const std::string& rel);
  void track(const std::string& rel, uint32_t mask);
  void rescan();
  void root_gone(std::string_view why);
  struct Watched {
    int wd;
    bool fresh;  // not watched before
  };
  // The watch for an open folder, or the errno that refused it.
  std::expected<Watched, int> add_watch(int fd, const std::string& rel);
  // top: the folder's own watch when it was added already.
  void watch_tree(UniqueFd fd, const std::string& rel, Scan scan, std::unordered_set<int>* seen,
                  std::optional<Watched> top_watch = std::nullopt);
  void note_change(const std::string& rel);
  void flush(Clock::time_point now);
  int poll_timeout_ms(Clock::time_point now) const;

  // --- folders followed by reading them again ---
  struct Stamp {
    int64_t mtime_ns;
    int64_t ctime_ns;
    off_t size;
    ino_t ino;
    bool operator==(const Stamp&) const = default;
  };
  bool polling() const { return options_.rescan_every.has_value(); }
  void start_polling(const std::string& rel, bool report, WatchTrouble trouble);
  void poll_tree(const std::string& rel, bool report);
  void rescan_unwatched();
  void stop_polling_under(const std::string& rel);
  void inotify_failed(const std::string& why);
  void tell_trouble();

  std::string root_;
  WatchOptions options_;
  UniqueFd inotify_;
  std::shared_ptr<UniqueFd> stop_;
  std::shared_ptr<UniqueFd> poke_;  // readable when rescan() was asked for
  PendingPaths pending_;
  BatchSender sender_;
  WatchMap watches_;
  // Vault-relative note paths known to exist; sorted, so a folder's notes are one range.
  std::set<std::string> notes_;
  int root_wd_ = -1;
  bool root_lost_ = false;  // nothing left to watch: the thread ends and the channel closes
  bool limit_reported_ = false;
  // A folder's IN_MOVED_FROM waiting for the IN_MOVED_TO with its cookie,
  // which the kernel queues right after it when the folder stays inside.
  std::optional<MoveFrom> move_from_;

  // Folders not watched (each with everything below it), read on the timer.
  std::set<std::string> unwatched_;
  // Notes below them, with the stamp of their file when last read.
  std::map<std::string, Stamp> polled_;
  Clock::time_point next_rescan_{};
  std::optional<WatchTrouble> trouble_;   // why unwatched_ is not empty
  std::optional<WatchTrouble> told_;      // as on_trouble last heard it
};

std::expected<void, WatcherError> InotifyWatch::watch_root() {
  UniqueFd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(WatcherError{fmt::format("{}: {}", root_, os_text(errno))});
  // The root is watched by path, following a link the caller gave.
  const bool full = options_.watch_limit && *options_.watch_limit == 0;
  const int wd = full ? -1 : ::inotify_add_watch(inotify_.get(), root_.c_str(), kFolderEvents);
  if (wd < 0) {
    const int err = full ? ENOSPC : errno;
    if (err == ENOSPC && polling()) {
      report(fmt::format("the limit on inotify watches is reached (fs.inotify.max_user_watches); "
                         "reading {} again every few seconds instead",
                         root_));
      start_polling("", false, {WatchTrouble::Cause::WatchLimit, root_});
      tell_trouble();
      return {};
    }
    if (err == ENOSPC) {
      return std::unexpected(WatcherError{fmt::format(
          "{}: the limit on inotify watches is reached (fs.inotify.max_user_watches)", root_)});
    }
    return std::unexpected(WatcherError{fmt::format("{}: {}", root_, os_text(err))});
  }
  root_wd_ = wd;
  watches_.insert(wd, "");
  watch_tree(std::move(fd), "", Scan::Quiet, nullptr);
  tell_trouble();
  return {};
}

void InotifyWatch::poll_everything(WatchTrouble trouble) {
  trouble_ = std::move(trouble);
  start_polling("", false, *trouble_);
  tell_trouble();
}

// --- folders followed by reading them again ----------------------------------

// Starts reading the folder rel (and everything below it) on the timer.
// With report, the notes found now are handed over too; else they are only
// stamped, for the next reading to compare against.
void InotifyWatch::start_polling(const std::string& rel, bool report, WatchTrouble trouble) {
  // A folder below one already read again is covered by it.
  for (std::string_view up = rel;;) {
    if (unwatched_.contains(std::string(up))) return;
    if (up.empty()) break;
    const size_t slash = up.rfind('/');
    up = slash == std::string_view::npos ? std::string_view() : up.substr(0, slash);
  }
  // Folders below it that were read on their own are covered now; their
  // stamps stay for the walk below to compare.
  const std::string prefix = rel.empty() ? std::string() : rel + '/';
  for (auto it = unwatched_.lower_bound(prefix); it != unwatched_.end() && it->starts_with(prefix);) {
    it = unwatched_.erase(it);
  }
  if (unwatched_.empty()) next_rescan_ = Clock::now() + *options_.rescan_every;
  unwatched_.insert(rel);
  if (!trouble_) trouble_ = std::move(trouble);
  poll_tree(rel, report);
}

// Reads the folder rel and everything below it (not the top .brenik, not
// symlinked folders), handing over each note whose file is new, changed or
// gone since the last reading; new ones only with report.
void InotifyWatch::poll_tree(const std::string& rel, bool report) {
  const std::string prefix = rel.empty() ? std::string() : rel + '/';
  std::set<std::string> seen;
  struct Frame {
    DirHandle dir;
    std::string rel;
  };
  std::vector<Frame> stack;
  const int top_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (rel.empty() ? 0 : O_NOFOLLOW);
  UniqueFd top(::open(join_root(root_, rel).c_str(), top_flags));
  const bool opened = top.ok();
  if (opened) {
    if (DIR* dir = ::fdopendir(top.get())) {
      top.release();
      stack.push_back({DirHandle(dir), rel});
    }
  } else if (rel.empty() && (errno == ENOENT || errno == ENOTDIR)) {
    root_gone("was deleted");
    return;
  }
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const dirent* entry = ::readdir(frame.dir.get());
    if (!entry) {
      stack.pop_back();
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string child = join_rel(frame.rel, name);
    const int dir_fd = ::dirfd(frame.dir.get());
    if (is_note_path(child)) {
      struct stat st {};
      if (::fstatat(dir_fd, entry->d_name, &st, 0) == 0) {
        const Stamp stamp{static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                          static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec,
                          st.st_size, st.st_ino};
        auto [it, added] = polled_.try_emplace(child, stamp);
        if (added ? report : it->second != stamp) pending_.record(child, Clock::now());
        it->second = stamp;
        seen.insert(child);
      }
    }
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    if (frame.rel.empty() && name == ".brenik") continue;
    const int child_fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child_fd < 0) continue;
    if (DIR* dir = ::fdopendir(child_fd)) {
      stack.push_back({DirHandle(dir), std::move(child)});  // invalidates `frame`
    } else {
      ::close(child_fd);
    }
  }
  for (auto it = polled_.lower_bound(prefix); it != polled_.end() && it->first.starts_with(prefix);) {
    if (seen.contains(it->first)) {
      ++it;
      continue;
    }
    pending_.record(it->first, Clock::now());
    it = polled_.erase(it);
  }
  if (!opened && !rel.empty()) {
    unwatched_.erase(rel);  // gone: nothing left to read
    if (unwatched_.empty()) trouble_.reset();
  }
}

// The timer's turn: each folder not watched is tried as a watch again (while
// watches can be added), else read again.
void InotifyWatch::rescan_unwatched() {
  bool can_watch = inotify_.ok() && trouble_ && trouble_->cause == WatchTrouble::Cause::WatchLimit;
  const std::vector<std::string> folders(unwatched_.begin(), unwatched_.end());
  for (const std::string& rel : folders) {
    if (root_lost_) return;
    if (!unwatched_.contains(rel)) continue;
    if (can_watch) {
      const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (rel.empty() ? 0 : O_NOFOLLOW);
      UniqueFd fd(::open(join_root(root_, rel).c_str(), flags));
      std::optional<Watched> watched;
      if (fd && rel.empty()) {
        const bool full = options_.watch_limit && watches_.size() >= *options_.watch_limit;
        const int wd = full ? -1 : ::inotify_add_watch(inotify_.get(), root_.c_str(), kFolderEvents);
        if (wd >= 0) {
          root_wd_ = wd;
          watches_.insert(wd, "");
          watched = Watched{wd, true};
        }
      } else if (fd) {
        if (auto added = add_watch(fd.get(), rel)) watched = *added;
      }
      if (watched) {
        // Watched from now on: what the readings knew is handed over, and
        // the walk reports every note below it as it stands.
        stop_polling_under(rel);
        watch_tree(std::move(fd), rel, Scan::Report, nullptr, watched);
        continue;
      }
      if (fd) can_watch = false;  // the limit still holds: no use trying the others
    }
    poll_tree(rel, true);
  }
  if (unwatched_.empty()) trouble_.reset();
}

// Stops reading the folder rel and those below it; their notes are handed
// over, for the classification to find where they are now.
void InotifyWatch::stop_polling_under(const std::string& rel) {
  const std::string prefix = rel.empty() ? std::string() : rel + '/';
  unwatched_.erase(rel);
  for (auto it = unwatched_.lower_bound(prefix); it != unwatched_.end() && it->starts_with(prefix);) {
    it = unwatched_.erase(it);
  }
  for (auto it = polled_.lower_bound(prefix); it != polled_.end() && it->first.starts_with(prefix);) {
    pending_.record(it->first, Clock::now());
    it = polled_.erase(it);
  }
  if (unwatched_.empty()) trouble_.reset();
}

// inotify failed for good: the whole vault is read on the timer from now on,
// and every note is handed over once, as events may have been lost.
void InotifyWatch::inotify_failed(const std::string& why) {
  report(fmt::format("{}; reading the vault again every few seconds instead", why));
  watches_.clear();
  inotify_.reset();
  root_wd_ = -1;
  move_from_.reset();
  for (const std::string& rel : notes_) pending_.record(rel, Clock::now());
  notes_.clear();
  unwatched_.clear();
  trouble_ = WatchTrouble{WatchTrouble::Cause::Failed, why};
  start_polling("", true, *trouble_);
}

void InotifyWatch::tell_trouble() {
  if (told_ == trouble_) return;
  told_ = trouble_;
  if (!options_.on_trouble) return;
  try {
    options_.on_trouble(trouble_);
  } catch (const std::exception&) {
    // Being told is a courtesy; watching goes on either way.
  }
}

// Adds the watch for an open folder; nullopt when it cannot be watched.
std::expected<InotifyWatch::Watched, int> InotifyWatch::add_watch(int fd, const std::string& rel) {
  if (rel.empty()) return Watched{root_wd_, false};  // watched by watch_root
  int wd = -1;
  if (options_.watch_limit && watches_.size() >= *options_.watch_limit) {
    errno = ENOSPC;
  } else {
    // Through the descriptor, so a rename of the folder or of its parents
    // since it was opened cannot make us watch something else.
    wd = ::inotify_add_watch(inotify_.get(), fmt::format("/proc/self/fd/{}", fd).c_str(), kFolderEvents);
    if (wd < 0 && errno == ENOENT) {  // no /proc: by path, never through a link
      wd = ::inotify_add_watch(inotify_.get(), join_root(root_, rel).c_str(), kFolderEvents | IN_DONT_FOLLOW);
    }
  }
  if (wd < 0) {
    const int err = errno;
    if (err == ENOSPC) {
      if (!limit_reported_) {
        report(fmt::format("the limit on inotify watches is reached (fs.inotify.max_user_watches); "
                           "{} {}",
                           polling() ? "reading again every few seconds instead of watching" : "not watching",
                           join_root(root_, rel)));
      }
      limit_reported_ = true;
    } else if (err != ENOENT && err != ENOTDIR) {
      report(fmt::format("cannot watch {}: {}", join_root(root_, rel), os_text(err)));
    }
    return std::unexpected(err);
  }
  const bool fresh = !watches_.has_wd(wd);
  watches_.insert(wd, rel);
  return Watched{wd, fresh};
}

// Watches the open folder fd (vault-relative rel) and every folder below it,
// depth first with one open directory per level. Symlinked folders and the
// top .brenik are not entered. `seen` collects the watch descriptors met.
void InotifyWatch::watch_tree(UniqueFd fd, const std::string& rel, Scan scan, std::unordered_set<int>* seen,
                              std::optional<Watched> top_watch) {
  struct Frame {
    DirHandle dir;
    std::string rel;
    bool report;
  };
  std::vector<Frame> stack;
  auto enter = [&](UniqueFd folder, std::string folder_rel) {
    const std::expected<Watched, int> watched =
        top_watch ? std::expected<Watched, int>(*std::exchange(top_watch, std::nullopt)) : add_watch(folder.get(), folder_rel);
    if (!watched) {
      if (watched.error() == ENOSPC && polling()) {
        start_polling(folder_rel, scan != Scan::Quiet,
                      {WatchTrouble::Cause::WatchLimit, join_root(root_, folder_rel)});
      }
      return;
    }
    if (seen) seen->insert(watched->wd);
    DIR* dir = ::fdopendir(folder.get());
    if (!dir) return;
    folder.release();
    const bool report_entries =
        scan == Scan::Report || (scan == Scan::ReportNew && watched->fresh);
    stack.push_back({DirHandle(dir), std::move(folder_rel), report_entries});
  };
  enter(std::move(fd), rel);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const dirent* entry = ::readdir(top.dir.get());
    if (!entry) {
      stack.pop_back();
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string child = join_rel(top.rel, name);
    if (is_note_path(child)) notes_.insert(child);
    if (top.report) note_change(child);
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    if (top.rel.empty() && name == ".brenik") continue;
    const int child_fd = ::openat(::dirfd(top.dir.get()), entry->d_name,
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child_fd < 0) {
      // Gone already, a symlink, or no folder: nothing to watch.
      const int err = errno;
      if (err != ENOENT && err != ELOOP && err != ENOTDIR) {
        report(fmt::format("cannot watch {}: {}", join_root(root_, child), os_text(err)));
      }
      continue;
    }
    enter(UniqueFd(child_fd), std::move(child));  // invalidates `top`
  }
}

void InotifyWatch::note_change(const std::string& rel) {
  if (is_note_path(rel)) pending_.record(rel, Clock::now());
}

void InotifyWatch::folder_appeared(const std::string& rel) {
  if (rel == ".brenik") return;
  UniqueFd fd(::open(join_root(root_, rel).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;  // gone or renamed again; a later event says where it went
  watch_tree(std::move(fd), rel, Scan::Report, nullptr);
}

void InotifyWatch::folder_moved_in(uint32_t cookie, const std::string& rel) {
  std::optional<MoveFrom> from;
  if (move_from_ && move_from_->cookie == cookie) from = std::exchange(move_from_, std::nullopt);
  if (!from || !watches_.has_folder(from->rel)) {
    if (from) stop_polling_under(from->rel);
    folder_appeared(rel);  // from outside the vault, or from the unwatched .brenik
    return;
  }
  if (rel == ".brenik") {
    forget(from->rel);
    return;
  }
  forget(rel);  // a folder replaced by the rename
  notes_gone_under(from->rel);
  stop_polling_under(from->rel);  // read again below under the new name
  for (const auto& [folder, wd] : watches_.take_subtree(from->rel)) {
    watches_.insert(wd, rel + folder.substr(from->rel.size()));
  }
  // Its notes under the new name, including those that landed in it while
  // it moved; the walk also watches folders created meanwhile.
  UniqueFd fd(::open(join_root(root_, rel).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) watch_tree(std::move(fd), rel, Scan::Report, nullptr);
}

// The folder's IN_MOVED_FROM had no IN_MOVED_TO: it left the vault.
void InotifyWatch::resolve_move_from() {
  if (!move_from_) return;
  forget(move_from_->rel);
  move_from_.reset();
}

// The folder rel left the watched tree: its watches go, its notes are reported.
void InotifyWatch::forget(const std::string& rel) {
  for (const auto& entry : watches_.take_subtree(rel)) {
    ::inotify_rm_watch(inotify_.get(), entry.second);
  }
  notes_gone_under(rel);
  stop_polling_under(rel);
}

// Reports the known notes below the folder rel and forgets them; the
// classification then finds them gone (or, if replaced meanwhile, there).
void InotifyWatch::notes_gone_under(const std::string& rel) {
  const std::string prefix = rel + '/';
  auto it = notes_.lower_bound(prefix);
  while (it != notes_.end() && it->starts_with(prefix)) {
    pending_.record(*it, Clock::now());
    it = notes_.erase(it);
  }
}

// Keeps the known notes in step with one event about the entry rel.
void InotifyWatch::track(const std::string& rel, uint32_t mask) {
  if (!is_note_path(rel)) return;
  if (mask & (IN_DELETE | IN_MOVED_FROM)) {
    notes_.erase(rel);
  } else if (mask & (IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
    notes_.insert(rel);
  }
}

// After a queue overflow the map may be out of date: walk the whole tree
// again, report what is in folders we did not know, and drop dead watches.
void InotifyWatch::rescan() {
  move_from_.reset();
  if (root_wd_ < 0) return;
  UniqueFd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    report(fmt::format("{}: {}", root_, os_text(errno)));
    return;
  }
  const std::vector<int> before = watches_.all_wds();
  const std::set<std::string> notes_before = std::exchange(notes_, {});
  std::unordered_set<int> seen;
  watch_tree(std::move(fd), "", Scan::ReportNew, &seen);
  for (const int wd : before) {
    if (!seen.contains(wd)) {
      ::inotify_rm_watch(inotify_.get(), wd);
      watches_.erase_wd(wd);
    }
  }
  // Notes that came or went while events were lost.
  for (const std::string& rel : notes_before) {
    if (!notes_.contains(rel)) pending_.record(rel, Clock::now());
  }
  for (const std::string& rel : notes_) {
    if (!notes_before.contains(rel)) pending_.record(rel, Clock::now());
  }
}

void InotifyWatch::root_gone(std::string_view why) {
  report(fmt::format("the vault folder {}; watching stopped: {}", why, root_));
  if (inotify_) {
    for (const int wd : watches_.all_wds()) ::inotify_rm_watch(inotify_.get(), wd);
  }
  watches_.clear();
  notes_.clear();
  unwatched_.clear();
  polled_.clear();
  move_from_.reset();
  root_wd_ = -1;
  root_lost_ = true;
}

void InotifyWatch::handle(const inotify_event& event, std::string_view name) {
  if (move_from_ && !((event.mask & IN_MOVED_TO) && event.cookie == move_from_->cookie)) {
    resolve_move_from();
  }
  if (event.mask & IN_Q_OVERFLOW) {
    report("too many changes at once, the event queue overflowed; rescanning the vault");
    rescan();
    return;
  }
  if (event.mask & IN_IGNORED) {
    if (event.wd == root_wd_ && root_wd_ >= 0) root_gone("is no longer watched");
    watches_.erase_wd(event.wd);
    return;
  }
  const std::string* folder = watches_.folder_of(event.wd);
  if (!folder) return;  // a watch we dropped; its last events are stale
  if (name.empty()) {   // about the watched folder itself
    if (event.wd == root_wd_ && (event.mask & IN_DELETE_SELF)) root_gone("was deleted");
    if (event.wd == root_wd_ && (event.mask & IN_MOVE_SELF)) root_gone("was moved");
    return;
  }
  const std::string rel = join_rel(*folder, name);
  note_change(rel);
  track(rel, event.mask);
  if (!(event.mask & IN_ISDIR)) return;
  if (event.mask & IN_CREATE) {
    folder_appeared(rel);
  } else if (event.mask & IN_DELETE) {
    notes_gone_under(rel);  // their own deletions came first; this only tidies up
    stop_polling_under(rel);
  } else if (event.mask & IN_MOVED_FROM) {
    move_from_ = MoveFrom{event.cookie, rel};
  } else if (event.mask & IN_MOVED_TO) {
    folder_moved_in(event.cookie, rel);
  }
}

// One read of the queue; false when the descriptor failed for good.
bool InotifyWatch::read_events() {
  alignas(inotify_event) char buffer[64 * 1024];
  const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
  if (got < 0) {
    if (errno == EINTR || errno == EAGAIN) return true;
    report(fmt::format("reading inotify events failed: {}", os_text(errno)));
    return false;
  }
  const size_t size = static_cast<size_t>(got);
  size_t offset = 0;
  while (offset + sizeof(inotify_event) <= size) {
    inotify_event event;
    std::memcpy(&event, buffer + offset, sizeof event);
    const char* name = buffer + offset + sizeof event;
    const size_t name_room = std::min<size_t>(event.len, size - offset - sizeof event);
    handle(event, std::string_view(name, ::strnlen(name, name_room)));
    offset += sizeof event + event.len;
  }
  // With the queue drained, a folder's IN_MOVED_TO is no longer to come.
  int queued = 0;
  if (move_from_ && (::ioctl(inotify_.get(), FIONREAD, &queued) != 0 || queued == 0)) {
    resolve_move_from();
  }
  return true;
}

void InotifyWatch::flush(Clock::time_point now) {
  const std::vector<std::string> due = pending_.take_due(now);
  if (!due.empty()) sender_.send(classify(root_, due));
}

int InotifyWatch::poll_timeout_ms(Clock::time_point now) const {
  std::optional<Clock::time_point> due = pending_.next_due();
  if (!unwatched_.empty() && (!due || next_rescan_ < *due)) due = next_rescan_;
  if (!due) return -1;
  if (*due <= now) return 0;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
  return static_cast<int>(std::min<decltype(wait)>(wait, INT_MAX));
}

void InotifyWatch::run() {
  pollfd fds[3] = {{stop_->get(), POLLIN, 0}, {-1, POLLIN, 0}, {poke_->get(), POLLIN, 0}};
  for (;;) {
    fds[1].fd = inotify_ ? inotify_.get() : -1;  // a negative descriptor is not polled
    const int ready = ::poll(fds, 3, poll_timeout_ms(Clock::now()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      report(fmt::format("waiting for inotify events failed: {}", os_text(errno)));
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      if (!polling()) {
        report("the inotify descriptor failed");
        break;
      }
      inotify_failed("the inotify descriptor failed");
    } else if ((fds[1].revents & POLLIN) && !read_events()) {
      if (!polling()) break;
      inotify_failed("reading inotify events failed");
    }
    bool rescan_now = false;
    if (fds[2].revents & POLLIN) {
      uint64_t asked = 0;
      [[maybe_unused]] const ssize_t got = ::read(poke_->get(), &asked, sizeof asked);
      rescan_now = true;
    }
    if (!unwatched_.empty() && !root_lost_ && (rescan_now || Clock::now() >= next_rescan_)) {
      rescan_unwatched();
      next_rescan_ = Clock::now() + options_.rescan_every.value_or(std::chrono::seconds(3));
    }
    tell_trouble();
    if (root_lost_) {
      // What changed before the folder went is still handed over.
      const std::vector<std::string> rest = pending_.take_due(Clock::time_point::max());
      if (!rest.empty()) sender_.send(classify(root_, rest));
      break;
    }
    flush(Clock::now());
  }
  // Release the inotify instance before the receiver can see the end.
  inotify_.reset();
  sender_.close();
}

}  // namespace

// The running watch as the handle sees it: the ways to stop it and to ask
// for a reading of what is not watched.
class Debouncer {
 public:
  Debouncer(std::shared_ptr<UniqueFd> stop, std::shared_ptr<UniqueFd> poke)
      : stop_(std::move(stop)), poke_(std::move(poke)) {}
  std::function<void()> rescanner() const {
    return [poke = poke_] {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(poke->get(), &one, sizeof one);
    };
  }
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;
  ~Debouncer() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_->get(), &one, sizeof one);
  }

 private:
  std::shared_ptr<UniqueFd> stop_;  // shared with the thread, which closes it last
  std::shared_ptr<UniqueFd> poke_;
};

WatcherHandle::WatcherHandle(std::unique_ptr<Debouncer> debouncer)
    : debouncer_(std::move(debouncer)) {}
WatcherHandle::WatcherHandle(WatcherHandle&&) noexcept = default;
WatcherHandle& WatcherHandle::operator=(WatcherHandle&&) noexcept = default;
WatcherHandle::~WatcherHandle() = default;

std::function<void()> WatcherHandle::rescanner() const {
  if (!debouncer_) return [] {};
  return debouncer_->rescanner();
}

std::string_view setting_to_raise(WatchTrouble::Cause cause) {
  switch (cause) {
    case WatchTrouble::Cause::WatchLimit: return "fs.inotify.max_user_watches";
    case WatchTrouble::Cause::InstanceLimit: return "fs.inotify.max_user_instances";
    case WatchTrouble::Cause::Failed: return "";
  }
  return "";
}

std::expected<WatchStarted, WatcherError> watch_vault(std::string_view root,
                                                     std::chrono::milliseconds debounce) {
  WatchOptions options;
  options.debounce = debounce;
  return watch_vault(root, std::move(options));
}

std::expected<WatchStarted, WatcherError> watch_vault(std::string_view root, WatchOptions options) {
  if (const size_t nul = root.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(
        WatcherError{fmt::format("nul byte found in provided data at position: {}", nul)});
  }
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  const int init_error = errno;
  if (!inotify && !options.rescan_every) {
    const int err = init_error;
    return std::unexpected(WatcherError{fmt::format(
        "cannot start inotify: {}{}", os_text(err),
        err == EMFILE ? " (the limit on inotify instances, fs.inotify.max_user_instances, may be "
                        "reached)"
                      : "")});
  }
  UniqueFd stop_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!stop_fd) {
    return std::unexpected(WatcherError{fmt::format("cannot create an eventfd: {}", os_text(errno))});
  }
  UniqueFd poke_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!poke_fd) {
    return std::unexpected(WatcherError{fmt::format("cannot create an eventfd: {}", os_text(errno))});
  }
  auto stop = std::make_shared<UniqueFd>(std::move(stop_fd));
  auto poke = std::make_shared<UniqueFd>(std::move(poke_fd));
  auto channel = std::make_shared<detail::BatchChannel>();
  const bool started = inotify.ok();
  auto watch = std::make_unique<InotifyWatch>(std::string(root), std::move(options), std::move(inotify), stop,
                                              poke, channel);
  if (started) {
    if (auto primed = watch->watch_root(); !primed) return std::unexpected(primed.error());
  } else {
    // The folder must be one: the readings would else find it gone at once.
    UniqueFd fd(::open(std::string(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(WatcherError{fmt::format("{}: {}", root, os_text(errno))});
    report(fmt::format("cannot start inotify: {}; reading the vault again every few seconds instead",
                       os_text(init_error)));
    watch->poll_everything({init_error == EMFILE ? WatchTrouble::Cause::InstanceLimit : WatchTrouble::Cause::Failed,
                            os_text(init_error)});
  }
  try {
    std::thread thread([watch = std::move(watch)] { watch->run(); });
    ::pthread_setname_np(thread.native_handle(), "brenik-watch");
    thread.detach();  // stopping never waits for it
  } catch (const std::system_error& e) {
    return std::unexpected(WatcherError{fmt::format("cannot start the watcher thread: {}", e.what())});
  }
  return WatchStarted{EventReceiver(std::move(channel)),
                      WatcherHandle(std::make_unique<Debouncer>(std::move(stop), std::move(poke)))};
}

}  // namespace brenik::vault
