// The application menu: the application submenu (titled with the product
// name), "Edit" and "Window", of predefined items only. The shell renders it
// as each window's menu bar. Pure data; any thread.
#pragma once

#include <vector>

#include "brenik/shell/shell.h"

namespace brenik::app {

std::vector<shell::Submenu> application_menu(const shell::AppInfo& info);

}  // namespace brenik::app
