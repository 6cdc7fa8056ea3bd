// The shell's own commands ("plugin:<family>|<name>") and which of them a
// window's capabilities permit. Pure tables; any thread.
#pragma once

#include <string_view>
#include <vector>
#include <string>

namespace brenik::shell {

enum class PluginVerdict {
  NotPlugin,      // not addressed to the shell: goes to the invoke handler
  Permitted,      // a permitted shell command
  NotPermitted,   // a shell command outside the capabilities
};

// capabilities: permission sets such as "core:default" and "dialog:default".
PluginVerdict check_plugin_command(std::string_view command,
                                   const std::vector<std::string>& capabilities);

}  // namespace brenik::shell
