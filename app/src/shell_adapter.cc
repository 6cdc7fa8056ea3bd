/*
 * Connects the app to its shell host and lets environment variables replace parts of it for tests.
 * test_seams_from_environment and backend_seams_from_environment read those variables into option
 * structs. ShellAdapter then uses those seams in place of the real resource folder, command link
 * path and file-manager reveal. Window creation, file scope and events are passed straight through
 * to app_.
 */
#include "shell_adapter.h"

#include "reveal.h"

#include <cstdlib>
#include <fstream>

namespace brenik::app {
namespace {

// An unset variable and an empty one both mean no override.
std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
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

BackendOptions backend_seams_from_environment() {
  BackendOptions options;
  // The limit is taken only when the whole text is a base-10 number: "500" sets 500, while "500x"
  // leaves the default.
  if (const char* limit = std::getenv("BRENIK_TEST_WATCH_LIMIT"); limit != nullptr && *limit != '\0') {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(limit, &end, 10);
    if (end != nullptr && *end == '\0') options.watch_limit = static_cast<std::size_t>(n);
  }
  return options;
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
  // On Linux, /proc/self/exe links to the running executable, so /opt/brenik/bin/brenik gives
  // /opt/brenik/bin.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(BrenikError::io_message("cannot find the program's folder: " + ec.message()));
  return exe.parent_path();
}

void ShellAdapter::emit(const std::string& event, const std::string& payload_json) {
  app_.emit(event, payload_json);
}

Status ShellAdapter::reveal(const std::filesystem::path& absolute) {
  if (seams_.reveal_log) {
    // With a reveal log set, the path is appended as one line instead of opening a file manager.
    // The mutex keeps lines from concurrent reveals whole.
    std::lock_guard lock(reveal_log_mutex_);
    std::ofstream log(*seams_.reveal_log, std::ios::app);
    log << absolute.native() << '\n';
    if (!log) return fail(BrenikError::io_message("cannot record the reveal"));
    return {};
  }
  return reveal_in_file_manager(absolute);
}

std::filesystem::path ShellAdapter::command_link_path() {
  return seams_.command_link.value_or("/usr/local/bin/brenik");
}

}  // namespace brenik::app
