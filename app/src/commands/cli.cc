// The command link through which the command-line tool runs as `brenik`.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "brenik/app/fs_ops.h"
#include "brenik/json.h"
#include "commands/common.h"

namespace brenik::app {
namespace {

// Only a symbolic link is ours to replace or remove; anything else at the
// link path belongs to someone else.
Status remove_link(const std::filesystem::path& link, bool drop_failure) {
  struct stat st {};
  if (::lstat(link.c_str(), &st) != 0) return {};
  if (!S_ISLNK(st.st_mode)) {
    return fail(BrenikError::io_message(
        fmt::format("{} is not a symbolic link; left alone", utf8_lossy(link.native()))));
  }
  if (::unlink(link.c_str()) != 0 && !drop_failure) return fail(BrenikError::io(errno));
  return {};
}

}  // namespace

Result<std::string> install_cli(CommandEnv& env) {
  auto resources = env.shell.resource_dir();
  if (!resources) return fail(resources.error());
  const auto target = std::filesystem::absolute(*resources / "resources/brenik-cli");
  const std::string target_text = utf8_lossy(target.native());
  if (!fs::exists(target)) {
    return fail(BrenikError::io_message(fmt::format("bundled CLI not found at {}", target_text)));
  }
  const auto link = env.shell.command_link_path();
  if (auto removed = remove_link(link, true); !removed) return fail(removed.error());
  if (::symlink(target.c_str(), link.c_str()) != 0) return fail(BrenikError::io(errno));
  return fmt::format("symlinked {} -> {}", utf8_lossy(link.native()), target_text);
}

Status uninstall_cli(CommandEnv& env) { return remove_link(env.shell.command_link_path(), false); }

}  // namespace brenik::app
