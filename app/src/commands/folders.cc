// The folder commands: list, create, rename and delete.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "brenik/app/args.h"
#include "brenik/app/fs_ops.h"
#include "brenik/app/parallel.h"
#include "brenik/app/scan.h"
#include "brenik/app/text.h"
#include "brenik/files.h"
#include "brenik/json.h"
#include "brenik/vault_fs.h"
#include "brenik/vault_path.h"
#include "commands/common.h"

namespace brenik::app {
namespace {

using detail::lock_for_write;

bool reads_as_note(const std::filesystem::path& file) {
  auto text = fs::read_note(file);
  return text && vault::parse_note(*text).has_value();
}

// A folder path that delete and rename may act on: inside the vault, not the
// vault itself, not the index's folder, not reached through a link leading out.
Result<VaultPath> checked_folder(const std::string& path) {
  auto rel = check_writable_path(path);
  if (!rel) return fail(rel.error());
  if (rel->is_root()) return fail(BrenikError::invalid_vault(path));
  return rel;
}

Status refuse_if_outside(const OpenVault& vault, const VaultPath& rel) {
  return detail::refuse_outside(vault, rel.normalised, rel.as_passed);
}

}  // namespace

// A folder is listed from a snapshot of the vault, holding no lock that a
// save needs: whether a file is a note comes from its stamp when the file is
// unchanged since the scan indexed it, and only otherwise from reading it.
Result<std::vector<FileEntry>> list_directory(CommandEnv& env, const std::optional<std::string>& rel_path) {
  const VaultSnapshot vault = env.state.snapshot();
  if (!vault) return fail(BrenikError::invalid_vault("No folder open"));
  std::string rel;
  if (rel_path && !rel_path->empty()) {
    auto checked = check_vault_path(*rel_path);
    if (!checked) return fail(checked.error());
    rel = checked->normalised;
  }
  const auto folder = vault->root() / rel;
  if (!fs::is_directory(folder)) return fail(BrenikError::not_found(rel_path.value_or("")));

  // The stamps (in path order) are read while the folder's entries are read
  // and stat'ed, on a connection of their own where one opens: the read then
  // holds nothing that a save waits for.
  std::vector<vault::FileStamp> stamps;
  std::jthread stamp_reader;
  if (keeps_change_times(vault->root())) {
    stamp_reader = std::jthread([&] {
      try {
        auto reader = vault->lock_db()->open_reader();
        auto known = reader ? reader->list_file_stamps_in(rel) : vault->lock_db()->list_file_stamps_in(rel);
        if (known) stamps = std::move(*known);
      } catch (const std::exception&) {
        stamps.clear();  // every file is read, as without stamps
      }
    });
  }
  // st is the entry's own stat; a link's target is stat'ed for the stamp.
  auto is_note = [&](const std::filesystem::path& file, const std::string& key, const struct stat& st) {
    const auto it = std::lower_bound(stamps.begin(), stamps.end(), key,
                                     [](const vault::FileStamp& s, const std::string& k) { return s.path < k; });
    if (it != stamps.end() && it->path == key) {
      auto now = S_ISLNK(st.st_mode) ? stat_stamp(file, key) : std::optional(stamp_of(st, key));
      if (now && same_file(*now, *it)) return true;
    }
    return reads_as_note(file);
  };

  struct Found {
    std::string raw;
    struct stat st {};
    int error = 0;
  };
  std::vector<Found> found;
  {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return fail(BrenikError::io(errno));
    for (;;) {
      errno = 0;
      struct dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) {
          const int e = errno;
          ::closedir(dir);
          return fail(BrenikError::io(e));
        }
        break;
      }
      const std::string_view raw = entry->d_name;
      if (raw.front() == '.') continue;
      found.emplace_back().raw = raw;
    }
    // A folder of every note is stat'ed on several threads.
    const int fd = ::dirfd(dir);
    parallel_for(found.size(), [&](std::size_t i) {
      if (::fstatat(fd, found[i].raw.c_str(), &found[i].st, AT_SYMLINK_NOFOLLOW) != 0) found[i].error = errno;
    });
    ::closedir(dir);
  }
  std::vector<FileEntry> entries;
  std::vector<const Found*> source;  // the entry each one was made of
  entries.reserve(found.size());
  source.reserve(found.size());
  for (const Found& f : found) {
    if (f.error != 0) return fail(BrenikError::io(f.error));
    const bool is_dir = S_ISDIR(f.st.st_mode);
    if (!is_dir && !f.raw.ends_with(".html")) continue;
    FileEntry e;
    e.name = utf8_lossy(f.raw);
    e.path = vault_path::join(rel, e.name);
    e.is_dir = is_dir;
    entries.push_back(std::move(e));
    source.push_back(&f);
  }
  if (stamp_reader.joinable()) stamp_reader.join();
  parallel_for(entries.size(), [&](std::size_t i) {
    FileEntry& e = entries[i];
    e.is_brenik_note = !e.is_dir && is_note(folder / source[i]->raw, e.path, source[i]->st);
  });

  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(lower_case(entries[i].name), i);
  parallel_stable_sort(keys, [&](const auto& a, const auto& b) {
    const bool a_dir = entries[a.second].is_dir;
    const bool b_dir = entries[b.second].is_dir;
    if (a_dir != b_dir) return a_dir;
    return a.first < b.first;
  });
  std::vector<FileEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& k : keys) sorted.push_back(std::move(entries[k.second]));
  return sorted;
}

Status create_directory(CommandEnv& env, const std::string& name, const std::optional<std::string>& parent_dir) {
  auto root = lock_for_write(env);
  if (!root) return fail(root.error());
  const OpenVault& vault = *root->vault();

  std::string parent;
  if (parent_dir && !parent_dir->empty()) {
    auto checked = check_writable_path(*parent_dir);
    if (!checked) return fail(checked.error());
    parent = checked->normalised;
  }
  const std::string trimmed = trim_unicode(name);
  if (trimmed.empty()) return fail(BrenikError::parse("Folder name cannot be empty"));
  auto leaf = check_vault_path(trimmed);
  if (!leaf) return fail(leaf.error());
  const std::string rel = normalise_relative(vault_path::join(parent, leaf->normalised));
  if (VaultPath{trimmed, rel}.in_index_folder()) return fail(BrenikError::invalid_vault(trimmed));

  const auto folder = vault.root() / rel;
  const std::string typed = parent_dir && !parent_dir->empty() ? fmt::format("{}/{}", *parent_dir, trimmed) : trimmed;
  if (auto inside = detail::refuse_outside(vault, rel, typed); !inside) return inside;
  if (fs::exists(folder)) return fail(BrenikError::already_exists(rel));
  auto files = detail::files_of(vault);
  if (!files) return fail(files.error());
  if (auto made = files->make_folder(rel, typed, true); !made) {
    if (detail::os_error_of(made.error()) == EEXIST) return fail(BrenikError::already_exists(rel));
    return made;
  }
  return {};
}

Result<std::string> rename_directory(CommandEnv& env, const std::string& path, const std::string& new_name) {
  // Held through the file work: no note write may land in the folder while
  // it moves away under it.
  auto root = lock_for_write(env);
  if (!root) return fail(root.error());
  const OpenVault& vault = *root->vault();

  auto rel = checked_folder(path);
  if (!rel) return fail(rel.error());
  const std::string trimmed = trim_unicode(new_name);
  if (trimmed.empty()) return fail(BrenikError::parse("Name cannot be empty"));
  auto leaf = check_vault_path(trimmed);
  if (!leaf || leaf->is_root()) return fail(BrenikError::invalid_vault(new_name));
  if (!fs::is_directory(vault.root() / rel->normalised)) return fail(BrenikError::not_found(path));
  if (auto inside = refuse_if_outside(vault, *rel); !inside) return fail(inside.error());

  const std::string new_rel = vault_path::join(vault_path::parent(rel->normalised), leaf->normalised);
  if (VaultPath{new_name, new_rel}.in_index_folder()) return fail(BrenikError::invalid_vault(new_name));
  const auto to = vault.root() / new_rel;
  // A new name with folders in it must not lead out either.
  if (auto inside = detail::refuse_outside(vault, new_rel, new_name); !inside) return fail(inside.error());
  if (fs::exists(to)) return fail(BrenikError::already_exists(new_rel));
  auto files = detail::files_of(vault);
  if (!files) return fail(files.error());
  if (auto moved = files->rename(rel->normalised, new_rel, path, new_name); !moved) {
    const int e = detail::os_error_of(moved.error());
    if (e == EEXIST || e == ENOTEMPTY) return fail(BrenikError::already_exists(new_rel));
    return fail(moved.error());
  }
  auto db = vault.lock_db();
  // Rows left under the new name by a folder another program removed are
  // stale (exact case: on a case-folding disk the name may be the old one's).
  if (auto stale = db->remove_notes_under_prefix(new_rel, vault::PrefixMatch::ExactCase); !stale) {
    return fail(stale.error());
  }
  if (auto rewritten = db->rename_directory_prefix(rel->normalised, new_rel); !rewritten) {
    return fail(rewritten.error());
  }
  return new_rel;
}

Status delete_directory(CommandEnv& env, const std::string& path) {
  auto root = lock_for_write(env);
  if (!root) return fail(root.error());
  const OpenVault& vault = *root->vault();

  auto rel = checked_folder(path);
  if (!rel) return fail(rel.error());
  if (!fs::is_directory(vault.root() / rel->normalised)) return fail(BrenikError::not_found(path));
  if (auto inside = refuse_if_outside(vault, *rel); !inside) return inside;
  auto files = detail::files_of(vault);
  if (!files) return fail(files.error());
  if (auto removed = files->remove_tree(rel->normalised, path); !removed) return removed;
  return vault.lock_db()->remove_notes_under_prefix(rel->normalised);
}

}  // namespace brenik::app
