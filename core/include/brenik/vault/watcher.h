// Watching a vault for changes to its note files.
//
// watch_vault starts one thread that reads inotify events for the vault's
// folders and debounces them; batches of VaultEvent arrive on the returned
// receiver. Dropping the WatcherHandle stops watching: the receiver yields the
// batches already sent, then reports the channel closed. The handle and the
// receiver may each live on any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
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
  EventReceiver& operator=(EventReceiver&&) noexcept = default;
  ~EventReceiver();

  // Blocks until a batch arrives; nullopt once the channel is closed and drained.
  std::optional<EventBatch> recv();
  // As recv, but gives up after the timeout (nullopt; closed() tells which).
  std::optional<EventBatch> recv_for(std::chrono::milliseconds timeout);
  bool closed() const;

 private:
  std::shared_ptr<detail::BatchChannel> channel_;
};

// The watcher facility's own error; callers print its display text.
struct WatcherError {
  std::string message;
  const std::string& display() const { return message; }
};

class Debouncer;  // the running watch: inotify reader and debounce thread

class WatcherHandle {
 public:
  explicit WatcherHandle(std::unique_ptr<Debouncer> debouncer);
  WatcherHandle(WatcherHandle&&) noexcept;
  WatcherHandle& operator=(WatcherHandle&&) noexcept;
  ~WatcherHandle();  // stops watching without waiting for the thread

 private:
  std::unique_ptr<Debouncer> debouncer_;
};

struct WatchStarted {
  EventReceiver receiver;
  WatcherHandle handle;
};

// Watches root recursively, handing over paths that settled for debounce_ms.
std::expected<WatchStarted, WatcherError> watch_vault(std::string_view root,
                                                     std::chrono::milliseconds debounce);

}  // namespace brenik::vault
