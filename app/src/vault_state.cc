/*
 * Holds the currently open vault and a record of which vault each window opened, each guarded by
 * its own mutex. root_mutex_ serialises changes of the open vault. publish and clear take it
 * first, and lock_root hands it to a caller together with a snapshot, so a long command keeps
 * others from replacing the vault while it works. Plain readers call snapshot, which copies the
 * shared pointer under current_mutex_ only. OpenVault bundles one vault's database with search
 * readers that are opened on first use.
 */
#include "brenik/app/vault_state.h"

#include <sys/stat.h>

#include <cerrno>

#include "brenik/threads.h"

namespace brenik::app {

// root_ is built from the member root_text_ after the move, and index_file_ from db_. Both
// therefore depend on those members being declared earlier.
OpenVault::OpenVault(std::string root_text, std::filesystem::path canonical_root, VaultId id,
                     vault::VaultDb db)
    : root_text_(std::move(root_text)),
      root_(root_text_),
      canonical_root_(std::move(canonical_root)),
      id_(id),
      db_(std::move(db)),
      index_file_(db_.index_file()) {}

// Opening the readers is attempted only on the first search; if it fails, search_tried_ stays set,
// so every later query falls back to the locked database without retrying.
Result<std::vector<vault::SearchResult>> OpenVault::search(std::string_view query) const {
  std::lock_guard<std::mutex> guard(search_mutex_);
  if (!search_tried_) {
    search_tried_ = true;
    if (auto readers = vault::SearchReaders::open(index_file_)) search_readers_.emplace(std::move(*readers));
  }
  if (!search_readers_) return lock_db()->search(query);
  // As many ranges as parallel_for has threads.
  return search_readers_->search(query, worker_threads());
}

// The snapshot is taken after root_mutex_ is held. publish and clear need the same mutex, so the
// snapshot stays current until the RootLock is released.
VaultState::RootLock VaultState::lock_root() {
  std::unique_lock<std::mutex> held(root_mutex_);
  return RootLock(std::move(held), snapshot());
}

VaultSnapshot VaultState::snapshot() const {
  std::lock_guard<std::mutex> guard(current_mutex_);
  return current_;
}

// while_held runs with root_mutex_ held and before anything is replaced. The window's record is
// written before current_ is swapped.
void VaultState::publish(std::shared_ptr<OpenVault> vault, std::optional<vault::WatcherHandle> watcher,
                         const std::string& window, const std::function<void()>& while_held) {
  std::lock_guard<std::mutex> root(root_mutex_);
  if (while_held) while_held();
  {
    std::lock_guard<std::mutex> guard(windows_mutex_);
    windows_[window] = WindowVault{vault->id(), vault->root_text()};
  }
  VaultSnapshot previous;
  {
    std::lock_guard<std::mutex> guard(current_mutex_);
    previous = std::exchange(current_, std::move(vault));
  }
  std::optional<vault::WatcherHandle> previous_watch;
  {
    std::lock_guard<std::mutex> guard(watcher_mutex_);
    previous_watch = std::exchange(watcher_, std::move(watcher));
  }
  // Both are released here, outside the slots' inner locks: the previous
  // index closes once the last command holding its snapshot lets go.
}

// Passes when the window has no record or its record names the open vault's id. Otherwise it
// fails, naming the root text the window had opened.
Status VaultState::check_window(const std::string& window, const OpenVault& open) const {
  std::lock_guard<std::mutex> guard(windows_mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end() || it->second.id == open.id()) return {};
  return fail(BrenikError::invalid_vault(
      "This window's vault is no longer open: " + it->second.root_text));
}

void VaultState::clear() {
  std::lock_guard<std::mutex> root(root_mutex_);
  std::optional<vault::WatcherHandle> watch;
  {
    std::lock_guard<std::mutex> guard(watcher_mutex_);
    watch = std::move(watcher_);
    // A moved-from optional still holds a value, so it is reset explicitly. The old watcher is
    // destroyed at return, after current_mutex_ is released.
    watcher_.reset();
  }
  std::lock_guard<std::mutex> guard(current_mutex_);
  current_.reset();
}

// Identity is the device and inode pair that stat returns, following links. A folder reached
// through another text, such as "x/.", therefore yields the same id.
Result<VaultId> folder_identity(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(BrenikError::io(errno));
  return VaultId{st.st_dev, st.st_ino};
}

}  // namespace brenik::app
