// Where the shared settings document and the program's own state live.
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

// The folder of what the programs keep for themselves between runs (the
// desktop's drafts of unsaved text), of the same name as the settings' folder:
// ${XDG_STATE_HOME:-$HOME/.local/state}/com.corvalen.brenik on Linux
// (XDG_STATE_HOME counts only when absolute), the settings' folder on macOS.
// Creates nothing; Io "HOME not set" as above.
Result<std::filesystem::path> state_folder();

}  // namespace brenik::paths
