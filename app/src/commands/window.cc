// Showing an item in the file manager, and note windows.
#include <chrono>

#include <fmt/format.h>

#include "brenik/app/args.h"
#include "brenik/app/fs_ops.h"
#include "brenik/app/text.h"
#include "commands/common.h"

namespace brenik::app {

Status reveal_in_finder(CommandEnv& env, const std::string& path) {
  auto vault = detail::current_vault(env);
  if (!vault) return fail(vault.error());
  // The page's path is checked before it is joined under the vault root, so only its normalised
  // form is used.
  auto rel = check_vault_path(path);
  if (!rel) return fail(rel.error());
  const auto absolute = (*vault)->root() / rel->normalised;
  // A missing file fails with the path as the page gave it, and the shell is not asked.
  if (!fs::exists(absolute)) return fail(BrenikError::not_found(path));
  return env.shell.reveal(absolute);
}

std::string note_window_title(std::string_view path) {
  const auto parts = path_components(path);
  // An empty name or ".." gives the generic title.
  const std::string_view last = parts.empty() ? std::string_view() : parts.back();
  if (last.empty() || last == "..") return "Brenik — Note";
  const auto dot = last.rfind('.');
  // A leading dot is kept: ".plan" stays ".plan", while "notes/Plan.v2.html" gives the stem
  // "Plan.v2".
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? last : last.substr(0, dot);
  return fmt::format("Brenik — {}", stem);
}

Status open_in_new_window(CommandEnv& env, const std::string& path) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  WindowRequest request;
  request.label = fmt::format("note-{}", ms);
  // The path is URL-encoded so that it stays a single query value.
  request.url = "index.html?note=" + url_encode(path);
  request.title = note_window_title(path);
  request.width = 1000;
  request.height = 720;
  return env.shell.create_window(request);
}

}  // namespace brenik::app
