// The lasting notices of a window: what it cannot do and why.
#include <fmt/format.h>

#include "commands/common.h"

namespace brenik::app {

std::string settings_notice(const BrenikError& problem) {
  return fmt::format(
      "The settings file cannot be used, so nothing is written to it until it is fixed: favourites and "
      "the last opened folder are not saved, and this window starts without them. {}",
      problem.display());
}

std::vector<Notice> get_notices(CommandEnv& env) {
  std::vector<Notice> notices;
  // A settings document read with a problem adds the "settings" notice, and one read without a
  // problem adds nothing.
  if (auto problem = settings::read(env.settings).problem) {
    notices.push_back({"settings", settings_notice(*problem)});
  }
  // With no open vault there is no watch notice. Otherwise the root's latest watch gives its
  // trouble, if any, under "watch".
  if (VaultSnapshot vault = env.state.lock_root().vault()) {
    if (auto watch = env.indexers.watch_notice(vault->root_text())) notices.push_back({"watch", *watch});
  }
  return notices;
}

Status rescan_vault(CommandEnv& env) {
  auto vault = detail::current_vault(env);
  if (!vault) return fail(vault.error());
  // This asks the root's latest watch for a reading at once. Nothing happens when no rescan is
  // recorded for that root.
  env.indexers.rescan((*vault)->root_text());
  return {};
}

}  // namespace brenik::app
