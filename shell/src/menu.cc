// The menu bar of every window: the declared submenus, their items' titles
// and keys, and what each item does when clicked.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

#include "gtk_shell.h"

namespace brenik::shell {
namespace {

// Bound to one menu entry. It is allocated per entry and freed by the signal's destroy notify when
// the entry goes, for example when install_menubar replaces the bar.
struct MenuAction {
  Window* window;
  MenuItem item;
};

// Separators never get this handler, because install_menubar skips them. The Separator case only
// completes the switch.
void on_menu_activate(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<MenuAction*>(data);
  Window* w = action->window;
  switch (action->item) {
    case MenuItem::About:
      gtk_show_about_dialog(GTK_WINDOW(w->window), "program-name", w->shell->info().name.c_str(),
                            "version", w->shell->info().version.c_str(), nullptr);
      break;
    case MenuItem::Quit: w->shell->quit_all(); break;
    // The editing items act on the window's web view, so a click does what the key would do in the
    // page.
    case MenuItem::Undo: webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_UNDO); break;
    case MenuItem::Redo: webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_REDO); break;
    case MenuItem::Cut: webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_CUT); break;
    case MenuItem::Copy: webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_COPY); break;
    case MenuItem::Paste: webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_PASTE); break;
    case MenuItem::SelectAll:
      webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case MenuItem::Minimize: gtk_window_iconify(GTK_WINDOW(w->window)); break;
    case MenuItem::Separator: break;
  }
}

// The text, key hint and key binding of a built-in item, as install_menubar shows it.
struct ItemLook {
  const char* label;
  guint key;            // shown as a hint; bound only when bind is set
  GdkModifierType mods;
  bool bind;
};

ItemLook look_of(MenuItem item, const AppInfo& info) {
  (void)info;
  constexpr auto ctrl = GDK_CONTROL_MASK;
  constexpr auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  switch (item) {
    case MenuItem::About: return {"About", 0, GdkModifierType{}, false};
    // Quit is the only item whose key is bound to the window's accelerator group. Ctrl+Q therefore
    // works even while the page has focus.
    case MenuItem::Quit: return {"Quit", GDK_KEY_q, ctrl, true};
    // Editing keys reach the page first (its editor keeps its own undo), so
    // these only show their keys and act when clicked.
    case MenuItem::Undo: return {"Undo", GDK_KEY_z, ctrl, false};
    case MenuItem::Redo: return {"Redo", GDK_KEY_z, ctrl_shift, false};
    case MenuItem::Cut: return {"Cut", GDK_KEY_x, ctrl, false};
    case MenuItem::Copy: return {"Copy", GDK_KEY_c, ctrl, false};
    case MenuItem::Paste: return {"Paste", GDK_KEY_v, ctrl, false};
    case MenuItem::SelectAll: return {"Select All", GDK_KEY_a, ctrl, false};
    case MenuItem::Minimize: return {"Minimize", 0, GdkModifierType{}, false};
    case MenuItem::Separator: break;
  }
  // Reached only for Separator, which install_menubar handles before asking for a look.
  return {"", 0, GdkModifierType{}, false};
}

}  // namespace

// Rebuilds the whole bar from menu_, so calling it again after set_menu replaces the old bar
// rather than adding a second one.
void GtkShell::install_menubar(Window* w) {
  if (w->menubar != nullptr) {
    gtk_widget_destroy(w->menubar);
    w->menubar = nullptr;
  }
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& sub : menu_) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
    GtkWidget* menu = gtk_menu_new();
    // Every submenu of a window shares that window's accelerator group, the one the Quit binding
    // is added to.
    gtk_menu_set_accel_group(GTK_MENU(menu), w->accels);
    for (MenuItem item : sub.items) {
      if (item == MenuItem::Separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      std::string label = look_of(item, config_.info).label;
      // About and Quit carry the app's name, for example "Quit Notes" when info.name is "Notes".
      if (item == MenuItem::About) label += " " + config_.info.name;
      if (item == MenuItem::Quit) label += " " + config_.info.name;
      ItemLook look = look_of(item, config_.info);
      GtkWidget* entry = gtk_menu_item_new_with_label(label.c_str());
      if (look.key != 0) {
        if (look.bind) {
          gtk_widget_add_accelerator(entry, "activate", w->accels, look.key, look.mods, GTK_ACCEL_VISIBLE);
        } else {
          // A key that is not bound is only drawn beside the label, on the entry's accel label
          // child. Pressing it reaches the page, and nothing here acts on it.
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(entry))), look.key, look.mods);
        }
      }
      g_signal_connect_data(entry, "activate", G_CALLBACK(on_menu_activate), new MenuAction{w, item},
                            [](gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); },
                            GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  gtk_box_pack_start(GTK_BOX(w->box), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  w->menubar = bar;

  // The configured size is the page's; the bar comes on top of it.
  int minimum = 0;
  int natural = 0;
  gtk_widget_get_preferred_height(bar, &minimum, &natural);
  // The window grows by the bar's natural height so the page keeps its configured size. For
  // example, 800×600 content with a 28-pixel bar gives an 800×628 window.
  gtk_window_resize(GTK_WINDOW(w->window), w->content_width, w->content_height + natural);
  gtk_window_set_default_size(GTK_WINDOW(w->window), w->content_width, w->content_height + natural);
}

// Every title is checked before anything changes, so a rejected menu leaves the current menu_ and
// bars as they were. An empty list is accepted and gives an empty bar.
Expected<void> GtkShell::set_menu(std::vector<Submenu> menu) {
  for (const Submenu& sub : menu) {
    if (sub.title.empty()) return std::unexpected(std::string("a submenu needs a title"));
  }
  menu_ = std::move(menu);
  // Windows created later get their bar from menu_, while those already open are rebuilt here.
  for (auto& [label, w] : windows_) install_menubar(w.get());
  return {};
}

}  // namespace brenik::shell
