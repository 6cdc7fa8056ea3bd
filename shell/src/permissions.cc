/*
 * Decides whether a page may call one of the shell's own commands, written
 * "plugin:<family>|<name>". kFamilies pairs each family with the permission set that grants it and
 * the commands that set covers. check_plugin_command splits the command, finds its family, and
 * requires both that set among the window's capabilities and the name in the family's list.
 * Anything not starting with "plugin:" is left to the invoke handler.
 */
#include "permissions.h"

#include <algorithm>
#include <array>
#include <span>

namespace brenik::shell {
namespace {

struct Family {
  std::string_view name;
  std::string_view permission_set;  // the set that grants the family's default commands
  // Views a constexpr array below, so the table itself stays constexpr and its lookups allocate
  // nothing.
  std::span<const std::string_view> commands;
};

constexpr std::string_view kAppDefault[] = {"bundle_type", "identifier", "name",
                                            "register_listener", "remove_listener",
                                            "shell_version", "version"};
constexpr std::string_view kDialog[] = {"message", "open", "save"};
constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kMenu[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
    "set_checked", "set_enabled", "set_icon", "set_text", "text"};
constexpr std::string_view kPath[] = {"basename", "dirname", "extname", "is_absolute",
                                      "join", "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kResources[] = {"close"};
constexpr std::string_view kTray[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
    "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
constexpr std::string_view kWebview[] = {"get_all_webviews", "internal_toggle_devtools",
                                         "webview_position", "webview_size"};
constexpr std::string_view kWindow[] = {
    "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
    "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
    "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "scale_factor", "theme", "title"};

// The default command set of each family, and the permission set granting it.
// "core:default" grants every core family's default set.
constexpr std::array<Family, 10> kFamilies = {{
    {"app", "core:default", kAppDefault},
    {"dialog", "dialog:default", kDialog},
    {"event", "core:default", kEvent},
    {"image", "core:default", kImage},
    {"menu", "core:default", kMenu},
    {"path", "core:default", kPath},
    {"resources", "core:default", kResources},
    {"tray", "core:default", kTray},
    {"webview", "core:default", kWebview},
    {"window", "core:default", kWindow},
}};

}  // namespace

// For example, "plugin:dialog|open" with capabilities {"dialog:default"} is Permitted, while
// "plugin:window|title" with the same capabilities is NotPermitted, since window needs
// "core:default".
PluginVerdict check_plugin_command(std::string_view command,
                                   const std::vector<std::string>& capabilities) {
  constexpr std::string_view prefix = "plugin:";
  if (!command.starts_with(prefix)) return PluginVerdict::NotPlugin;
  std::string_view rest = command.substr(prefix.size());
  auto bar = rest.find('|');
  // A plugin command with no bar names no command, so it is refused instead of being passed on to
  // the invoke handler.
  if (bar == std::string_view::npos) return PluginVerdict::NotPermitted;
  std::string_view family = rest.substr(0, bar);
  // Everything after the first bar is the name: "plugin:dialog|open|x" asks for "open|x", which no
  // family lists.
  std::string_view name = rest.substr(bar + 1);
  for (const Family& f : kFamilies) {
    if (f.name != family) continue;
    // Capabilities are matched as whole strings, so a capability such as "dialog:*" grants
    // nothing.
    bool granted = std::ranges::find(capabilities, f.permission_set) != capabilities.end();
    bool listed = std::ranges::find(f.commands, name) != f.commands.end();
    return granted && listed ? PluginVerdict::Permitted : PluginVerdict::NotPermitted;
  }
  // An unknown family, such as "plugin:fs|read", is refused, never passed on.
  return PluginVerdict::NotPermitted;
}

}  // namespace brenik::shell
