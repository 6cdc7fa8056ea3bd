// Showing a file in the desktop's file manager.
//
// Asks the session bus's file manager to show the item selected (waiting at
// most 5 s for its answer) and, where none answers, opens the item's folder
// with xdg-open. Called from a worker thread, never the main one.
#pragma once

#include <filesystem>

#include "brenik/error.h"

namespace brenik::app {

Status reveal_in_file_manager(const std::filesystem::path& absolute);

}  // namespace brenik::app
