// The platform-independent half of the vault watcher: which paths count as
// notes, the debounce bookkeeping, and the sending end of the event channel.
//
// Everything here is used by the one watcher thread; only BatchChannel is
// shared with the receiver (under its mutex). Nothing here fails.
#pragma once

#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brenik/vault/watcher.h"

namespace brenik::vault {

// Whether a vault-relative path ('/'-separated, no empty components) is one
// the watcher reports: its last component has exactly the extension "html"
// (a name starting with '.' and holding no other '.' has none), and its first
// component is not ".brenik" (deeper folders of that name count).
bool is_note_path(std::string_view rel);

// root as the caller gave it, joined with a vault-relative name.
std::string join_root(std::string_view root, std::string_view rel);

// Modified when the file system has an entry for root/rel (links followed),
// else Removed; order kept.
EventBatch classify(std::string_view root, const std::vector<std::string>& rels);

// The pending paths of the debouncer. Each path is kept once with the time
// it was first seen and the time of its latest event. take_due(now) hands
// over every path whose latest event is at least `interval` old and every
// path pending for at least `interval` while still receiving events; the
// latter stays pending with fresh times, and is handed over again after
// another interval only if events arrived meanwhile.
class PendingPaths {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PendingPaths(Clock::duration interval) : interval_(interval) {}

  void record(const std::string& path, Clock::time_point now);
  // The due paths in the order they were first seen (or last handed over).
  std::vector<std::string> take_due(Clock::time_point now);
  // When take_due will next have something to do; nullopt when idle.
  std::optional<Clock::time_point> next_due() const;
  bool empty() const { return order_.empty(); }

 private:
  struct Entry {
    std::string path;
    Clock::time_point first;
    Clock::time_point latest;
    bool unreported;  // events arrived since the last hand-over
  };

  Clock::duration interval_;
  // Ordered by `first`: new paths and handed-over paths go to the back with
  // first = now, so the due paths are always a prefix.
  std::list<Entry> order_;
  std::unordered_map<std::string, std::list<Entry>::iterator> by_path_;
};

// The sending end of the event channel; closes the channel when destroyed.
class BatchSender {
 public:
  explicit BatchSender(std::shared_ptr<detail::BatchChannel> channel)
      : channel_(std::move(channel)) {}
  BatchSender(const BatchSender&) = delete;
  BatchSender& operator=(const BatchSender&) = delete;
  ~BatchSender() { close(); }

  // Queues a non-empty batch; drops it when the receiver is gone.
  void send(EventBatch batch);
  void close();

 private:
  std::shared_ptr<detail::BatchChannel> channel_;
};

}  // namespace brenik::vault
