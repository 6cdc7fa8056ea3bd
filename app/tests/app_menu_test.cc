/*
 * Checks the application menu built from the app info: exactly three submenus, the first titled
 * with the app name, followed by Edit and Window, each with its exact items in order.
 */
#include "app_menu.h"

#include <gtest/gtest.h>

namespace brenik::app {
namespace {

TEST(AppMenuTest, ThreeSubmenusInOrder) {
  using enum shell::MenuItem;
  shell::AppInfo info;
  info.name = "brenik";
  auto menu = application_menu(info);
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].title, "brenik");
  EXPECT_EQ(menu[1].title, "Edit");
  EXPECT_EQ(menu[2].title, "Window");
  // The application submenu ends with Quit after a separator.
  EXPECT_EQ(menu[0].items, (std::vector<shell::MenuItem>{About, Separator, Quit}));
  EXPECT_EQ(menu[1].items, (std::vector<shell::MenuItem>{Undo, Redo, Separator, Cut, Copy, Paste, SelectAll}));
  EXPECT_EQ(menu[2].items, (std::vector<shell::MenuItem>{Minimize}));
}

}  // namespace
}  // namespace brenik::app
