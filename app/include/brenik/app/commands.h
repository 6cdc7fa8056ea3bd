// The bodies of the IPC commands, with the records they reply.
//
// Every command runs on a worker thread with a CommandEnv naming the shared
// state, the shell, the settings document and the window that called. Paths
// from the page are checked by the path rule of args.h before anything is
// read or written. A command answers its result or the BrenikError whose
// display text the page receives; whatever was done before a failure stays.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "brenik/app/scan.h"
#include "brenik/app/settings.h"
#include "brenik/app/shell_port.h"
#include "brenik/app/vault_state.h"
#include "brenik/error.h"
#include "brenik/vault/db.h"
#include "brenik/vault/parser.h"
#include "brenik/vault/watcher.h"

namespace brenik::app {

// A note as the page shows and edits it.
struct NoteContent {
  std::string path;
  std::string title;
  std::string body_html;
  std::string raw_html;
  std::vector<std::string> links;
  std::vector<std::string> tags;
  // The state of the file this was read from or written as (files::content_state).
  std::string file_state;
};

// What a save wrote: the note's index row as it now stands, and the state of
// the file it wrote. When the file was written but the index could not take
// it, the row it will hold and the warning to show.
struct SavedNote {
  vault::NoteRecord record;
  std::string file_state;
  std::optional<std::string> warning;
};

// One entry of a folder listing.
struct FileEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  bool is_brenik_note = false;
};

nlohmann::ordered_json to_json(const NoteContent& c);
nlohmann::ordered_json to_json(const FileEntry& e);

// What indexing one watcher batch changed in the index: the rows of the
// notes now indexed, and the paths (index keys) no longer there.
struct IndexedBatch {
  std::vector<vault::NoteRecord> changed;
  std::vector<std::string> removed;
};

// The push that tells the pages of a vault's changes made elsewhere:
// {"root": the vault as opened, "changed": [records], "removed": [paths]}.
inline constexpr const char* kVaultChangedEvent = "vault-changed";
std::string vault_changed_json(const std::string& root, const IndexedBatch& indexed);

// Gathers what the indexing thread took in between pushes, so a burst of
// changes made elsewhere reaches the pages as a few pushes, not one per
// watcher batch: the first push goes at once, the next no sooner than the
// window after it. Of a path taken in more than once, the last state wins
// (changed then removed is removed; removed then changed is changed).
class PushCoalescer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PushCoalescer(std::chrono::milliseconds window) : window_(window) {}
  void add(IndexedBatch batch);
  // When what is gathered should be pushed; none while nothing is.
  std::optional<Clock::time_point> due() const;
  // What is gathered, in the order its paths first came, for a push made at now.
  IndexedBatch take(Clock::time_point now);

 private:
  std::chrono::milliseconds window_;
  std::optional<Clock::time_point> last_push_;
  // Each path's latest state: its row, or none for a path no longer indexed.
  std::vector<std::pair<std::string, std::optional<vault::NoteRecord>>> pending_;
  std::unordered_map<std::string, std::size_t> at_;
};

// Tells the pages that a lasting notice may have come or gone; they ask
// get_notices for what to show. Payload: {"root": the vault as opened}.
inline constexpr const char* kNoticesChangedEvent = "notices-changed";

// Starts and keeps the watcher indexing threads (one per watch that started),
// and what each watched vault's watcher could not watch.
class Indexers {
 public:
  // watch_limit, a test seam: every watch started holds at most this many
  // inotify watches.
  explicit Indexers(std::optional<std::size_t> watch_limit = std::nullopt);
  Indexers(const Indexers&) = delete;
  Indexers& operator=(const Indexers&) = delete;
  ~Indexers();  // waits for every thread; their watches must be stopped first

  using Indexed = std::function<void(const std::string& root, const IndexedBatch&)>;
  // How often, at most, a thread hands over what it indexed.
  static constexpr std::chrono::milliseconds kPushEvery{150};
  // Runs the indexing loop for root on a thread of its own until the
  // receiver's channel closes, on one index connection; what the batches
  // changed is handed to indexed on that thread, gathered by a PushCoalescer.
  void start(vault::EventReceiver receiver, std::string root, Indexed indexed = {},
             std::chrono::milliseconds push_every = kPushEvery);
  // Waits for every thread that has been started.
  void join_all();
  // Threads still indexing (their watch has not ended yet).
  std::size_t running();

  // Watches root for a window: folders that cannot be watched are read again
  // every few seconds and on rescan(root), and while that lasts the vault's
  // watch notice says why and which setting to raise; shell hears of each
  // change of it (kNoticesChangedEvent).
  std::expected<vault::WatchStarted, vault::WatcherError> watch(const std::string& root, ShellPort& shell);
  // The lasting notice of root's watch, when part of it is not watched.
  std::optional<std::string> watch_notice(const std::string& root);
  // Asks root's watch to read what it does not watch now.
  void rescan(const std::string& root);

 private:
  std::optional<std::size_t> watch_limit_;
  // Each root's watch notice and rescanner, shared with the watchers' own
  // threads, which may report after a vault was closed.
  struct Board;
  std::shared_ptr<Board> board_;
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::vector<Running> threads_;
};

// Indexes one batch of watcher events for root on a connection of its own:
// skipped when the vault folder is gone (reopening would re-create it).
IndexedBatch index_batch(const std::string& root, const vault::EventBatch& batch);

struct CommandEnv {
  VaultState& state;
  ShellPort& shell;
  const settings::PathSource& settings;
  Indexers& indexers;
  std::string window;  // the label of the calling window
  // Where the drafts file lives (see keep_drafts).
  settings::PathSource drafts = {};
};

// --- vault: open, last vault, list ---------------------------------------
Result<std::vector<vault::NoteSummary>> open_vault(CommandEnv& env, const std::string& path);
std::optional<std::string> get_last_vault(CommandEnv& env);
Result<std::vector<vault::NoteSummary>> list_notes(CommandEnv& env);

// The note files of a vault: regular files named "*.html" at any depth, no
// name beginning with "." (and nothing below such a folder), links not followed.
std::vector<std::filesystem::path> collect_html_files(const std::filesystem::path& root);
// The same walk, handing each file over as it is found; stops when visit
// returns false.
void walk_html_files(const std::filesystem::path& root,
                     const std::function<bool(std::filesystem::path)>& visit);

// The index key of a note file: its path relative to root, normalised.
std::string note_key(std::string_view file, std::string_view root);

// Indexes a parsed note: searchable text, cover, upsert.
Status index_note(vault::VaultDb& db, std::string_view key, const vault::ParsedNote& note);
// stored, when given, receives the row as written.
Status index_note(vault::VaultDb& db, std::string_view key, const vault::NoteMeta& meta,
                  const vault::ParsedNote& note, vault::NoteRecord* stored = nullptr);

// --- notes -------------------------------------------------------------
Result<NoteContent> create_note(CommandEnv& env, const std::string& title,
                                const std::optional<std::string>& parent_dir);
Result<NoteContent> open_note(CommandEnv& env, const std::string& path);
// Replies the note's index row as it now stands, so the page updates that one
// record, with the state of the file written. With expected_state, the file
// is replaced only while it still is in that state (as the tab last read or
// wrote it); a file changed or removed since is refused with Conflict and
// left as it is, so no change made elsewhere is overwritten unseen.
Result<SavedNote> save_note(CommandEnv& env, const std::string& path, const std::string& title,
                            const std::string& body_html, const std::vector<std::string>& tags,
                            const std::optional<std::string>& expected_state = std::nullopt);
Status delete_note(CommandEnv& env, const std::string& path);
Result<vault::NoteRecord> duplicate_note(CommandEnv& env, const std::string& path);
Result<std::string> rename_note(CommandEnv& env, const std::string& path, const std::string& new_title);
Result<std::string> move_note(CommandEnv& env, const std::string& path, const std::string& target_dir);

// --- folders -----------------------------------------------------------
Result<std::vector<FileEntry>> list_directory(CommandEnv& env, const std::optional<std::string>& rel_path);
Status create_directory(CommandEnv& env, const std::string& name,
                        const std::optional<std::string>& parent_dir);
Result<std::string> rename_directory(CommandEnv& env, const std::string& path, const std::string& new_name);
Status delete_directory(CommandEnv& env, const std::string& path);

// --- favourites, search, links -------------------------------------------
// Refused with the document's problem while settings.json cannot be used.
Result<std::vector<std::string>> toggle_favorite(CommandEnv& env, const std::string& path);
std::vector<std::string> list_favorites(CommandEnv& env);

// The lasting notices a window shows at its top, in this order: settings.json
// cannot be used (so nothing is written to it), the open vault is not fully
// watched. Each {"id": "settings" | "watch", "text": ...}; none when all is well.
struct Notice {
  std::string id;
  std::string text;
};
std::vector<Notice> get_notices(CommandEnv& env);
// Reads again what the open vault's watch cannot watch (a window gained focus).
Status rescan_vault(CommandEnv& env);
// The settings notice for a problem of the document.
std::string settings_notice(const BrenikError& problem);
Result<std::vector<vault::SearchResult>> search_notes(CommandEnv& env, const std::string& query);
Result<std::vector<std::string>> get_backlinks(CommandEnv& env, const std::string& target);
Result<std::vector<vault::BrokenLink>> get_broken_links(CommandEnv& env);
// The note a wiki link typed into the note at from_path names (vault path
// without ".html"), by the rule of vault/link_resolver.h; nothing when it
// names none. from_path is absent for a note that has no file yet.
Result<std::optional<std::string>> resolve_link(CommandEnv& env, const std::string& target,
                                                const std::optional<std::string>& from_path);

// --- drafts: text a page could not write into its note --------------------
// One unsaved text: the note's vault-relative path (nullopt for a new tab
// without a file), its title and body, and the state of the file it was
// based on (nullopt when unknown).
struct Draft {
  std::optional<std::string> path;
  std::string title;
  std::string html;
  std::optional<std::string> file_state;
};
// ${XDG_STATE_HOME:-$HOME/.local/state}/com.corvalen.brenik/drafts.json.
settings::PathSource shared_drafts_location();
// Replaces the calling window's drafts of the vault (its folder as the page
// opened it) by drafts, and answers only once the drafts file is on disk.
// Other windows' drafts, of this program or another, stay as they are.
Status keep_drafts(CommandEnv& env, const std::string& vault, const std::vector<Draft>& drafts);
// The drafts of the vault this window keeps (a page loaded again), and those
// of windows whose process has ended, which this window keeps from now on.
Result<std::vector<Draft>> take_drafts(CommandEnv& env, const std::string& vault);

// --- surroundings --------------------------------------------------------
Status reveal_in_finder(CommandEnv& env, const std::string& path);
Status open_in_new_window(CommandEnv& env, const std::string& path);
// The note window's title: "Brenik — {stem}", "Note" when the path has no name.
std::string note_window_title(std::string_view path);
Result<std::string> install_cli(CommandEnv& env);
Status uninstall_cli(CommandEnv& env);

}  // namespace brenik::app
