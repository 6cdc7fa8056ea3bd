/*
 * Resolves which vault folder a command uses by trying, in order, an explicit option, the
 * environment, a search upward from the working directory, and the shared settings document.
 * Sources that name a path as text go through existing, which refuses NUL bytes and anything that
 * is not a folder, so no vault is created where nothing was. The upward search returns only
 * folders already seen to hold a vault marker. Errors from the settings path or document stop
 * resolution and are passed on.
 */
#include "vault_ref.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#include "brenik/json.h"
#include "brenik/paths.h"
#include "brenik/settings_file.h"
#include "fs.h"

namespace brenik::cli::vault_ref {
namespace {

bool is_vault_folder(const std::string& folder) {
  const std::string brenik = fs::join(folder, ".brenik");
  struct stat st;
  // An index.db of any file type is enough. Without it, .brenik itself must be a folder, so a
  // plain file named .brenik does not count.
  if (::stat(fs::join(brenik, "index.db").c_str(), &st) == 0) return true;
  return ::stat(brenik.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> upward_walk(const std::string& cwd) {
  // Starting from the canonical path makes each parent a plain prefix to cut. A cwd that cannot be
  // canonicalised finds nothing.
  auto start = fs::canonical(cwd);
  if (!start) return std::nullopt;
  std::string folder = *start;
  for (;;) {
    if (is_vault_folder(folder)) return folder;
    if (folder == "/") return std::nullopt;
    const auto slash = folder.find_last_of('/');
    // Cutting at the last slash climbs one level: "/home/u/notes" becomes "/home/u", then "/home",
    // then "/", which is checked once more before the loop gives up.
    folder = slash == 0 ? "/" : folder.substr(0, slash);
  }
}

Result<std::optional<std::string>> from_settings() {
  auto path = paths::shared_settings_path();
  if (!path) return fail(path.error());
  auto doc = settings_file::load(*path);
  if (!doc) return fail(doc.error());
  using Found = settings_file::Document::Found;
  // A missing or non-regular settings file means no stored vault, not an error.
  if (doc->found == Found::Missing || doc->found == Found::NotRegular) return std::optional<std::string>();
  // A blank file is an error instead: its reason is the JSON parser's own message for empty input,
  // prefixed with the file's path.
  if (doc->found == Found::Blank) {
    // Discovery reads a blank document as JSON, as the reader words it.
    std::string reason = "empty input";
    try {
      const auto nothing = nlohmann::json::parse(std::string_view());
      reason = nothing.dump();  // never reached: empty input does not parse
    } catch (const nlohmann::json::exception& e) {
      reason = e.what();
    }
    return fail(BrenikError::parse(utf8_lossy(path->native()) + ": " + reason));
  }
  const auto& value = doc->value;
  // A document of another JSON type, or one without a string last_vault_path, likewise names no
  // vault.
  if (!value.is_object()) return std::optional<std::string>();
  auto it = value.find("last_vault_path");
  if (it == value.end() || !it->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(it->get<std::string>());
}

// A named vault must already be a folder: opening the index would otherwise
// create a fresh empty vault wherever a typo, a stale variable or an
// unmounted disk points. Relative names are taken from the working directory.
Result<ResolvedVault> existing(ResolvedVault found, const std::string& cwd) {
  if (auto nul = fs::refuse_nul(found.path); !nul) return fail(nul.error());
  const std::string& named = found.path;
  // Relative names are joined to cwd. An empty name is not joined; stat of an empty path fails
  // with ENOENT and so reports "'' does not exist".
  const std::string path = named.empty() || named.starts_with('/') ? named : fs::join(cwd, named);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Only a missing path or a non-folder component counts as not existing. Other stat failures,
    // such as a permission error, surface as Io with that errno.
    if (errno != ENOENT && errno != ENOTDIR) return fail(BrenikError::io(errno));
    return fail(BrenikError::invalid_vault("'" + named + "' does not exist"));
  }
  if (!S_ISDIR(st.st_mode)) return fail(BrenikError::invalid_vault("'" + named + "' is not a folder"));
  return found;
}

}  // namespace

std::string_view source_name(DiscoverySource source) {
  switch (source) {
    case DiscoverySource::Flag: return "Flag";
    case DiscoverySource::Env: return "Env";
    case DiscoverySource::UpwardWalk: return "UpwardWalk";
    case DiscoverySource::SharedSettings: return "SharedSettings";
  }
  // Reached only for a value outside the four enumerators.
  return "Flag";
}

Result<ResolvedVault> resolve(const std::optional<std::string>& flag, const std::string& cwd) {
  if (flag) return existing({*flag, DiscoverySource::Flag}, cwd);
  // An empty or non-UTF-8 BRENIK_VAULT is passed over as if unset, so discovery goes on to the
  // upward walk.
  if (const char* env = std::getenv("BRENIK_VAULT"); env != nullptr && *env != '\0' && is_valid_utf8(env)) {
    return existing({env, DiscoverySource::Env}, cwd);
  }
  // A walked-to vault skips existing, because is_vault_folder has already checked the folder.
  if (auto found = upward_walk(cwd)) return ResolvedVault{*found, DiscoverySource::UpwardWalk};
  auto stored = from_settings();
  // An unusable settings document fails resolution with its own error instead of the "no vault
  // configured" one.
  if (!stored) return fail(stored.error());
  if (*stored) return existing({**stored, DiscoverySource::SharedSettings}, cwd);
  return fail(BrenikError::invalid_vault("no vault configured; run brenik open <path>"));
}

}  // namespace brenik::cli::vault_ref
