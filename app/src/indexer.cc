// The watcher indexing thread: keeps the index current while a vault is open.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include <fmt/format.h>

#include "brenik/app/commands.h"
#include "brenik/app/fs_ops.h"
#include "brenik/files.h"

namespace brenik::app {
namespace {

void index_event(vault::VaultDb& db, const std::string& root, const vault::VaultEvent& event) {
  const std::string key = note_key(event.path, root);
  if (event.kind == vault::VaultEvent::Kind::Removed) {
    (void)db.remove_note(key);
    return;
  }
  auto text = fs::read_note(event.path);
  if (!text) {
    if (files::is_too_large(text.error())) fmt::print(stderr, "{}\n", files::skipped_line(text.error()));
    return;
  }
  auto parsed = vault::parse_note(*text);
  if (!parsed) return;
  (void)index_note(db, key, *parsed);
}

}  // namespace

void index_batch(const std::string& root, const vault::EventBatch& batch) {
  // Opening the index creates the vault folder when it is missing; a vault
  // that was deleted or moved away must not come back as an empty folder.
  if (!fs::is_directory(root)) return;
  auto db = vault::VaultDb::open(root);
  if (!db) {
    fmt::print(stderr, "Watcher: failed to open DB: {}\n", db.error().display());
    return;
  }
  for (const auto& event : batch) {
    // One file that cannot be indexed (not even for want of memory) costs
    // only its own event, never the thread.
    try {
      index_event(*db, root, event);
    } catch (const std::exception&) {
    }
  }
}

Indexers::~Indexers() { join_all(); }

void Indexers::start(vault::EventReceiver receiver, std::string root) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Threads of watches that have stopped are joined here, so a long session
  // that opens many vaults does not pile them up.
  std::erase_if(threads_, [](Running& r) {
    if (!r.done->load()) return false;
    r.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([receiver = std::move(receiver), root = std::move(root), done]() mutable {
    while (auto batch = receiver.recv()) {
      try {
        index_batch(root, *batch);
      } catch (const std::exception&) {
        // The batch is lost, as when its connection cannot be opened; the thread goes on.
      }
    }
    done->store(true);
  });
  threads_.push_back(Running{std::move(thread), std::move(done)});
}

std::size_t Indexers::running() {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<std::size_t>(
      std::count_if(threads_.begin(), threads_.end(), [](const Running& r) { return !r.done->load(); }));
}

void Indexers::join_all() {
  std::vector<Running> threads;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    threads.swap(threads_);
  }
  for (auto& r : threads) r.thread.join();
}

}  // namespace brenik::app
