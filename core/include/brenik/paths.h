// Where the shared settings document lives.
//
// On Linux: ${XDG_CONFIG_HOME:-$HOME/.config}/com.corvalen.brenik/settings.json
// (XDG_CONFIG_HOME counts only when absolute); on macOS builds:
// $HOME/Library/Application Support/com.corvalen.brenik/settings.json.
// Both programs call this one function. Creates nothing.
#pragma once

#include <filesystem>

#include "brenik/error.h"

namespace brenik::paths {

// Io "HOME not set" when the environment gives no absolute folder.
Result<std::filesystem::path> shared_settings_path();

}  // namespace brenik::paths
