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

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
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
  InotifyWatch(std::string root, Clock::duration debounce, UniqueFd inotify, std::shared_ptr<UniqueFd> stop,
               std::shared_ptr<detail::BatchChannel> channel)
      : root_(std::move(root)),
        inotify_(std::move(inotify)),
        stop_(std::move(stop)),
        pending_(debounce),
        sender_(std::move(channel)) {}

  std::expected<void, WatcherError> watch_root();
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
  std::optional<Watched> add_watch(int fd, const std::string& rel);
  void watch_tree(UniqueFd fd, const std::string& rel, Scan scan, std::unordered_set<int>* seen);
  void note_change(const std::string& rel);
  void flush(Clock::time_point now);
  int poll_timeout_ms(Clock::time_point now) const;

  std::string root_;
  UniqueFd inotify_;
  std::shared_ptr<UniqueFd> stop_;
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
};

std::expected<void, WatcherError> InotifyWatch::watch_root() {
  UniqueFd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(WatcherError{fmt::format("{}: {}", root_, os_text(errno))});
  // The root is watched by path, following a link the caller gave.
  const int wd = ::inotify_add_watch(inotify_.get(), root_.c_str(), kFolderEvents);
  if (wd < 0) {
    const int err = errno;
    if (err == ENOSPC) {
      return std::unexpected(WatcherError{fmt::format(
          "{}: the limit on inotify watches is reached (fs.inotify.max_user_watches)", root_)});
    }
    return std::unexpected(WatcherError{fmt::format("{}: {}", root_, os_text(err))});
  }
  root_wd_ = wd;
  watches_.insert(wd, "");
  watch_tree(std::move(fd), "", Scan::Quiet, nullptr);
  return {};
}

// Adds the watch for an open folder; nullopt when it cannot be watched.
std::optional<InotifyWatch::Watched> InotifyWatch::add_watch(int fd, const std::string& rel) {
  if (rel.empty()) return Watched{root_wd_, false};  // watched by watch_root
  // Through the descriptor, so a rename of the folder or of its parents
  // since it was opened cannot make us watch something else.
  int wd = ::inotify_add_watch(inotify_.get(), fmt::format("/proc/self/fd/{}", fd).c_str(),
                               kFolderEvents);
  if (wd < 0 && errno == ENOENT) {  // no /proc: by path, never through a link
    wd = ::inotify_add_watch(inotify_.get(), join_root(root_, rel).c_str(),
                             kFolderEvents | IN_DONT_FOLLOW);
  }
  if (wd < 0) {
    const int err = errno;
    if (err == ENOSPC) {
      if (!limit_reported_) {
        report(fmt::format("the limit on inotify watches is reached (fs.inotify.max_user_watches); "
                           "not watching {}",
                           join_root(root_, rel)));
      }
      limit_reported_ = true;
    } else if (err != ENOENT && err != ENOTDIR) {
      report(fmt::format("cannot watch {}: {}", join_root(root_, rel), os_text(err)));
    }
    return std::nullopt;
  }
  const bool fresh = !watches_.has_wd(wd);
  watches_.insert(wd, rel);
  return Watched{wd, fresh};
}

// Watches the open folder fd (vault-relative rel) and every folder below it,
// depth first with one open directory per level. Symlinked folders and the
// top .brenik are not entered. `seen` collects the watch descriptors met.
void InotifyWatch::watch_tree(UniqueFd fd, const std::string& rel, Scan scan,
                              std::unordered_set<int>* seen) {
  struct Frame {
    DirHandle dir;
    std::string rel;
    bool report;
  };
  std::vector<Frame> stack;
  auto enter = [&](UniqueFd folder, std::string folder_rel) {
    const std::optional<Watched> watched = add_watch(folder.get(), folder_rel);
    if (!watched) return;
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
    folder_appeared(rel);  // from outside the vault, or from the unwatched .brenik
    return;
  }
  if (rel == ".brenik") {
    forget(from->rel);
    return;
  }
  forget(rel);  // a folder replaced by the rename
  notes_gone_under(from->rel);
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
  for (const int wd : watches_.all_wds()) ::inotify_rm_watch(inotify_.get(), wd);
  watches_.clear();
  notes_.clear();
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
  const std::optional<Clock::time_point> due = pending_.next_due();
  if (!due) return -1;
  if (*due <= now) return 0;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
  return static_cast<int>(std::min<decltype(wait)>(wait, INT_MAX));
}

void InotifyWatch::run() {
  pollfd fds[2] = {{stop_->get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, poll_timeout_ms(Clock::now()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      report(fmt::format("waiting for inotify events failed: {}", os_text(errno)));
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      report("the inotify descriptor failed");
      break;
    }
    if ((fds[1].revents & POLLIN) && !read_events()) break;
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

// The running watch as the handle sees it: only the way to stop it.
class Debouncer {
 public:
  explicit Debouncer(std::shared_ptr<UniqueFd> stop) : stop_(std::move(stop)) {}
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;
  ~Debouncer() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_->get(), &one, sizeof one);
  }

 private:
  std::shared_ptr<UniqueFd> stop_;  // shared with the thread, which closes it last
};

WatcherHandle::WatcherHandle(std::unique_ptr<Debouncer> debouncer)
    : debouncer_(std::move(debouncer)) {}
WatcherHandle::WatcherHandle(WatcherHandle&&) noexcept = default;
WatcherHandle& WatcherHandle::operator=(WatcherHandle&&) noexcept = default;
WatcherHandle::~WatcherHandle() = default;

std::expected<WatchStarted, WatcherError> watch_vault(std::string_view root,
                                                     std::chrono::milliseconds debounce) {
  if (const size_t nul = root.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(
        WatcherError{fmt::format("nul byte found in provided data at position: {}", nul)});
  }
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) {
    const int err = errno;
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
  auto stop = std::make_shared<UniqueFd>(std::move(stop_fd));
  auto channel = std::make_shared<detail::BatchChannel>();
  auto watch = std::make_unique<InotifyWatch>(std::string(root), debounce, std::move(inotify), stop,
                                              channel);
  if (auto primed = watch->watch_root(); !primed) return std::unexpected(primed.error());
  try {
    std::thread thread([watch = std::move(watch)] { watch->run(); });
    ::pthread_setname_np(thread.native_handle(), "brenik-watch");
    thread.detach();  // stopping never waits for it
  } catch (const std::system_error& e) {
    return std::unexpected(WatcherError{fmt::format("cannot start the watcher thread: {}", e.what())});
  }
  return WatchStarted{EventReceiver(std::move(channel)),
                      WatcherHandle(std::make_unique<Debouncer>(std::move(stop)))};
}

}  // namespace brenik::vault
