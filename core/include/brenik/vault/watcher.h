// Watching a vault for changes to its note files.
//
// watch_vault watches every folder of the vault (not the top .brenik folder,
// not symlinked subfolders) before it returns, then starts one thread that
// reads the events and debounces them; batches of VaultEvent arrive on the
// returned receiver. Only paths whose last component has the extension "html"
// are reported, Modified when the path exists (links followed), else Removed.
// Errors while watching go to stderr as "Watcher error: {}" and watching goes
// on, except when the vault folder itself is deleted or moved: after its
// error line the channel closes. What cannot be watched (the system's limit
// on watches or on inotify instances reached, or inotify failing) is, when
// the options ask for it, followed by reading those folders again every few
// seconds, and the caller is told of the trouble and of its end.
// Dropping the WatcherHandle stops watching without waiting: the receiver
// yields the batches already sent, then reports the channel closed. Dropping
// the receiver first is fine: batches are then discarded. The handle and the
// receiver may each live on any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenik::vault {

struct VaultEvent {
  enum class Kind { Modified, Removed };
  Kind kind;
  std::string path;  // the root as given, joined with the vault-relative name
  bool operator==(const VaultEvent&) const = default;
};

using EventBatch = std::vector<VaultEvent>;

namespace detail {
struct BatchChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<EventBatch> queue;
  bool closed = false;     // the sender is gone
  bool receiver_gone = false;
};
}  // namespace detail

// The receiving end of the event channel (unbounded, first in first out).
class EventReceiver {
 public:
  explicit EventReceiver(std::shared_ptr<detail::BatchChannel> channel);
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) noexcept;
  ~EventReceiver();

  // Blocks until a batch arrives; nullopt once the channel is closed and drained.
  std::optional<EventBatch> recv();
  // As recv, but gives up after the timeout (nullopt; closed() tells which).
  std::optional<EventBatch> recv_for(std::chrono::milliseconds timeout);
  // True once the sender is gone and every batch it sent has been received.
  bool closed() const;

 private:
  void release();

  std::shared_ptr<detail::BatchChannel> channel_;
};

// The watcher facility's own error; callers print its display text.
struct WatcherError {
  std::string message;
  const std::string& display() const { return message; }
};

// Why part of the vault, or all of it, is read again on a timer instead of
// watched.
struct WatchTrouble {
  enum class Cause {
    WatchLimit,     // inotify_add_watch gave ENOSPC
    InstanceLimit,  // inotify_init1 gave EMFILE
    Failed,         // the inotify descriptor failed while reading
  };
  Cause cause;
  std::string detail;  // the first folder not watched, or the system's error
  bool operator==(const WatchTrouble&) const = default;
};

// The system setting that lifts the cause ("fs.inotify.max_user_watches",
// "fs.inotify.max_user_instances"); empty when there is none.
std::string_view setting_to_raise(WatchTrouble::Cause cause);

struct WatchOptions {
  std::chrono::milliseconds debounce{150};
  // When set, what cannot be watched is read again this often and whenever
  // WatcherHandle::rescan() asks: folders past the watch limit (each tried
  // again as a watch first), and the whole vault when inotify cannot be
  // started or fails. Unset, watch_vault fails in those cases and folders
  // past the limit go unwatched, each told once on standard error.
  std::optional<std::chrono::milliseconds> rescan_every;
  // Told when trouble begins or changes, and nullopt when every folder is
  // watched again; called on the caller's thread while watch_vault starts,
  // then on the watcher's thread.
  std::function<void(const std::optional<WatchTrouble>&)> on_trouble;
  // Test seam: inotify_add_watch fails with ENOSPC once this many watches
  // are held.
  std::optional<std::size_t> watch_limit;
};

class Debouncer;  // the running watch: inotify reader and debounce thread

class WatcherHandle {
 public:
  explicit WatcherHandle(std::unique_ptr<Debouncer> debouncer);
  WatcherHandle(WatcherHandle&&) noexcept;
  WatcherHandle& operator=(WatcherHandle&&) noexcept;
  ~WatcherHandle();  // stops watching without waiting for the thread

  // Asks for what is not watched to be read again now (nothing when every
  // folder is watched). The callable may outlive the handle and be called
  // from any thread; once watching stopped it does nothing.
  std::function<void()> rescanner() const;

 private:
  std::unique_ptr<Debouncer> debouncer_;
};

struct WatchStarted {
  EventReceiver receiver;
  WatcherHandle handle;
};

// Watches root recursively. A changed path is handed over once its changes
// settled for `debounce`, or `debounce` after it was first seen if it keeps
// changing (then again every `debounce` while it does). Event paths are root
// as given joined with the vault-relative name. Fails at once when root is
// no folder that can be watched, or when inotify cannot be started.
std::expected<WatchStarted, WatcherError> watch_vault(std::string_view root,
                                                     std::chrono::milliseconds debounce);
std::expected<WatchStarted, WatcherError> watch_vault(std::string_view root, WatchOptions options);

}  // namespace brenik::vault
