/*
 * Checks how check_plugin_command sorts a command name against a list of granted capability sets.
 * A name without the "plugin:" prefix is not a plugin command at all, whatever its case or even
 * when empty. A plugin command passes only when the set covering its family is granted and the
 * command belongs to it.
 */
#include "permissions.h"

#include <gtest/gtest.h>

namespace brenik::shell {
namespace {

TEST(PermissionsTest, ClassifiesCommands) {
  const std::vector<std::string> caps = {"core:default", "dialog:default"};
  struct Case {
    const char* command;
    PluginVerdict expected;
  } cases[] = {
      {"open_note", PluginVerdict::NotPlugin},
      {"Open_note", PluginVerdict::NotPlugin},
      {"", PluginVerdict::NotPlugin},
      {"plugin:dialog|open", PluginVerdict::Permitted},
      {"plugin:dialog|save", PluginVerdict::Permitted},
      {"plugin:dialog|message", PluginVerdict::Permitted},
      {"plugin:window|title", PluginVerdict::Permitted},
      {"plugin:menu|set_as_windows_menu_for_nsapp", PluginVerdict::Permitted},
      {"plugin:app|version", PluginVerdict::Permitted},
      {"plugin:resources|close", PluginVerdict::Permitted},
      // Outside the default sets, or no such family.
      {"plugin:app|app_hide", PluginVerdict::NotPermitted},
      {"plugin:window|close", PluginVerdict::NotPermitted},
      {"plugin:dialog|ask", PluginVerdict::NotPermitted},
      {"plugin:fs|read_file", PluginVerdict::NotPermitted},
      {"plugin:shell|open", PluginVerdict::NotPermitted},
      {"plugin:dialog", PluginVerdict::NotPermitted},
      {"plugin:dialog|open|x", PluginVerdict::NotPermitted},
      {"plugin:|open", PluginVerdict::NotPermitted},
  };
  // With only core:default and dialog:default granted, window, menu, app and resources commands
  // pass, so those families are covered by core:default here. Malformed names are refused rather
  // than treated as non-plugin: no "|" command part, a second "|", or an empty family.
  for (const Case& c : cases) {
    EXPECT_EQ(check_plugin_command(c.command, caps), c.expected) << c.command;
  }
}

TEST(PermissionsTest, FamiliesNeedTheirSet) {
  // Each family needs its own set: dialog commands fail with only core:default, and window
  // commands fail with only dialog:default. An empty list still passes non-plugin commands as
  // NotPlugin.
  EXPECT_EQ(check_plugin_command("plugin:dialog|open", {"core:default"}), PluginVerdict::NotPermitted);
  EXPECT_EQ(check_plugin_command("plugin:window|title", {"dialog:default"}), PluginVerdict::NotPermitted);
  EXPECT_EQ(check_plugin_command("open_vault", {}), PluginVerdict::NotPlugin);
}

}  // namespace
}  // namespace brenik::shell
