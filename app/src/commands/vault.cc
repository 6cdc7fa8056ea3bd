// open_vault, get_last_vault, list_notes and the scan they are built from.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "brenik/app/args.h"
#include "brenik/app/fs_ops.h"
#include "brenik/app/scan.h"
#include "brenik/app/text.h"
#include "brenik/json.h"
#include "brenik/terminal_text.h"
#include "brenik/vault/cover.h"
#include "brenik/files.h"
#include "commands/common.h"

namespace brenik::app {

std::string note_key(std::string_view file, std::string_view root) {
  if (auto rel = fs::relative_to(file, root)) return utf8_lossy(*rel);
  return utf8_lossy(file);
}

Status index_note(vault::VaultDb& db, std::string_view key, const vault::NoteMeta& meta,
                  const vault::ParsedNote& note, vault::NoteRecord* stored) {
  const auto cover = vault::cover::derive(meta, note.body);
  return db.upsert_note(key, meta, searchable_text(note.body), note.links, cover, stored);
}

Status index_note(vault::VaultDb& db, std::string_view key, const vault::ParsedNote& note) {
  return index_note(db, key, note.meta, note);
}

std::vector<std::filesystem::path> collect_html_files(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  walk_html_files(root, [&](std::filesystem::path file) {
    files.push_back(std::move(file));
    return true;
  });
  return files;
}

void walk_html_files(const std::filesystem::path& root,
                     const std::function<bool(std::filesystem::path)>& visit) {
  walk_note_names(root, [&](std::string&& rel) { return visit(root / rel); });
}

Result<std::vector<vault::NoteSummary>> open_vault(CommandEnv& env, const std::string& path) {
  const std::filesystem::path root(path);
  if (path.find('\0') != std::string::npos || !fs::is_directory(root)) {
    return fail(BrenikError::invalid_vault(path));
  }
  // A damaged index is set aside; the scan below fills the fresh one.
  auto db = vault::VaultDb::open_healing(path, vault::IndexUse::Write, nullptr);
  if (!db) return fail(db.error());
  auto id = folder_identity(root);
  if (!id) return fail(BrenikError::invalid_vault(path));

  // The sweep and the watch each walk the whole tree, as the scan does: they
  // run beside it. A change made while the scan runs is reported by the watch
  // afterwards and indexed again. Leaving below drops the watch.
  std::expected<vault::WatchStarted, vault::WatcherError> started = std::unexpected(vault::WatcherError{});
  auto start_watch = [&]() noexcept {
    try {
      started = env.indexers.watch(path, env.shell);
    } catch (const std::exception& e) {
      started = std::unexpected(vault::WatcherError{e.what()});
    }
  };
  // Temporary files a killed writer left; younger ones may still be in use.
  // Their names begin with ".", which neither the scan nor the watch reports.
  auto sweep = [&]() noexcept {
    try {
      (void)files::sweep_stale_temporaries(root);
    } catch (const std::exception&) {
    }
  };
  std::jthread watching = beside(start_watch);
  std::jthread sweeping = beside(sweep);
  auto scan = [&]() -> Result<std::vector<vault::NoteSummary>> {
    std::vector<vault::NoteSummary> listed;
    const ScanCounts scanned = scan_vault(*db, root, {}, &listed);
    if (scanned.damage) return fail(*scanned.damage);
    return listed;
  };
  Result<std::vector<vault::NoteSummary>> notes = scan();
  if (!notes && vault::is_damaged_index(notes.error())) {
    // Damage the open could not see shows in the scan's first read.
    const BrenikError damage = notes.error();
    db = fail(damage);
    db = vault::VaultDb::heal(path, vault::IndexUse::Write, nullptr, damage);
    if (!db) return fail(db.error());
    notes = scan();
  }
  if (!notes) return fail(notes.error());

  if (watching.joinable()) watching.join();
  if (sweeping.joinable()) sweeping.join();
  std::optional<vault::WatcherHandle> watch;
  if (started) {
    // Every window hears what the index took in, so its tabs, tree and
    // views follow changes made by other programs. The thread writes to the
    // index, so it starts only now.
    ShellPort& shell = env.shell;
    env.indexers.start(std::move(started->receiver), path,
                       [&shell](const std::string& watched, const IndexedBatch& indexed) {
                         shell.emit(kVaultChangedEvent, vault_changed_json(watched, indexed));
                       });
    watch.emplace(std::move(started->handle));
  } else {
    fmt::print(stderr, "{}", terminal_safe(fmt::format("Warning: Failed to start file watcher: {}\n", started.error().display())));
  }

  // Refused while the document cannot be used; the window's notice says so.
  (void)settings::update(env.settings, [&](settings::Settings& s) { s.last_vault_path = path; });

  std::error_code ec;
  auto canonical = std::filesystem::canonical(root, ec);
  if (ec) canonical = root;
  auto opened = std::make_shared<OpenVault>(path, canonical, *id, std::move(*db));
  env.state.publish(std::move(opened), std::move(watch), env.window,
                    [&] { env.shell.set_local_file_scope(root); });
  return notes;
}

std::optional<std::string> get_last_vault(CommandEnv& env) {
  auto last = settings::load(env.settings).last_vault_path;
  if (!last || last->find('\0') != std::string::npos || !fs::is_directory(*last)) return std::nullopt;
  return last;
}

Result<std::vector<vault::NoteSummary>> list_notes(CommandEnv& env) {
  VaultSnapshot vault = env.state.snapshot();
  if (!vault) return fail(detail::no_vault());
  return list_summaries(*vault->lock_db());
}

}  // namespace brenik::app
