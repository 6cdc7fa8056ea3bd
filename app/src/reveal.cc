/*
 * Shows a file in the desktop's file manager: first through the session bus, asking FileManager1
 * to show the item by its file URI, and, when that gets no reply, by starting xdg-open on the
 * item's parent folder. Only a failure of the second way comes back as an error.
 */
#include "reveal.h"

#include <gio/gio.h>

#include <string>

namespace brenik::app {
namespace {

// Asks the file manager to show the item selected; false when none answers.
bool show_items_over_dbus(const std::filesystem::path& absolute) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // A path that cannot become a URI skips the call, so the folder is opened instead.
  char* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
  bool shown = false;
  if (uri != nullptr) {
    const char* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    shown = reply != nullptr;
    if (reply != nullptr) g_variant_unref(reply);
    g_clear_error(&error);
    g_free(uri);
  }
  g_object_unref(bus);
  return shown;
}

// Opens the item's folder; an argument vector, never a shell.
Status open_parent_folder(const std::filesystem::path& absolute) {
  std::string parent = absolute.parent_path().string();
  const char* argv[] = {"xdg-open", parent.c_str(), nullptr};
  GError* error = nullptr;
  // The child is only started, never waited for, so only a failure to start it is reported;
  // G_SPAWN_SEARCH_PATH finds xdg-open on PATH.
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                     nullptr, nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "cannot start xdg-open";
    g_clear_error(&error);
    return fail(BrenikError::io_message(message));
  }
  return {};
}

}  // namespace

Status reveal_in_file_manager(const std::filesystem::path& absolute) {
  if (show_items_over_dbus(absolute)) return {};
  return open_parent_folder(absolute);
}

}  // namespace brenik::app
