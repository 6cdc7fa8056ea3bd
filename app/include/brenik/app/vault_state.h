// The state every command shares: the open vault.
//
// The open vault is one immutable record (OpenVault) that commands take as a
// snapshot, so a command's file work and index work always belong to the same
// vault even when another window opens a different one meanwhile. VaultState
// keeps three slots with a fixed lock order, root before db, never the reverse:
//   root     the current record; commands that must not interleave their file
//            work hold this lock for it (lock_root), the others copy the
//            record and let go at once (snapshot);
//   db       each record's index connection behind its own mutex (lock_db);
//   watcher  the running watch of the open vault, replaced only by publish.
// Each record also keeps readers of its index for searches, behind a mutex of
// their own that is taken before db, never after it.
// Publishing a new vault takes root, then watcher; dropping the previous
// watch stops it. It also remembers which vault each window opened (by
// device and inode), so a window still showing an older vault can be refused.
// All members are safe to call from any thread; none is called on the GTK
// main thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenik/error.h"
#include "brenik/vault/db.h"
#include "brenik/vault/search.h"
#include "brenik/vault/watcher.h"

namespace brenik::app {

// A folder's identity: the same folder reached by another path text is equal.
struct VaultId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const VaultId&) const = default;
};

class OpenVault {
 public:
  OpenVault(std::string root_text, std::filesystem::path canonical_root, VaultId id, vault::VaultDb db);

  // The root exactly as the page passed it to open_vault; the base of every
  // path the commands join and the key of the vault's favourites.
  const std::string& root_text() const { return root_text_; }
  const std::filesystem::path& root() const { return root_; }
  // The root with every symbolic link resolved, at the time it was opened.
  const std::filesystem::path& canonical_root() const { return canonical_root_; }
  VaultId id() const { return id_; }

  // The db slot: the index connection, used by one command at a time.
  class DbLock {
   public:
    vault::VaultDb& operator*() const { return *db_; }
    vault::VaultDb* operator->() const { return db_; }

   private:
    friend class OpenVault;
    DbLock(std::mutex& m, vault::VaultDb& db) : lock_(m), db_(&db) {}
    std::unique_lock<std::mutex> lock_;
    vault::VaultDb* db_;
  };
  DbLock lock_db() const { return DbLock(db_mutex_, db_); }

  // VaultDb::search, on readers of the index beside its connection (opened
  // by the first search), so that it neither waits for the db slot nor holds
  // it; in the db slot when no reader can be opened (an index in memory, or
  // one opened immutable). Searches run one at a time.
  Result<std::vector<vault::SearchResult>> search(std::string_view query) const;

 private:
  std::string root_text_;
  std::filesystem::path root_;
  std::filesystem::path canonical_root_;
  VaultId id_;
  mutable std::mutex db_mutex_;
  mutable vault::VaultDb db_;
  std::string index_file_;
  mutable std::mutex search_mutex_;
  mutable bool search_tried_ = false;  // whether the readers were opened, or could not be
  mutable std::optional<vault::SearchReaders> search_readers_;
};

using VaultSnapshot = std::shared_ptr<const OpenVault>;

class VaultState {
 public:
  // The root slot, held: no other holder runs until it is released.
  class RootLock {
   public:
    // Empty while no vault is open.
    const VaultSnapshot& vault() const { return vault_; }

   private:
    friend class VaultState;
    RootLock(std::unique_lock<std::mutex> held, VaultSnapshot v)
        : lock_(std::move(held)), vault_(std::move(v)) {}
    std::unique_lock<std::mutex> lock_;
    VaultSnapshot vault_;
  };

  RootLock lock_root();
  // The current record without holding the root slot; empty while none is open.
  VaultSnapshot snapshot() const;

  // Makes vault the open vault for every window, replacing the watch (nullopt:
  // the vault runs without one), and records it as the vault of window.
  // Runs `while_held` (for example setting the local-file scope) inside the
  // root slot so that it stays paired with the vault it belongs to.
  void publish(std::shared_ptr<OpenVault> vault, std::optional<vault::WatcherHandle> watcher,
               const std::string& window, const std::function<void()>& while_held);

  // Refuses a window whose vault is no longer the open one: InvalidVault
  // "This window's vault is no longer open: {}" with that window's vault path.
  // A window that never opened a vault is not refused.
  Status check_window(const std::string& window, const OpenVault& open) const;

  // Drops the open vault and its watch (at shutdown).
  void clear();

 private:
  struct WindowVault {
    VaultId id;
    std::string root_text;
  };

  std::mutex root_mutex_;           // the root slot
  mutable std::mutex current_mutex_;  // guards current_ alone, never held while waiting
  VaultSnapshot current_;
  std::mutex watcher_mutex_;        // the watcher slot
  std::optional<vault::WatcherHandle> watcher_;
  mutable std::mutex windows_mutex_;
  std::map<std::string, WindowVault> windows_;
};

// The identity of an existing folder (symbolic links followed).
Result<VaultId> folder_identity(const std::filesystem::path& folder);

}  // namespace brenik::app
