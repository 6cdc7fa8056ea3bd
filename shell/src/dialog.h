// The folder and file picker behind the page's "plugin:dialog|open".
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "brenik/shell/shell.h"

namespace brenik::shell {

// args_json: {"options": {directory, multiple, title, defaultPath, filters:
// [{name, extensions}]}}, every member optional. Replies null when
// cancelled, else the path (a list of paths with "multiple"). With
// answer_file set, replies from that file instead of showing a dialog.
void open_picker(GtkWindow* parent, std::string_view args_json,
                 const std::optional<std::filesystem::path>& answer_file,
                 std::shared_ptr<Reply> reply);

}  // namespace brenik::shell
