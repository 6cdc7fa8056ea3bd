// The watcher indexing thread: keeps the index current while a vault is open.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "brenik/app/commands.h"
#include "brenik/app/fs_ops.h"
#include "brenik/app/reply_json.h"
#include "brenik/app/scan.h"
#include "brenik/files.h"
#include "brenik/json.h"
#include "brenik/vault/sqlite.h"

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

// Writes a batch in transactions of at most this many notes: one per batch
// costs one commit for thousands of notes, and the cap keeps a save of the
// window from waiting behind a long burst.
constexpr std::size_t kNotesPerCommit = 256;

// Indexes the batch on db, a chunk of notes per transaction; false when the
// connection failed (a transaction could not be opened or committed), and
// what those chunks changed is not reported.
bool index_events(vault::VaultDb& db, const std::string& root, const vault::EventBatch& batch,
                  IndexedBatch& indexed) {
  for (std::size_t first = 0; first < batch.size(); first += kNotesPerCommit) {
    auto tx = vault::sql::Transaction::begin_immediate(db.conn());
    if (!tx) {
      fmt::print(stderr, "Watcher: failed to write the index: {}\n", tx.error().display());
      return false;
    }
    IndexedBatch chunk;
    const std::size_t last = std::min(batch.size(), first + kNotesPerCommit);
    for (std::size_t i = first; i < last; ++i) {
      const auto& event = batch[i];
      // One file that cannot be indexed (not even for want of memory) costs
      // only its own event, never the thread.
      try {
        std::string key = note_key(event.path, root);
        if (auto row = index_event(db, key, event)) {
          chunk.changed.push_back(std::move(*row));
        } else {
          chunk.removed.push_back(std::move(key));
        }
      } catch (const std::exception&) {
      }
    }
    if (auto committed = tx->commit(); !committed) {
      fmt::print(stderr, "Watcher: failed to write the index: {}\n", committed.error().display());
      return false;
    }
    std::ranges::move(chunk.changed, std::back_inserter(indexed.changed));
    std::ranges::move(chunk.removed, std::back_inserter(indexed.removed));
  }
  return true;
}

std::optional<vault::VaultDb> open_index(const std::string& root) {
  // Opening the index creates the vault folder when it is missing; a vault
  // that was deleted or moved away must not come back as an empty folder.
  if (!fs::is_directory(root)) return std::nullopt;
  auto db = vault::VaultDb::open(root);
  if (!db) {
    fmt::print(stderr, "Watcher: failed to open DB: {}\n", db.error().display());
    return std::nullopt;
  }
  return std::move(*db);
}

// The vault folder as a file: another folder put in its place is another index.
std::optional<std::pair<dev_t, ino_t>> folder_identity(const std::string& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// The indexing thread's connection, kept across batches: opened again only
// when the vault folder went away or was replaced, or the connection failed.
class KeptIndex {
 public:
  explicit KeptIndex(std::string root) : root_(std::move(root)) {}

  IndexedBatch index(const vault::EventBatch& batch) {
    IndexedBatch indexed;
    vault::VaultDb* db = connection();
    if (db == nullptr) return indexed;
    if (!index_events(*db, root_, batch, indexed)) db_.reset();
    return indexed;
  }

  vault::VaultDb* connection() {
    const auto identity = folder_identity(root_);
    if (!identity) {
      db_.reset();
      return nullptr;
    }
    if (db_ && identity != identity_) db_.reset();
    if (!db_) {
      db_ = open_index(root_);
      identity_ = identity;
    }
    return db_ ? &*db_ : nullptr;
  }

 private:
  std::string root_;
  std::optional<vault::VaultDb> db_;
  std::optional<std::pair<dev_t, ino_t>> identity_;
};

}  // namespace

IndexedBatch index_batch(const std::string& root, const vault::EventBatch& batch) {
  IndexedBatch indexed;
  if (auto db = open_index(root)) (void)index_events(*db, root, batch, indexed);
  return indexed;
}

void PushCoalescer::add(IndexedBatch batch) {
  const auto keep = [&](std::string path, std::optional<vault::NoteRecord> row) {
    auto [found, fresh] = at_.try_emplace(path, pending_.size());
    if (fresh) {
      pending_.emplace_back(std::move(path), std::move(row));
    } else {
      pending_[found->second].second = std::move(row);
    }
  };
  // A batch's own removals come before its rows: a path in both is there.
  for (auto& path : batch.removed) keep(std::move(path), std::nullopt);
  for (auto& row : batch.changed) {
    std::string path = row.path;
    keep(std::move(path), std::move(row));
  }
}

std::optional<PushCoalescer::Clock::time_point> PushCoalescer::due() const {
  if (pending_.empty()) return std::nullopt;
  if (!last_push_) return Clock::time_point::min();
  return *last_push_ + window_;
}

IndexedBatch PushCoalescer::take(Clock::time_point now) {
  IndexedBatch out;
  for (auto& [path, row] : pending_) {
    if (row) {
      out.changed.push_back(std::move(*row));
    } else {
      out.removed.push_back(std::move(path));
    }
  }
  pending_.clear();
  at_.clear();
  last_push_ = now;
  return out;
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

void Indexers::start(vault::EventReceiver receiver, std::string root, Indexed indexed,
                     std::chrono::milliseconds push_every) {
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
                       push_every, done]() mutable {
    KeptIndex index(root);
    // The open's scan left what it wrote in the write-ahead log; copying it
    // into the index here keeps that off the open (seconds for a large vault).
    if (auto* db = index.connection()) checkpoint_index(*db);
    PushCoalescer gathered(push_every);
    const auto push = [&] {
      const IndexedBatch result = gathered.take(PushCoalescer::Clock::now());
      if (indexed) indexed(root, result);
    };
    for (;;) {
      std::optional<vault::EventBatch> batch;
      if (const auto due = gathered.due()) {
        const auto now = PushCoalescer::Clock::now();
        if (*due <= now) {
          push();
          continue;
        }
        batch = receiver.recv_for(std::chrono::ceil<std::chrono::milliseconds>(*due - now));
        if (!batch && receiver.closed()) break;
      } else {
        batch = receiver.recv();
        if (!batch) break;
      }
      if (!batch) continue;
      try {
        gathered.add(index.index(*batch));
      } catch (const std::exception&) {
        // The batch is lost, as when its connection cannot be opened; the thread goes on.
      }
    }
    // What the last batches changed still reaches the pages.
    if (gathered.due()) push();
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
