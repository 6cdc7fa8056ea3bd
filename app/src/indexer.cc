// The watcher indexing thread: keeps the index current while a vault is open.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "brenik/app/commands.h"
#include "brenik/app/fs_ops.h"
#include "brenik/app/reply_json.h"
#include "brenik/app/scan.h"
#include "brenik/files.h"
#include "brenik/json.h"

namespace brenik::app {
namespace {

// Indexes one event; the key's row afterwards, if the index holds one.
std::optional<vault::NoteRecord> index_event(vault::VaultDb& db, const std::string& key,
                                             const vault::VaultEvent& event) {
  if (event.kind == vault::VaultEvent::Kind::Removed) {
    (void)db.remove_note(key);
    return std::nullopt;
  }
  auto text = fs::read_note(event.path);
  if (!text) {
    if (files::is_too_large(text.error())) fmt::print(stderr, "{}\n", files::skipped_line(text.error()));
  } else if (auto parsed = vault::parse_note(*text)) {
    vault::NoteRecord stored;
    if (index_note(db, key, parsed->meta, *parsed, &stored)) return stored;
  }
  // What the index holds for it, if anything: the file could not be taken in.
  auto row = db.get_note(key);
  if (!row || !*row) return std::nullopt;
  return std::move(**row);
}

}  // namespace

IndexedBatch index_batch(const std::string& root, const vault::EventBatch& batch) {
  IndexedBatch indexed;
  // Opening the index creates the vault folder when it is missing; a vault
  // that was deleted or moved away must not come back as an empty folder.
  if (!fs::is_directory(root)) return indexed;
  auto db = vault::VaultDb::open(root);
  if (!db) {
    fmt::print(stderr, "Watcher: failed to open DB: {}\n", db.error().display());
    return indexed;
  }
  for (const auto& event : batch) {
    // One file that cannot be indexed (not even for want of memory) costs
    // only its own event, never the thread.
    try {
      std::string key = note_key(event.path, root);
      if (auto row = index_event(*db, key, event)) {
        indexed.changed.push_back(std::move(*row));
      } else {
        indexed.removed.push_back(std::move(key));
      }
    } catch (const std::exception&) {
    }
  }
  return indexed;
}

std::string vault_changed_json(const std::string& root, const IndexedBatch& indexed) {
  std::string out = "{\"root\":";
  append_json_string(out, utf8_lossy(root));
  out += ",\"changed\":";
  out += note_records_json(indexed.changed);
  out += ",\"removed\":[";
  for (std::size_t i = 0; i < indexed.removed.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, utf8_lossy(indexed.removed[i]));
  }
  out += "]}";
  return out;
}

Indexers::~Indexers() { join_all(); }

void Indexers::start(vault::EventReceiver receiver, std::string root, Indexed indexed) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Threads of watches that have stopped are joined here, so a long session
  // that opens many vaults does not pile them up.
  std::erase_if(threads_, [](Running& r) {
    if (!r.done->load()) return false;
    r.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([receiver = std::move(receiver), root = std::move(root), indexed = std::move(indexed),
                       done]() mutable {
    // The open's scan left what it wrote in the write-ahead log; copying it
    // into the index here keeps that off the open (seconds for a large vault).
    if (fs::is_directory(root)) {
      if (auto db = vault::VaultDb::open(root)) checkpoint_index(*db);
    }
    while (auto batch = receiver.recv()) {
      try {
        const IndexedBatch result = index_batch(root, *batch);
        if (indexed && !(result.changed.empty() && result.removed.empty())) indexed(root, result);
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

namespace {

// Every few seconds a person who switched back from another program finds
// their change; the focus of a window asks for a reading at once.
constexpr std::chrono::seconds kRescanEvery{3};

std::string watch_notice_text(const vault::WatchTrouble& trouble) {
  const std::string follow =
      "Changes made there by other programs are picked up every few seconds and when the window gains focus.";
  switch (trouble.cause) {
    case vault::WatchTrouble::Cause::WatchLimit:
      return fmt::format(
          "Some folders of this vault are not watched: the system's limit on watched folders is reached "
          "(first not watched: {}). {} To watch every folder, raise fs.inotify.max_user_watches "
          "(for example: sysctl fs.inotify.max_user_watches=524288).",
          trouble.detail, follow);
    case vault::WatchTrouble::Cause::InstanceLimit:
      return fmt::format(
          "This vault is not watched: the system's limit on inotify instances is reached ({}). {} "
          "To watch it, raise fs.inotify.max_user_instances and open the folder again.",
          trouble.detail, follow);
    case vault::WatchTrouble::Cause::Failed:
      return fmt::format("Watching this vault for changes failed ({}). {}", trouble.detail, follow);
  }
  return follow;
}

}  // namespace

struct Indexers::Board {
  struct Entry {
    std::uint64_t generation = 0;  // of the root's latest watch
    std::optional<std::string> notice;
    std::function<void()> rescan;
  };
  std::mutex mutex;
  std::uint64_t generations = 0;
  std::map<std::string, Entry> roots;
};

Indexers::Indexers(std::optional<std::size_t> watch_limit)
    : watch_limit_(watch_limit), board_(std::make_shared<Board>()) {}

std::expected<vault::WatchStarted, vault::WatcherError> Indexers::watch(const std::string& root, ShellPort& shell) {
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> guard(board_->mutex);
    generation = ++board_->generations;
    board_->roots[root] = Board::Entry{generation, std::nullopt, {}};
  }
  vault::WatchOptions options;
  options.debounce = std::chrono::milliseconds(150);
  options.rescan_every = kRescanEvery;
  options.watch_limit = watch_limit_;
  // Only the root's latest watch speaks: an earlier one stopping late must
  // not bring its notice back.
  options.on_trouble = [board = board_, root, generation, &shell](const std::optional<vault::WatchTrouble>& trouble) {
    {
      std::lock_guard<std::mutex> guard(board->mutex);
      auto found = board->roots.find(root);
      if (found == board->roots.end() || found->second.generation != generation) return;
      found->second.notice = trouble ? std::optional<std::string>(watch_notice_text(*trouble)) : std::nullopt;
    }
    shell.emit(kNoticesChangedEvent, nlohmann::ordered_json{{"root", utf8_lossy(root)}}.dump());
  };
  auto started = vault::watch_vault(root, std::move(options));
  if (started) {
    std::lock_guard<std::mutex> guard(board_->mutex);
    auto found = board_->roots.find(root);
    if (found != board_->roots.end() && found->second.generation == generation) {
      found->second.rescan = started->handle.rescanner();
    }
  }
  return started;
}

std::optional<std::string> Indexers::watch_notice(const std::string& root) {
  std::lock_guard<std::mutex> guard(board_->mutex);
  auto found = board_->roots.find(root);
  if (found == board_->roots.end()) return std::nullopt;
  return found->second.notice;
}

void Indexers::rescan(const std::string& root) {
  std::function<void()> ask;
  {
    std::lock_guard<std::mutex> guard(board_->mutex);
    if (auto found = board_->roots.find(root); found != board_->roots.end()) ask = found->second.rescan;
  }
  if (ask) ask();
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
