#include "shell_adapter.h"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>

namespace brenik::app {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

// Asks the file manager to show the item selected; false when none answers.
bool show_items_over_dbus(const std::filesystem::path& absolute) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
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
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                     nullptr, nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "cannot start xdg-open";
    g_clear_error(&error);
    return fail(BrenikError::io_message(message));
  }
  return {};
}

}  // namespace

TestSeams test_seams_from_environment() {
  return TestSeams{
      .resource_dir = env_path("BRENIK_TEST_RESOURCE_DIR"),
      .command_link = env_path("BRENIK_TEST_COMMAND_LINK"),
      .reveal_log = env_path("BRENIK_TEST_REVEAL_LOG"),
      .picker_answer_file = env_path("BRENIK_TEST_PICKER_FILE"),
  };
}

Status ShellAdapter::create_window(const WindowRequest& request) {
  auto made = app_.create_window(shell::WindowConfig{
      .label = request.label,
      .url = request.url,
      .title = request.title,
      .width = request.width,
      .height = request.height,
  });
  if (!made) return fail(BrenikError::io_message(made.error()));
  return {};
}

void ShellAdapter::set_local_file_scope(const std::filesystem::path& folder) {
  app_.set_local_file_scope(folder);
}

Result<std::filesystem::path> ShellAdapter::resource_dir() {
  if (seams_.resource_dir) return *seams_.resource_dir;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(BrenikError::io_message("cannot find the program's folder: " + ec.message()));
  return exe.parent_path();
}

Status ShellAdapter::reveal(const std::filesystem::path& absolute) {
  if (seams_.reveal_log) {
    std::lock_guard lock(reveal_log_mutex_);
    std::ofstream log(*seams_.reveal_log, std::ios::app);
    log << absolute.native() << '\n';
    if (!log) return fail(BrenikError::io_message("cannot record the reveal"));
    return {};
  }
  if (show_items_over_dbus(absolute)) return {};
  return open_parent_folder(absolute);
}

std::filesystem::path ShellAdapter::command_link_path() {
  return seams_.command_link.value_or("/usr/local/bin/brenik");
}

}  // namespace brenik::app
