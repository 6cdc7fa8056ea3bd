#include "app_menu.h"

namespace brenik::app {

// Services, Hide, Hide Others and Show All have no meaning on Linux and are
// left out, with the separators that framed them.
std::vector<shell::Submenu> application_menu(const shell::AppInfo& info) {
  using enum shell::MenuItem;
  return {
      {info.name, {About, Separator, Quit}},
      {"Edit", {Undo, Redo, Separator, Cut, Copy, Paste, SelectAll}},
      {"Window", {Minimize}},
  };
}

}  // namespace brenik::app
