// The drafts file: text the pages could not write into a note, kept by the
// program so that no close, crash or kill loses it.
//
// One JSON document, {"drafts": [...]}, each draft naming the vault (its
// folder with links resolved), the window that keeps it (process id, the
// process's start time and the window's label: process ids are reused), the
// note's path (null for a new tab without a file), its title, its body and
// the file state the text was based on. A window replaces its own drafts of
// a vault as a whole; a window that starts takes over the drafts of windows
// whose process has ended. Every change holds the sibling lock file and
// replaces the document by a flushed temporary file, so two programs never
// lose each other's drafts and a kill never leaves half a document.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brenik/app/commands.h"
#include "brenik/json.h"
#include "brenik/paths.h"
#include "brenik/settings_file.h"

namespace brenik::app {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kDraftsFile = "drafts.json";

// When the process started, in clock ticks since boot (the 22nd field of
// /proc/<pid>/stat); nullopt when there is no such process.
std::optional<std::uint64_t> process_start(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  // The command name may hold spaces and parentheses: the fields follow its last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  try {
    return std::stoull(field);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct Owner {
  std::int64_t pid = 0;
  std::uint64_t start = 0;
  std::string window;
};

Owner this_window(const CommandEnv& env) {
  const pid_t pid = ::getpid();
  return Owner{pid, process_start(pid).value_or(0), env.window};
}

// Members read leniently: a hand-edited document never makes a command fail.
std::string text_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t int_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : -1;
}

// The owner a draft names; nullopt when it names none.
std::optional<Owner> owner_of(const json& draft) {
  auto it = draft.find("owner");
  if (it == draft.end() || !it->is_object()) return std::nullopt;
  const auto start = int_member(*it, "start");
  return Owner{int_member(*it, "pid"), start < 0 ? 0 : static_cast<std::uint64_t>(start), text_member(*it, "window")};
}

bool same_owner(const json& draft, const Owner& owner) {
  auto o = owner_of(draft);
  return o && o->pid == owner.pid && o->start == owner.start && o->window == owner.window;
}

// Whether the process that keeps the draft still runs (the same process, not
// a later one that was given its id).
bool owner_alive(const json& draft) {
  auto o = owner_of(draft);
  if (!o || o->pid <= 0) return false;
  const auto start = process_start(static_cast<pid_t>(o->pid));
  return start && *start == o->start;
}

bool of_vault(const json& entry, const std::string& key) {
  return entry.is_object() && text_member(entry, "vault") == key;
}

json owner_json(const Owner& owner) {
  return json{{"pid", owner.pid}, {"start", static_cast<std::int64_t>(owner.start)}, {"window", owner.window}};
}

// The vault's key: its folder with links resolved, so the same folder reached
// by another text finds its drafts.
std::string vault_key(const std::string& vault) {
  std::error_code ec;
  auto canonical = stdfs::weakly_canonical(stdfs::path(vault), ec);
  return utf8_lossy((ec ? stdfs::path(vault).lexically_normal() : canonical).native());
}

Result<stdfs::path> drafts_file(const CommandEnv& env) {
  if (!env.drafts) return fail(BrenikError::io_message("No drafts file"));
  return env.drafts();
}

// The document's drafts. A document that cannot be read as drafts is moved
// aside, never overwritten: what it holds may be someone's text.
Result<json> read_drafts(const stdfs::path& file) {
  auto text = settings_file::read(file);
  if (!text) return fail(text.error());
  if (!*text || (*text)->empty()) return json::array();
  json doc = json::parse(**text, nullptr, false);
  if (!doc.is_discarded() && doc.is_object() && doc.contains("drafts") && doc["drafts"].is_array()) {
    return doc["drafts"];
  }
  stdfs::path aside = file;
  aside += ".unreadable";
  std::error_code ec;
  stdfs::rename(file, aside, ec);
  if (ec) return fail(BrenikError::io(ec.value()));
  return json::array();
}

Status write_drafts(const stdfs::path& file, const json& drafts) {
  // What people typed is theirs alone: the file is made readable by its owner only.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(BrenikError::io(errno));
  ::close(fd);
  const json doc{{"drafts", drafts}};
  return settings_file::write_replace(file, doc.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::optional<std::string> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Draft draft_of(const json& entry) {
  return Draft{optional_text(entry, "path"), optional_text(entry, "title").value_or(""),
               optional_text(entry, "html").value_or(""), optional_text(entry, "file_state")};
}

json entry_of(const Draft& d, const std::string& vault, const Owner& owner) {
  json entry{{"vault", vault}, {"owner", owner_json(owner)}};
  entry["path"] = d.path ? json(*d.path) : json(nullptr);
  entry["title"] = d.title;
  entry["html"] = d.html;
  entry["file_state"] = d.file_state ? json(*d.file_state) : json(nullptr);
  return entry;
}

// The drafts file read under its lock, with what names this window's
// drafts of the vault; the lock holds while the value lives.
struct OpenDrafts {
  stdfs::path file;
  settings_file::Lock lock;
  json all;
  std::string key;
  Owner owner;
};

Result<OpenDrafts> open_drafts(CommandEnv& env, const std::string& vault) {
  auto file = drafts_file(env);
  if (!file) return fail(file.error());
  auto lock = settings_file::Lock::acquire(*file);
  if (!lock) return fail(lock.error());
  auto all = read_drafts(*file);
  if (!all) return fail(all.error());
  return OpenDrafts{std::move(*file), std::move(*lock), std::move(*all), vault_key(vault), this_window(env)};
}

}  // namespace

settings::PathSource shared_drafts_location() {
  return []() -> Result<stdfs::path> {
    auto folder = paths::state_folder();
    if (!folder) return fail(folder.error());
    return *folder / kDraftsFile;
  };
}

Status keep_drafts(CommandEnv& env, const std::string& vault, const std::vector<Draft>& drafts) {
  auto open = open_drafts(env, vault);
  if (!open) return fail(open.error());
  auto& [file, lock, all, key, owner] = *open;
  json kept = json::array();
  json before = json::array();
  for (auto& entry : all) {
    if (of_vault(entry, key) && same_owner(entry, owner)) before.push_back(std::move(entry));
    else kept.push_back(std::move(entry));
  }
  json mine = json::array();
  for (const auto& d : drafts) mine.push_back(entry_of(d, key, owner));
  // The page sends its list again after saves and choices: the same list costs no write.
  if (mine == before) return {};
  for (auto& entry : mine) kept.push_back(std::move(entry));
  return write_drafts(file, kept);
}

Result<std::vector<Draft>> take_drafts(CommandEnv& env, const std::string& vault) {
  auto open = open_drafts(env, vault);
  if (!open) return fail(open.error());
  auto& [file, lock, all, key, owner] = *open;
  std::vector<Draft> taken;
  bool claimed = false;
  for (auto& entry : all) {
    if (!of_vault(entry, key)) continue;
    if (same_owner(entry, owner)) {
      taken.push_back(draft_of(entry));
    } else if (!owner_alive(entry)) {
      // Its window's process has ended: this window keeps the draft from now on.
      entry["owner"] = owner_json(owner);
      taken.push_back(draft_of(entry));
      claimed = true;
    }
  }
  if (claimed) {
    if (auto written = write_drafts(file, all); !written) return fail(written.error());
  }
  return taken;
}

}  // namespace brenik::app
