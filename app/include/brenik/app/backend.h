// The desktop backend: the shared vault state, the settings document, the
// watcher indexing threads and the table of the IPC commands.
//
// run() decodes a call's arguments and runs its command on the calling thread
// (the dispatcher calls it on a worker thread, never on the GTK main thread).
// It answers nullopt for a name that is not in the table, else exactly one
// reply: the result as compact JSON, or the rejection text (an argument error,
// or the display text of the command's BrenikError). Safe to call from many
// threads at once; commands coordinate through VaultState alone.
// Destroying the backend stops the open vault's watch and waits for the
// indexing threads.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "brenik/app/commands.h"
#include "brenik/app/dispatcher.h"
#include "brenik/app/settings.h"
#include "brenik/app/shell_port.h"
#include "brenik/app/vault_state.h"

namespace brenik::app {

struct BackendOptions {
  // Where settings.json lives; the location shared with the command-line tool
  // unless a test says otherwise.
  settings::PathSource settings_path = settings::shared_location();
  // Where the drafts of unsaved text live; the program's state folder unless a test says otherwise.
  settings::PathSource drafts_path = shared_drafts_location();
  // Test seam (only under --automation): each watch holds at most this many
  // inotify watches, as if the system's limit were reached.
  std::optional<std::size_t> watch_limit;
};

class Backend {
 public:
  explicit Backend(std::shared_ptr<ShellPort> shell, BackendOptions options = {});
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  ~Backend();

  static bool has_command(std::string_view name);
  std::optional<IpcReply> run(const IpcCall& call);

  VaultState& state() { return state_; }
  Indexers& indexers() { return indexers_; }

 private:
  std::shared_ptr<ShellPort> shell_;
  BackendOptions options_;
  Indexers indexers_;  // declared before state_: the watches stop first
  VaultState state_;
};

}  // namespace brenik::app
