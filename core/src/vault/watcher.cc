/*
 * Decides which vault-relative paths are notes and stats each due path under the root to label it
 * Modified or Removed. PendingPaths debounces paths through a list ordered by first sighting, with
 * a map from path to list entry. BatchSender and EventReceiver share one BatchChannel under its
 * mutex: the sender queues batches and signals `ready`, and the receiver waits on it. Each side
 * ends the exchange with its own flag: `closed` from the sender, `receiver_gone` from the
 * receiver.
 */
#include <sys/stat.h>

#include "vault/watcher_core.h"

namespace brenik::vault {

bool is_note_path(std::string_view rel) {
  // With no '/', find gives npos and the whole path is compared, so a top-level file named
  // ".brenik" is excluded too.
  if (rel.substr(0, rel.find('/')) == ".brenik") return false;
  const std::string_view name = rel.substr(rel.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  // dot > 0 rejects ".html"; "a.html" gives dot 1 and the suffix "html".
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "html";
}

std::string join_root(std::string_view root, std::string_view rel) {
  std::string path(root);
  if (rel.empty()) return path;
  // "/v" with "a/b.html" gives "/v/a/b.html"; a root "/v/" gets no second slash.
  if (!path.empty() && path.back() != '/') path += '/';
  path += rel;
  return path;
}

EventBatch classify(std::string_view root, const std::vector<std::string>& rels) {
  EventBatch batch;
  batch.reserve(rels.size());
  for (const std::string& rel : rels) {
    std::string path = join_root(root, rel);
    struct stat st {};
    // Any stat failure, not only a missing entry, counts as Removed.
    const bool exists = ::stat(path.c_str(), &st) == 0;
    batch.push_back({exists ? VaultEvent::Kind::Modified : VaultEvent::Kind::Removed, std::move(path)});
  }
  return batch;
}

void PendingPaths::record(const std::string& path, Clock::time_point now) {
  if (auto found = by_path_.find(path); found != by_path_.end()) {
    found->second->latest = now;
    found->second->unreported = true;
    return;
  }
  order_.push_back({path, now, now, true});
  by_path_.emplace(path, std::prev(order_.end()));
}

std::vector<std::string> PendingPaths::take_due(Clock::time_point now) {
  std::vector<std::string> due;
  // Entries are sorted by `first`, so the loop stops at the first entry that is not yet due.
  while (!order_.empty() && now - order_.front().first >= interval_) {
    auto it = order_.begin();
    if (now - it->latest >= interval_) {
      // Settled. A path handed over while changing and quiet since is not
      // handed over a second time.
      by_path_.erase(it->path);
      // With an interval of 1s, a path handed over at t=0 and quiet until t=1 has unreported false
      // and is dropped without a repeat.
      if (it->unreported) due.push_back(std::move(it->path));
      order_.erase(it);
    } else {
      // Still changing after a whole interval: hand it over now so it
      // cannot starve, and keep watching it.
      due.push_back(it->path);
      it->first = it->latest = now;
      it->unreported = false;
      // It moves to the back with first = now, which keeps the list sorted by `first`.
      order_.splice(order_.end(), order_, it);
    }
  }
  return due;
}

std::optional<PendingPaths::Clock::time_point> PendingPaths::next_due() const {
  if (order_.empty()) return std::nullopt;
  return order_.front().first + interval_;
}

void BatchSender::send(EventBatch batch) {
  if (!channel_ || batch.empty()) return;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->receiver_gone) return;
    channel_->queue.push_back(std::move(batch));
  }
  // Notifying after the lock is released lets a woken receiver take the mutex at once.
  channel_->ready.notify_all();
}

void BatchSender::close() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->closed = true;
  }
  channel_->ready.notify_all();
  // The null channel makes later send and close calls do nothing.
  channel_.reset();
}

EventReceiver::EventReceiver(std::shared_ptr<detail::BatchChannel> channel)
    : channel_(std::move(channel)) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    release();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

EventReceiver::~EventReceiver() { release(); }

// Tells the sender nobody listens any more, so batches stop piling up.
void EventReceiver::release() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_gone = true;
    // Batches that were queued and never received are freed here.
    channel_->queue.clear();
  }
  channel_.reset();
}

namespace {

// REQUIRES: channel.mutex held.
std::optional<EventBatch> pop_front(detail::BatchChannel& channel) {
  if (channel.queue.empty()) return std::nullopt;
  EventBatch batch = std::move(channel.queue.front());
  channel.queue.pop_front();
  return batch;
}

}  // namespace

std::optional<EventBatch> EventReceiver::recv() {
  if (!channel_) return std::nullopt;
  std::unique_lock lock(channel_->mutex);
  // A closed channel still drains its queued batches; nullopt comes only once the queue is empty.
  channel_->ready.wait(lock, [&] { return !channel_->queue.empty() || channel_->closed; });
  return pop_front(*channel_);
}

std::optional<EventBatch> EventReceiver::recv_for(std::chrono::milliseconds timeout) {
  if (!channel_) return std::nullopt;
  std::unique_lock lock(channel_->mutex);
  // On timeout the queue is empty, so nullopt is returned.
  channel_->ready.wait_for(lock, timeout,
                           [&] { return !channel_->queue.empty() || channel_->closed; });
  return pop_front(*channel_);
}

bool EventReceiver::closed() const {
  if (!channel_) return true;
  std::lock_guard lock(channel_->mutex);
  // A channel counts as closed only after its last batch has been taken.
  return channel_->closed && channel_->queue.empty();
}

}  // namespace brenik::vault
